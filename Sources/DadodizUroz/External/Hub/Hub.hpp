/*
 * Declares the hub client's error type, a LocalizedError whose Kind names the case. Because the
 * constructor is private, values come only from the static factories, and each factory fills just
 * the fields its case uses.
 */
#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace dadodizuroz::Hub {

// The failures of the Whisper package's model-hub client.
class HubClientError : public platform::LocalizedError {
public:
    enum class Kind {
        httpStatusCode,
        jsonSerialization,
        downloadError,
        fileNotFound,
        networkError,
        resourceNotFound,
        configurationMissing,
        fileSystemError,
        parseError,
        authorizationRequired,
        parse,
        unexpectedError,
    };

    static HubClientError httpStatusCode(std::int64_t code);
    static HubClientError jsonSerialization(std::filesystem::path fileURL, std::string message);
    static HubClientError downloadError(std::string text);
    static HubClientError fileNotFound(std::string name);
    // Carries a network error by its description.
    static HubClientError networkError(std::string errorDescription);
    static HubClientError resourceNotFound(std::string text);
    static HubClientError configurationMissing(std::string fileName);
    static HubClientError fileSystemError(std::string errorDescription);
    static HubClientError parseError(std::string text);
    static HubClientError authorizationRequired();
    static HubClientError parse();
    static HubClientError unexpectedError();

    Kind kind() const { return kind_; }
    // Always 0 except for errors made by httpStatusCode.
    std::int64_t statusCode() const { return statusCode_; }
    // The case's text payload (the message, name or wrapped error's description); empty for cases without.
    const std::string& payload() const { return payload_; }
    // Always empty except for errors made by jsonSerialization.
    const std::filesystem::path& fileURL() const { return fileURL_; }

private:
    // The description goes to LocalizedError as the user-facing text, while the payload is kept
    // separately for payload().
    HubClientError(Kind kind, std::string description, std::string payload)
        : LocalizedError(std::move(description)), kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    // 0 also stands for "no code" in every case that has none.
    std::int64_t statusCode_ = 0;
    std::string payload_;
    std::filesystem::path fileURL_;
};

}  // namespace dadodizuroz::Hub
