/*
 * Factories for each kind of StyleTTS2 error. Each one composes the user-facing message, which
 * always starts with "StyleTTS2". It also stores its arguments in the generic payload fields that
 * the accessors read. text_ holds the first string and second_ the second. third_ is used only for
 * tensor shapes, and the two integers only for token-length errors. Fields that a kind does not
 * use keep their defaults: empty strings and 0.
 */
#include "Dorive/TTS/StyleTTS2/StyleTTS2Error.hpp"

#include "Dorive/TTS/StyleTTS2/StyleTTS2Constants.hpp"

namespace dorive {

StyleTTS2Error StyleTTS2Error::modelFileNotFound(const std::string& name) {
    StyleTTS2Error error(Kind::modelFileNotFound, "StyleTTS2 model file not found: " + name);
    error.text_ = name;
    return error;
}

StyleTTS2Error StyleTTS2Error::corruptedModel(const std::string& name, const std::string& underlying) {
    // second_ is what both underlying() and expected() return; for this kind it holds the failure
    // text.
    StyleTTS2Error error(Kind::corruptedModel, "StyleTTS2 model appears corrupted: " + name + " (" + underlying + ")");
    error.text_ = name;
    error.second_ = underlying;
    return error;
}

StyleTTS2Error StyleTTS2Error::downloadFailed(const std::string& detail) {
    StyleTTS2Error error(Kind::downloadFailed, "StyleTTS2 download failed: " + detail);
    error.text_ = detail;
    return error;
}

StyleTTS2Error StyleTTS2Error::unsupportedReferenceAudio(const std::string& detail) {
    StyleTTS2Error error(Kind::unsupportedReferenceAudio, "StyleTTS2 reference audio could not be loaded: " + detail);
    error.text_ = detail;
    return error;
}

// Example: textTooLong(300, 256) reads "Text produced 300 tokens; StyleTTS2 max bucket holds
// 256.".
StyleTTS2Error StyleTTS2Error::textTooLong(int tokenCount, int maxLength) {
    StyleTTS2Error error(Kind::textTooLong, "Text produced " + std::to_string(tokenCount) +
                                                " tokens; StyleTTS2 max bucket holds " + std::to_string(maxLength) + ".");
    error.tokenCount_ = tokenCount;
    error.maxLength_ = maxLength;
    return error;
}

// maxLength_ stays 0 here. The limit shown in the message is computed from the bucket sizes, so it
// reads "max bucket = 256".
StyleTTS2Error StyleTTS2Error::noBucketAvailable(int tokenCount) {
    StyleTTS2Error error(Kind::noBucketAvailable,
                         "No StyleTTS2 token-axis bucket fits " + std::to_string(tokenCount) +
                             " tokens (max bucket = " + std::to_string(StyleTTS2Constants::largestBucket()) + ").");
    error.tokenCount_ = tokenCount;
    return error;
}

StyleTTS2Error StyleTTS2Error::phonemizationFailed(const std::string& detail) {
    StyleTTS2Error error(Kind::phonemizationFailed, "StyleTTS2 phonemization failed: " + detail);
    error.text_ = detail;
    return error;
}

StyleTTS2Error StyleTTS2Error::inferenceFailed(const std::string& stage, const std::string& underlying) {
    StyleTTS2Error error(Kind::inferenceFailed, "StyleTTS2 " + stage + " inference failed: " + underlying);
    error.text_ = stage;
    error.second_ = underlying;
    return error;
}

// expected() returns second_ and got() returns third_.
StyleTTS2Error StyleTTS2Error::invalidTensorShape(const std::string& stage, const std::string& expected,
                                                  const std::string& got) {
    StyleTTS2Error error(Kind::invalidTensorShape,
                         "StyleTTS2 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got);
    error.text_ = stage;
    error.second_ = expected;
    error.third_ = got;
    return error;
}

// This kind carries no payload: text() is empty and both counts are 0.
StyleTTS2Error StyleTTS2Error::notInitialized() {
    return {Kind::notInitialized, "StyleTTS2 manager has not been initialized. Call initialize() first."};
}

}  // namespace dorive
