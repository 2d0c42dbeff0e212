#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <filesystem>
#include <string>

namespace dorive {

// The speech SDK's recognition failures; the engines and the SDK's small model services throw it.
class ASRError : public platform::LocalizedError {
public:
    enum class Kind {
        processingFailed,
        unsupportedPlatform,
        streamingConversionFailed,
        fileAccessFailed,
        encoderInstantiationFailed,
        notInitialized,
        invalidAudioData,
        modelLoadFailed,
        modelCompilationFailed,
    };

    static ASRError processingFailed(std::string message);
    static ASRError unsupportedPlatform(std::string message);
    // The underlying error's localised description.
    static ASRError streamingConversionFailed(std::string underlyingDescription);
    static ASRError fileAccessFailed(const std::filesystem::path& url, std::string underlyingDescription);
    static ASRError encoderInstantiationFailed(std::string message);
    static ASRError notInitialized();
    static ASRError invalidAudioData();
    static ASRError modelLoadFailed();
    static ASRError modelCompilationFailed();

    Kind kind() const { return kind_; }
    // The message or underlying description the case carries (empty for the cases without one).
    const std::string& message() const { return payload_; }
    std::string errorDescription() const { return localizedDescription(); }

private:
    ASRError(Kind kind, std::string description, std::string message)
        : LocalizedError(std::move(description)), kind_(kind), payload_(std::move(message)) {}

    Kind kind_;
    std::string payload_;
};

}  // namespace dorive
