#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <string>

namespace dorive {

// The failures of the Sortformer diarizers; the description is a fixed prefix and the case's message.
class SortformerError : public platform::LocalizedError {
public:
    enum class Kind {
        modelLoadFailed,
        preprocessorFailed,
        inferenceFailed,
        invalidState,
        configurationError,
        insufficientChunkLength,
        insufficientPredsLength,
        notInitialized,
        invalidAudioData,
    };

    SortformerError(Kind kind, std::string message = {});
    static SortformerError modelLoadFailed(std::string message) { return {Kind::modelLoadFailed, std::move(message)}; }
    static SortformerError inferenceFailed(std::string message) { return {Kind::inferenceFailed, std::move(message)}; }
    static SortformerError invalidState(std::string message) { return {Kind::invalidState, std::move(message)}; }
    static SortformerError configurationError(std::string message) {
        return {Kind::configurationError, std::move(message)};
    }
    static SortformerError notInitialized() { return SortformerError(Kind::notInitialized); }

    Kind kind() const { return kind_; }
    // The message the case carries (empty for the cases without one).
    const std::string& message() const { return detail_; }

private:
    Kind kind_;
    std::string detail_;
};

}  // namespace dorive
