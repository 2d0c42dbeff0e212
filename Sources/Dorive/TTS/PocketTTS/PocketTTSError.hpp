#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <string>

namespace dorive {

// The public error of the PocketTTS engine: one of four kinds with one text each.
class PocketTTSError : public platform::LocalizedError {
public:
    enum class Kind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    static PocketTTSError downloadFailed(const std::string& message) {
        return {Kind::downloadFailed, message, "Download failed: " + message};
    }
    static PocketTTSError corruptedModel(const std::string& name) {
        return {Kind::corruptedModel, name, "Model " + name + " is corrupted"};
    }
    static PocketTTSError modelNotFound(const std::string& name) {
        return {Kind::modelNotFound, name, "Model " + name + " not found"};
    }
    static PocketTTSError processingFailed(const std::string& message) {
        return {Kind::processingFailed, message, "Processing failed: " + message};
    }

    Kind kind() const { return kind_; }
    // The payload: the message or the model name, as given.
    const std::string& payload() const { return payload_; }

private:
    PocketTTSError(Kind kind, std::string payload, std::string description)
        : LocalizedError(std::move(description)), kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    std::string payload_;
};

}  // namespace dorive
