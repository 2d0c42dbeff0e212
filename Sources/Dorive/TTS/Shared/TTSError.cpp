/*
 * Builds each error's message from its kind and payload when it is constructed and hands it to
 * LocalizedError, while the payload is also kept on its own.
 */
#include "Dorive/TTS/Shared/TTSError.hpp"

namespace dorive {

namespace {

std::string ttsErrorMessage(TTSError::Kind kind, const std::string& payload) {
    switch (kind) {
        case TTSError::Kind::downloadFailed: return "Download failed: " + payload;
        case TTSError::Kind::corruptedModel: return "Model " + payload + " is corrupted";
        case TTSError::Kind::modelNotFound: return "Model " + payload + " not found";
        case TTSError::Kind::processingFailed: return "Processing failed: " + payload;
    }
    // Reached only for a kind outside the four cases, where the message is the payload alone.
    return payload;
}

}  // namespace

TTSError::TTSError(Kind kind, std::string payload)
    : LocalizedError(ttsErrorMessage(kind, payload)), kind_(kind), payload_(std::move(payload)) {}

}  // namespace dorive
