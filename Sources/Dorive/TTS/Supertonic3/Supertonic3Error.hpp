/*
 * Declares the engine's error type: a LocalizedError that adds a Kind and payload fields, built
 * only by its static factories because the constructor is private. The string fields are shared
 * across kinds. text_ holds each kind's first string, and second_ backs both underlying() and
 * expected(), so which accessor is meaningful depends on kind(). Accessors for a field a kind
 * leaves unset return an empty string, an empty vector or zero.
 */
#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace dorive {

// The one error of the Supertonic3 engine; its message starts with "Supertonic3".
class Supertonic3Error : public platform::LocalizedError {
public:
    // Branch on kind() to react to a cause; the message is meant for display.
    enum class Kind {
        modelFileNotFound,
        corruptedModel,
        downloadFailed,
        unsupportedLanguage,
        voiceStyleLoadFailed,
        voiceStyleShapeMismatch,
        unicodeIndexerLoadFailed,
        configLoadFailed,
        textTooLong,
        inferenceFailed,
        invalidTensorShape,
        notInitialized,
        emptyText,
    };

    static Supertonic3Error modelFileNotFound(const std::string& name);
    static Supertonic3Error corruptedModel(const std::string& name, const std::string& underlying);
    static Supertonic3Error downloadFailed(const std::string& message);
    static Supertonic3Error unsupportedLanguage(const std::string& code);
    static Supertonic3Error voiceStyleLoadFailed(const std::string& path, const std::string& underlying);
    static Supertonic3Error voiceStyleShapeMismatch(const std::string& component, const std::vector<std::int64_t>& expected,
                                                    const std::vector<std::int64_t>& got);
    static Supertonic3Error unicodeIndexerLoadFailed(const std::string& message);
    static Supertonic3Error configLoadFailed(const std::string& message);
    static Supertonic3Error textTooLong(std::int64_t charCount, std::int64_t maxLength);
    static Supertonic3Error inferenceFailed(const std::string& stage, const std::string& underlying);
    static Supertonic3Error invalidTensorShape(const std::string& stage, const std::string& expected, const std::string& got);
    static Supertonic3Error notInitialized();
    static Supertonic3Error emptyText();

    Kind kind() const { return kind_; }
    // The first text payload: file name, message, language code, path, component or stage.
    const std::string& text() const { return text_; }
    // corruptedModel, voiceStyleLoadFailed and inferenceFailed: the underlying failure; invalidTensorShape:
    // the expected shape.
    const std::string& underlying() const { return second_; }
    // Same storage as underlying(): for invalidTensorShape it holds the expected shape, for the
    // other kinds their underlying text or nothing.
    const std::string& expected() const { return second_; }
    // invalidTensorShape: what was found.
    const std::string& got() const { return third_; }
    // voiceStyleShapeMismatch.
    const std::vector<std::int64_t>& expectedDims() const { return expectedDims_; }
    const std::vector<std::int64_t>& gotDims() const { return gotDims_; }
    // textTooLong.
    std::int64_t charCount() const { return charCount_; }
    std::int64_t maxLength() const { return maxLength_; }

private:
    // The message goes to LocalizedError; payload fields are filled by the calling factory.
    Supertonic3Error(Kind kind, std::string message) : LocalizedError(std::move(message)), kind_(kind) {}
    Kind kind_;
    std::string text_;
    std::string second_;
    std::string third_;
    std::vector<std::int64_t> expectedDims_;
    std::vector<std::int64_t> gotDims_;
    // Both stay zero unless the kind is textTooLong.
    std::int64_t charCount_ = 0;
    std::int64_t maxLength_ = 0;
};

}  // namespace dorive
