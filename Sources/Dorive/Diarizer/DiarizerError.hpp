#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <string>

namespace dorive {

// Failures of the diarization services and of the aligned arrays they use.
class DiarizerError : public platform::LocalizedError {
public:
    enum class Kind {
        processingFailed,
        notInitialized,
        modelDownloadFailed,
        modelCompilationFailed,
        embeddingExtractionFailed,
        invalidAudioData,
        memoryAllocationFailed,
        invalidArrayBounds,
    };

    explicit DiarizerError(Kind kind, std::string message = {});
    static DiarizerError processingFailed(std::string message) { return DiarizerError(Kind::processingFailed, std::move(message)); }

    Kind kind() const { return kind_; }
    // The message a processingFailed error carries.
    const std::string& message() const { return detail_; }

private:
    Kind kind_;
    std::string detail_;
};

}  // namespace dorive
