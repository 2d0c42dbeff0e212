/*
 * Builds the user-facing text of a DiarizerError from its kind and keeps the raw message apart as
 * its detail.
 */
#include "Dorive/Diarizer/DiarizerError.hpp"

namespace dorive {

namespace {

// Only processingFailed puts the message into the text; every other kind has fixed text and keeps
// the message only as detail_. The return after the switch covers a value outside the listed
// enumerators.
std::string diarizerMessage(DiarizerError::Kind kind, const std::string& message) {
    switch (kind) {
    case DiarizerError::Kind::processingFailed: return "Processing failed: " + message;
    case DiarizerError::Kind::notInitialized: return "Diarization system not initialized. Call initialize() first.";
    case DiarizerError::Kind::modelDownloadFailed: return "Failed to download required models.";
    case DiarizerError::Kind::modelCompilationFailed: return "Failed to compile CoreML models.";
    case DiarizerError::Kind::embeddingExtractionFailed: return "Failed to extract speaker embedding from audio.";
    case DiarizerError::Kind::invalidAudioData: return "Invalid audio data provided.";
    case DiarizerError::Kind::memoryAllocationFailed: return "Failed to allocate ANE-aligned memory.";
    case DiarizerError::Kind::invalidArrayBounds: return "Array bounds exceeded for zero-copy view.";
    }
    return "Processing failed: " + message;
}

}  // namespace

DiarizerError::DiarizerError(Kind kind, std::string message)
    : LocalizedError(diarizerMessage(kind, message)), kind_(kind), detail_(std::move(message)) {}

}  // namespace dorive
