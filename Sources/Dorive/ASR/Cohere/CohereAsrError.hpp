/*
 * Error values for the Cohere speech engine. Each of the five factories picks one Kind and a fixed
 * prefix, and the private constructor joins that prefix to the caller's text to form the
 * LocalizedError description. The bare text is also kept, so callers can branch on kind(), show
 * errorDescription() or read text() without the prefix.
 */
#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <string>

namespace dorive {

// Failures of the Cohere engine; the description is a fixed prefix and the case's text.
class CohereAsrError : public platform::LocalizedError {
public:
    enum class Kind { modelNotFound, encodingFailed, decodingFailed, invalidInput, generationFailed };

    static CohereAsrError modelNotFound(std::string text) { return {Kind::modelNotFound, "Model not found: ", std::move(text)}; }
    static CohereAsrError encodingFailed(std::string text) { return {Kind::encodingFailed, "Encoding failed: ", std::move(text)}; }
    static CohereAsrError decodingFailed(std::string text) { return {Kind::decodingFailed, "Decoding failed: ", std::move(text)}; }
    static CohereAsrError invalidInput(std::string text) { return {Kind::invalidInput, "Invalid input: ", std::move(text)}; }
    static CohereAsrError generationFailed(std::string text) {
        return {Kind::generationFailed, "Generation failed: ", std::move(text)};
    }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    std::string errorDescription() const { return localizedDescription(); }

private:
    // Private, so a prefix can only come with its matching Kind. The base is built before text_,
    // so prefix + text reads the text before std::move empties it.
    CohereAsrError(Kind kind, const std::string& prefix, std::string text)
        : LocalizedError(prefix + text), kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

}  // namespace dorive
