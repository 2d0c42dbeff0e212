/*
 * Builds each kind of Supertonic3Error through a named factory. Each factory fixes the Kind and
 * composes the full message from a fixed prefix and its arguments. It then stores the raw
 * arguments in the payload fields the header's accessors read, so callers can inspect the cause
 * without parsing text. Fields a kind does not use keep their empty or zero values. The
 * unsupported-language message lists every available code in table order.
 */
#include "Dorive/TTS/Supertonic3/Supertonic3Error.hpp"

#include "Dorive/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "Platform/ML/MLMultiArray.hpp"

namespace dorive {

namespace {

// The separator goes in before every code except the first, giving "en, ko, ja, …, na" with no
// trailing comma.
std::string availableList() {
    std::string list;
    for (const auto code : Supertonic3Constants::availableLanguages) {
        if (!list.empty()) list += ", ";
        list += code;
    }
    return list;
}

}  // namespace

Supertonic3Error Supertonic3Error::modelFileNotFound(const std::string& name) {
    // The private constructor takes only kind and message, so each factory fills its payload
    // fields on the built value afterwards.
    Supertonic3Error error(Kind::modelFileNotFound, "Supertonic3 model file not found: " + name);
    error.text_ = name;
    return error;
}

// The name goes to text() and the cause to underlying(); ("a.mlmodelc", "bad header") reads
// "…corrupted: a.mlmodelc (bad header)".
Supertonic3Error Supertonic3Error::corruptedModel(const std::string& name, const std::string& underlying) {
    Supertonic3Error error(Kind::corruptedModel,
                           "Supertonic3 model appears corrupted: " + name + " (" + underlying + ")");
    error.text_ = name;
    error.second_ = underlying;
    return error;
}

Supertonic3Error Supertonic3Error::downloadFailed(const std::string& message) {
    Supertonic3Error error(Kind::downloadFailed, "Supertonic3 download failed: " + message);
    error.text_ = message;
    return error;
}

Supertonic3Error Supertonic3Error::unsupportedLanguage(const std::string& code) {
    Supertonic3Error error(Kind::unsupportedLanguage,
                           "Supertonic3 unsupported language '" + code + "'. Available: " + availableList());
    error.text_ = code;
    return error;
}

Supertonic3Error Supertonic3Error::voiceStyleLoadFailed(const std::string& path, const std::string& underlying) {
    Supertonic3Error error(Kind::voiceStyleLoadFailed,
                           "Supertonic3 voice style load failed at " + path + ": " + underlying);
    error.text_ = path;
    error.second_ = underlying;
    return error;
}

// Shapes are kept as numbers in expectedDims and gotDims and are only rendered as text, through
// shapeDescription, inside the message.
Supertonic3Error Supertonic3Error::voiceStyleShapeMismatch(const std::string& component,
                                                           const std::vector<std::int64_t>& expected,
                                                           const std::vector<std::int64_t>& got) {
    Supertonic3Error error(Kind::voiceStyleShapeMismatch,
                           "Supertonic3 voice style " + component + " shape mismatch: expected " +
                               platform::ml::shapeDescription(expected) + ", got " + platform::ml::shapeDescription(got));
    error.text_ = component;
    error.expectedDims_ = expected;
    error.gotDims_ = got;
    return error;
}

Supertonic3Error Supertonic3Error::unicodeIndexerLoadFailed(const std::string& message) {
    Supertonic3Error error(Kind::unicodeIndexerLoadFailed, "Supertonic3 unicode_indexer.json load failed: " + message);
    error.text_ = message;
    return error;
}

Supertonic3Error Supertonic3Error::configLoadFailed(const std::string& message) {
    Supertonic3Error error(Kind::configLoadFailed, "Supertonic3 tts.json load failed: " + message);
    error.text_ = message;
    return error;
}

// Both counts are kept numerically; (80, 70) gives "Supertonic3 input chunk has 80 chars; max
// chunk length is 70."
Supertonic3Error Supertonic3Error::textTooLong(std::int64_t charCount, std::int64_t maxLength) {
    Supertonic3Error error(Kind::textTooLong, "Supertonic3 input chunk has " + std::to_string(charCount) +
                                                  " chars; max chunk length is " + std::to_string(maxLength) + ".");
    error.charCount_ = charCount;
    error.maxLength_ = maxLength;
    return error;
}

Supertonic3Error Supertonic3Error::inferenceFailed(const std::string& stage, const std::string& underlying) {
    Supertonic3Error error(Kind::inferenceFailed, "Supertonic3 " + stage + " inference failed: " + underlying);
    error.text_ = stage;
    error.second_ = underlying;
    return error;
}

// The stage goes to text(), the expected shape to second_ (read by both expected() and
// underlying()), and the found shape to third_.
Supertonic3Error Supertonic3Error::invalidTensorShape(const std::string& stage, const std::string& expected,
                                                      const std::string& got) {
    Supertonic3Error error(Kind::invalidTensorShape,
                           "Supertonic3 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got);
    error.text_ = stage;
    error.second_ = expected;
    error.third_ = got;
    return error;
}

// Carries no payload: text() is empty and both counts are zero.
Supertonic3Error Supertonic3Error::notInitialized() {
    return {Kind::notInitialized, "Supertonic3 manager has not been initialized. Call initialize() first."};
}

Supertonic3Error Supertonic3Error::emptyText() {
    return {Kind::emptyText, "Supertonic3 received empty text after normalization."};
}

}  // namespace dorive
