/*
 * Builds each InflectError kind. Every factory composes the displayed message and also stores its
 * raw payload in the fields the accessors read. Callers can therefore branch on kind() and read
 * the detail without parsing the message. notInitialized carries no payload.
 */
#include "Dorive/TTS/Inflect/InflectError.hpp"

namespace dorive {

InflectError InflectError::downloadFailed(const std::string& message) {
    InflectError error(Kind::downloadFailed, "Inflect model download failed: " + message);
    error.text_ = message;
    return error;
}

InflectError InflectError::modelFileNotFound(const std::string& fileName) {
    InflectError error(Kind::modelFileNotFound, "Inflect model file not found: " + fileName);
    error.text_ = fileName;
    return error;
}

// Here text_ holds the file name and underlying_ holds the loader's message, which appears in the
// displayed text as well.
InflectError InflectError::corruptedModel(const std::string& fileName, const std::string& underlying) {
    InflectError error(Kind::corruptedModel, "Inflect model " + fileName + " failed to load: " + underlying);
    error.text_ = fileName;
    error.underlying_ = underlying;
    return error;
}

InflectError InflectError::phonemizationFailed(const std::string& message) {
    InflectError error(Kind::phonemizationFailed, "Inflect phonemization failed: " + message);
    error.text_ = message;
    return error;
}

InflectError InflectError::inputProcessingFailed(const std::string& message) {
    InflectError error(Kind::inputProcessingFailed, "Inflect input processing failed: " + message);
    error.text_ = message;
    return error;
}

// For example, durationOverflow(3000, 2048) reads "Predicted duration 3000 frames exceeds the
// largest bucket (2048); shorten the input chunk." The message does not start with "Inflect".
InflectError InflectError::durationOverflow(long long frames, long long maxFrames) {
    InflectError error(Kind::durationOverflow, "Predicted duration " + std::to_string(frames) +
                                                   " frames exceeds the largest bucket (" +
                                                   std::to_string(maxFrames) + "); shorten the input chunk.");
    error.frames_ = frames;
    error.maxFrames_ = maxFrames;
    return error;
}

InflectError InflectError::predictionFailed(const std::string& message) {
    InflectError error(Kind::predictionFailed, "Inflect CoreML prediction failed: " + message);
    error.text_ = message;
    return error;
}

// text(), underlying(), frames() and maxFrames() stay empty or zero for this kind.
InflectError InflectError::notInitialized() {
    return {Kind::notInitialized, "Inflect backend is not initialized; call initialize() first."};
}

}  // namespace dorive
