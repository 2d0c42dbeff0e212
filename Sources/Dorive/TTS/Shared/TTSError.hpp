/*
 * Declares the synthesis error with four kinds, each carrying one text. The constructor is
 * private, so errors are made only through the named factories, each of which pairs its kind with
 * the text. kind() and payload() return exactly what the factory stored, while the message text is
 * built in the constructor's definition.
 */
#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <string>

namespace dorive {

// The SDK's general synthesis error; each case carries one text.
class TTSError : public platform::LocalizedError {
public:
    enum class Kind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    static TTSError downloadFailed(std::string detail) { return TTSError(Kind::downloadFailed, std::move(detail)); }
    static TTSError corruptedModel(std::string name) { return TTSError(Kind::corruptedModel, std::move(name)); }
    static TTSError modelNotFound(std::string name) { return TTSError(Kind::modelNotFound, std::move(name)); }
    static TTSError processingFailed(std::string detail) { return TTSError(Kind::processingFailed, std::move(detail)); }

    Kind kind() const { return kind_; }
    const std::string& payload() const { return payload_; }

private:
    TTSError(Kind kind, std::string payload);
    Kind kind_;
    std::string payload_;
};

}  // namespace dorive
