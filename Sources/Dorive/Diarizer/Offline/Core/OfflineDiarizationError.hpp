#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <string>

namespace dorive {

// The one error type of whole-file (offline) diarization; its description puts the case's prefix in front of
// the message.
class OfflineDiarizationError : public platform::LocalizedError {
public:
    enum class Kind { modelNotLoaded, invalidConfiguration, invalidBatchSize, processingFailed, exportFailed, noSpeechDetected };

    OfflineDiarizationError(Kind kind, std::string message);

    static OfflineDiarizationError modelNotLoaded(std::string message) { return {Kind::modelNotLoaded, std::move(message)}; }
    static OfflineDiarizationError invalidConfiguration(std::string message) {
        return {Kind::invalidConfiguration, std::move(message)};
    }
    static OfflineDiarizationError invalidBatchSize(std::string message) { return {Kind::invalidBatchSize, std::move(message)}; }
    static OfflineDiarizationError processingFailed(std::string message) { return {Kind::processingFailed, std::move(message)}; }
    static OfflineDiarizationError exportFailed(std::string message) { return {Kind::exportFailed, std::move(message)}; }
    static OfflineDiarizationError noSpeechDetected() { return {Kind::noSpeechDetected, {}}; }

    Kind kind() const { return kind_; }
    // The text the case carries (empty for noSpeechDetected).
    const std::string& message() const { return detail_; }

private:
    Kind kind_;
    std::string detail_;
};

}  // namespace dorive
