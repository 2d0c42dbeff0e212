/*
 * Factory functions for each ASRError kind; each pairs the kind with a user-facing description and
 * with the payload that message() returns.
 */
#include "Dorive/Shared/ASRError.hpp"

namespace dorive {

ASRError ASRError::processingFailed(std::string message) {
    // The description gets a prefix, while the payload keeps the caller's text unchanged.
    return ASRError(Kind::processingFailed, "ASR processing failed: " + message, message);
}

ASRError ASRError::unsupportedPlatform(std::string message) {
    // The message serves as both description and payload, with no prefix.
    return ASRError(Kind::unsupportedPlatform, message, message);
}

ASRError ASRError::streamingConversionFailed(std::string underlyingDescription) {
    return ASRError(Kind::streamingConversionFailed, "Streaming audio conversion failed: " + underlyingDescription,
                    underlyingDescription);
}

ASRError ASRError::fileAccessFailed(const std::filesystem::path& url, std::string underlyingDescription) {
    // Only the underlying description is kept as payload; the path appears only in the
    // description.
    return ASRError(Kind::fileAccessFailed,
                    "Failed to access audio file at " + url.string() + ": " + underlyingDescription,
                    underlyingDescription);
}

ASRError ASRError::encoderInstantiationFailed(std::string message) {
    return ASRError(Kind::encoderInstantiationFailed, "Encoder ANE program failed to instantiate: " + message, message);
}

ASRError ASRError::notInitialized() {
    // Cases without an argument carry an empty payload.
    return ASRError(Kind::notInitialized, "AsrManager not initialized. Call initialize() first.", {});
}

ASRError ASRError::invalidAudioData() {
    return ASRError(Kind::invalidAudioData, "Invalid audio data provided. Must be at least 300ms of 16kHz audio.", {});
}

ASRError ASRError::modelLoadFailed() {
    return ASRError(Kind::modelLoadFailed, "Failed to load Parakeet CoreML models.", {});
}

ASRError ASRError::modelCompilationFailed() {
    return ASRError(Kind::modelCompilationFailed, "CoreML model compilation failed after recovery attempts.", {});
}

}  // namespace dorive
