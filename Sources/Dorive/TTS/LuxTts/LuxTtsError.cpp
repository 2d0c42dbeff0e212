/*
 * Builds each LuxTtsError kind through a named factory that composes the full message, always
 * starting with "LuxTTS", and also stores the raw payload. Callers can then read the message, file
 * name or stage through text(), the underlying failure through underlying(), and the counts of
 * degenerateDuration without parsing the message. Each factory sets only the fields its kind uses;
 * the others stay empty or zero.
 */
#include "Dorive/TTS/LuxTts/LuxTtsError.hpp"

namespace dorive {

LuxTtsError LuxTtsError::downloadFailed(const std::string& message) {
    LuxTtsError error(Kind::downloadFailed, "LuxTTS model download failed: " + message);
    error.text_ = message;
    return error;
}

LuxTtsError LuxTtsError::modelFileNotFound(const std::string& fileName) {
    LuxTtsError error(Kind::modelFileNotFound, "LuxTTS model file not found: " + fileName);
    error.text_ = fileName;
    return error;
}

LuxTtsError LuxTtsError::corruptedModel(const std::string& fileName, const std::string& underlying) {
    LuxTtsError error(Kind::corruptedModel, "LuxTTS model " + fileName + " failed to load: " + underlying);
    error.text_ = fileName;
    error.underlying_ = underlying;
    return error;
}

LuxTtsError LuxTtsError::tokenizerFailed(const std::string& message) {
    LuxTtsError error(Kind::tokenizerFailed, "LuxTTS tokenizer failure: " + message);
    error.text_ = message;
    return error;
}

LuxTtsError LuxTtsError::invalidPromptAudio(const std::string& message) {
    LuxTtsError error(Kind::invalidPromptAudio, "LuxTTS prompt audio invalid: " + message);
    error.text_ = message;
    return error;
}

LuxTtsError LuxTtsError::inputTooLong(const std::string& message) {
    LuxTtsError error(Kind::inputTooLong, "LuxTTS input exceeds the fixed CoreML shape bucket: " + message);
    error.text_ = message;
    return error;
}

// This kind leaves text() empty and keeps numbers instead; e.g. 3 frames for 5 tokens gives 3 / 5
// = 0 frames per token in LuxTtsSolver::tokensIndex.
LuxTtsError LuxTtsError::degenerateDuration(std::int64_t featuresLength, std::int64_t tokensCount) {
    LuxTtsError error(Kind::degenerateDuration,
                      "LuxTTS duration estimate is degenerate: features length " + std::to_string(featuresLength) +
                          " < token count " + std::to_string(tokensCount) +
                          " yields < 1 frame per token, which would collapse every frame onto the pad slot "
                          "(prompt too short or too many tokens)");
    error.featuresLength_ = featuresLength;
    error.tokensCount_ = tokensCount;
    return error;
}

LuxTtsError LuxTtsError::inferenceFailed(const std::string& stage, const std::string& underlying) {
    LuxTtsError error(Kind::inferenceFailed, "LuxTTS inference failed at " + stage + ": " + underlying);
    error.text_ = stage;
    error.underlying_ = underlying;
    return error;
}

// Carries no payload: text() and underlying() stay empty.
LuxTtsError LuxTtsError::notInitialized() {
    return LuxTtsError(Kind::notInitialized, "LuxTTS is not initialized. Call initialize() first.");
}

}  // namespace dorive
