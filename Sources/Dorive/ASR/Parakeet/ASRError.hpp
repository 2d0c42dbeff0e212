#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <filesystem>
#include <string>

namespace dorive {

// The recognition failures of the Parakeet engines (the SDK's other engines throw it too).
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
    // The underlying error's description.
    static ASRError streamingConversionFailed(const std::string& underlying);
    static ASRError fileAccessFailed(const std::filesystem::path& url, const std::string& underlying);
    static ASRError encoderInstantiationFailed(std::string message);
    static ASRError notInitialized();
    static ASRError invalidAudioData();
    static ASRError modelLoadFailed();
    static ASRError modelCompilationFailed();

    Kind kind() const { return kind_; }
    // The message of processingFailed, unsupportedPlatform and encoderInstantiationFailed.
    const std::string& message() const { return detail_; }

private:
    ASRError(Kind kind, std::string description, std::string detail = {});
    Kind kind_;
    std::string detail_;
};

}  // namespace dorive
