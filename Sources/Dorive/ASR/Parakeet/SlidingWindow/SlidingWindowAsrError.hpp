#pragma once

#include "Dorive/Shared/AudioSampleSource.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Platform/Concurrency/LocalizedError.hpp"

#include <exception>
#include <string>

namespace dorive {

// Failures of the sliding-window streaming engine and of the session that holds several streams.
class SlidingWindowAsrError : public platform::LocalizedError {
public:
    enum class Kind {
        streamAlreadyExists,
        audioBufferProcessingFailed,
        audioConversionFailed,
        modelProcessingFailed,
        invalidConfiguration,
        modelsNotLoaded,
        bufferOverflow,
    };

    static SlidingWindowAsrError streamAlreadyExists(AudioSource source);
    // The wrapped error's localized description is kept (the error itself too, for callers that inspect it).
    static SlidingWindowAsrError audioBufferProcessingFailed(std::exception_ptr error);
    static SlidingWindowAsrError audioConversionFailed(std::exception_ptr error);
    static SlidingWindowAsrError modelProcessingFailed(std::exception_ptr error);
    static SlidingWindowAsrError invalidConfiguration(std::string message);
    static SlidingWindowAsrError modelsNotLoaded();
    static SlidingWindowAsrError bufferOverflow();

    Kind kind() const { return kind_; }
    // The source, the wrapped error's description or the configuration message; empty for the other cases.
    const std::string& detail() const { return detail_; }
    const std::exception_ptr& underlying() const { return underlying_; }
    // The case and its payload, as the recovery log prints it: "modelProcessingFailed(<description>)".
    std::string debugDescription() const;

private:
    SlidingWindowAsrError(Kind kind, std::string description, std::string detail, std::exception_ptr underlying = nullptr)
        : LocalizedError(std::move(description)), kind_(kind), detail_(std::move(detail)), underlying_(std::move(underlying)) {}

    Kind kind_;
    std::string detail_;
    std::exception_ptr underlying_;
};

const char* caseName(SlidingWindowAsrError::Kind kind);

}  // namespace dorive
