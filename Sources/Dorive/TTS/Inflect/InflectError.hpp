/*
 * Defines one exception type for the Inflect engine: a kind plus payload fields that only the
 * matching factory fills in. Fields a kind does not use keep their defaults, empty strings and
 * zero. The constructor is private, so the static factories are the only way to make one.
 */
#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <string>

namespace dorive {

// The one error of the Inflect engine; its message starts with "Inflect" (or names the duration overflow).
class InflectError : public platform::LocalizedError {
public:
    // Branch on this value, not on the message, which is meant for display.
    enum class Kind {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        phonemizationFailed,
        inputProcessingFailed,
        durationOverflow,
        predictionFailed,
        notInitialized,
    };

    static InflectError downloadFailed(const std::string& message);
    static InflectError modelFileNotFound(const std::string& fileName);
    static InflectError corruptedModel(const std::string& fileName, const std::string& underlying);
    static InflectError phonemizationFailed(const std::string& message);
    static InflectError inputProcessingFailed(const std::string& message);
    static InflectError durationOverflow(long long frames, long long maxFrames);
    static InflectError predictionFailed(const std::string& message);
    static InflectError notInitialized();

    Kind kind() const { return kind_; }
    // The message or file name payload.
    const std::string& text() const { return text_; }
    // corruptedModel: the loader's failure.
    const std::string& underlying() const { return underlying_; }
    // durationOverflow.
    long long frames() const { return frames_; }
    long long maxFrames() const { return maxFrames_; }

private:
    // The base class receives the composed message; the payload fields are set afterwards by the
    // factory.
    InflectError(Kind kind, std::string message) : LocalizedError(std::move(message)), kind_(kind) {}
    Kind kind_;
    std::string text_;
    std::string underlying_;
    // Zero for every kind except durationOverflow.
    long long frames_ = 0;
    long long maxFrames_ = 0;
};

}  // namespace dorive
