#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <string>

namespace dorive {

// The one error of the StyleTTS2 engine; its message starts with "StyleTTS2".
class StyleTTS2Error : public platform::LocalizedError {
public:
    enum class Kind {
        modelFileNotFound,
        corruptedModel,
        downloadFailed,
        unsupportedReferenceAudio,
        textTooLong,
        noBucketAvailable,
        phonemizationFailed,
        inferenceFailed,
        invalidTensorShape,
        notInitialized,
    };

    static StyleTTS2Error modelFileNotFound(const std::string& name);
    static StyleTTS2Error corruptedModel(const std::string& name, const std::string& underlying);
    static StyleTTS2Error downloadFailed(const std::string& detail);
    static StyleTTS2Error unsupportedReferenceAudio(const std::string& detail);
    static StyleTTS2Error textTooLong(int tokenCount, int maxLength);
    static StyleTTS2Error noBucketAvailable(int tokenCount);
    static StyleTTS2Error phonemizationFailed(const std::string& detail);
    static StyleTTS2Error inferenceFailed(const std::string& stage, const std::string& underlying);
    static StyleTTS2Error invalidTensorShape(const std::string& stage, const std::string& expected, const std::string& got);
    static StyleTTS2Error notInitialized();

    Kind kind() const { return kind_; }
    // The first text payload: the file name, the detail or the stage (empty for the cases without one).
    const std::string& text() const { return text_; }
    // corruptedModel and inferenceFailed: the underlying failure; invalidTensorShape: the expected shape.
    const std::string& underlying() const { return second_; }
    const std::string& expected() const { return second_; }
    // invalidTensorShape: the shape found.
    const std::string& got() const { return third_; }
    // textTooLong and noBucketAvailable.
    int tokenCount() const { return tokenCount_; }
    int maxLength() const { return maxLength_; }

private:
    StyleTTS2Error(Kind kind, std::string message) : LocalizedError(std::move(message)), kind_(kind) {}
    Kind kind_;
    std::string text_;
    std::string second_;
    std::string third_;
    int tokenCount_ = 0;
    int maxLength_ = 0;
};

}  // namespace dorive
