/*
 * Builds an offline-diarization error whose description adds a prefix for its kind to the message.
 * The message itself is kept unprefixed as the detail.
 */
#include "Dorive/Diarizer/Offline/Core/OfflineDiarizationError.hpp"

namespace dorive {

namespace {

std::string offlineDiarizationMessage(OfflineDiarizationError::Kind kind, const std::string& message) {
    using Kind = OfflineDiarizationError::Kind;
    switch (kind) {
    case Kind::modelNotLoaded: return "Model not loaded: " + message;
    case Kind::invalidConfiguration: return "Invalid configuration: " + message;
    case Kind::invalidBatchSize: return "Invalid batch size: " + message;
    case Kind::processingFailed: return "Processing failed: " + message;
    case Kind::exportFailed: return "Failed to export data: " + message;
    // This kind ignores the message and always gives a fixed text.
    case Kind::noSpeechDetected: return "No speech detected in audio";
    }
    // Reached only by a Kind value outside the listed enumerators. It uses the processingFailed
    // prefix.
    return "Processing failed: " + message;
}

}  // namespace

OfflineDiarizationError::OfflineDiarizationError(Kind kind, std::string message)
    : LocalizedError(offlineDiarizationMessage(kind, message)), kind_(kind), detail_(std::move(message)) {}

}  // namespace dorive
