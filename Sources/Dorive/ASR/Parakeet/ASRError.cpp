/*
 * Factory functions for each ASRError kind. Each builds the user-facing description, and where a
 * message is given it is also kept separately as the detail.
 */
#include "Dorive/ASR/Parakeet/ASRError.hpp"

namespace dorive {

ASRError::ASRError(Kind kind, std::string description, std::string detail)
    : LocalizedError(std::move(description)), kind_(kind), detail_(std::move(detail)) {}

ASRError ASRError::processingFailed(std::string message) {
    // The description gets a prefix while the detail keeps the bare message.
    return {Kind::processingFailed, "ASR processing failed: " + message, message};
}
// Without a prefix, the description and detail hold the same text.
ASRError ASRError::unsupportedPlatform(std::string message) { return {Kind::unsupportedPlatform, message, message}; }
ASRError ASRError::streamingConversionFailed(const std::string& underlying) {
    // This kind and the ones below take no detail, so any underlying text lives only in the
    // description.
    return {Kind::streamingConversionFailed, "Streaming audio conversion failed: " + underlying};
}
ASRError ASRError::fileAccessFailed(const std::filesystem::path& url, const std::string& underlying) {
    return {Kind::fileAccessFailed, "Failed to access audio file at " + url.string() + ": " + underlying};
}
ASRError ASRError::encoderInstantiationFailed(std::string message) {
    return {Kind::encoderInstantiationFailed, "Encoder ANE program failed to instantiate: " + message, message};
}
ASRError ASRError::notInitialized() {
    return {Kind::notInitialized, "AsrManager not initialized. Call initialize() first."};
}
ASRError ASRError::invalidAudioData() {
    return {Kind::invalidAudioData, "Invalid audio data provided. Must be at least 300ms of 16kHz audio."};
}
ASRError ASRError::modelLoadFailed() { return {Kind::modelLoadFailed, "Failed to load Parakeet CoreML models."}; }
ASRError ASRError::modelCompilationFailed() {
    return {Kind::modelCompilationFailed, "CoreML model compilation failed after recovery attempts."};
}

}  // namespace dorive
