#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <cstdint>
#include <string>

namespace dorive {

// The one error of the LuxTts engine and its text front end; its message starts with "LuxTTS".
class LuxTtsError : public platform::LocalizedError {
public:
    enum class Kind {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        tokenizerFailed,
        invalidPromptAudio,
        inputTooLong,
        degenerateDuration,
        inferenceFailed,
        notInitialized,
    };

    static LuxTtsError downloadFailed(const std::string& message);
    static LuxTtsError modelFileNotFound(const std::string& fileName);
    static LuxTtsError corruptedModel(const std::string& fileName, const std::string& underlying);
    static LuxTtsError tokenizerFailed(const std::string& message);
    static LuxTtsError invalidPromptAudio(const std::string& message);
    static LuxTtsError inputTooLong(const std::string& message);
    static LuxTtsError degenerateDuration(std::int64_t featuresLength, std::int64_t tokensCount);
    static LuxTtsError inferenceFailed(const std::string& stage, const std::string& underlying);
    static LuxTtsError notInitialized();

    Kind kind() const { return kind_; }
    // The first text payload: message, file name or stage.
    const std::string& text() const { return text_; }
    // corruptedModel and inferenceFailed: the underlying failure.
    const std::string& underlying() const { return underlying_; }
    // degenerateDuration.
    std::int64_t featuresLength() const { return featuresLength_; }
    std::int64_t tokensCount() const { return tokensCount_; }

private:
    LuxTtsError(Kind kind, std::string message) : LocalizedError(std::move(message)), kind_(kind) {}
    Kind kind_;
    std::string text_;
    std::string underlying_;
    std::int64_t featuresLength_ = 0;
    std::int64_t tokensCount_ = 0;
};

}  // namespace dorive
