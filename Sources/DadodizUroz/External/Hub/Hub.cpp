/*
 * Builds each HubClientError case. Every factory pairs a Kind with a user-facing description and
 * keeps the bare argument as the payload, so callers can either show the description or inspect
 * the raw value. The description is a fixed prefix plus the argument, or a fixed sentence when the
 * case takes no argument. Only httpStatusCode also records a number and only jsonSerialization a
 * path; every other case leaves statusCode at 0 and fileURL empty.
 */
#include "DadodizUroz/External/Hub/Hub.hpp"

namespace dadodizuroz::Hub {

HubClientError HubClientError::httpStatusCode(std::int64_t code) {
    // The payload holds the code as text, so code 500 gives the description "HTTP error with
    // status code: 500" and the payload "500".
    HubClientError error(Kind::httpStatusCode, "HTTP error with status code: " + std::to_string(code), std::to_string(code));
    error.statusCode_ = code;
    return error;
}

HubClientError HubClientError::jsonSerialization(std::filesystem::path fileURL, std::string message) {
    // Unlike the other cases, the message gets no prefix, so the description and the payload are
    // the same text.
    HubClientError error(Kind::jsonSerialization, message, message);
    error.fileURL_ = std::move(fileURL);
    return error;
}

HubClientError HubClientError::downloadError(std::string text) {
    return {Kind::downloadError, "Download failed: " + text, text};
}

HubClientError HubClientError::fileNotFound(std::string name) {
    return {Kind::fileNotFound, "File not found: " + name, name};
}

HubClientError HubClientError::networkError(std::string errorDescription) {
    return {Kind::networkError, "Network error: " + errorDescription, errorDescription};
}

HubClientError HubClientError::resourceNotFound(std::string text) {
    return {Kind::resourceNotFound, "Resource not found: " + text, text};
}

HubClientError HubClientError::configurationMissing(std::string fileName) {
    return {Kind::configurationMissing, "Required configuration file missing: " + fileName, fileName};
}

HubClientError HubClientError::fileSystemError(std::string errorDescription) {
    return {Kind::fileSystemError, "File system error: " + errorDescription, errorDescription};
}

HubClientError HubClientError::parseError(std::string text) {
    return {Kind::parseError, "Parse error: " + text, text};
}

HubClientError HubClientError::authorizationRequired() {
    // This case and the two after it carry an empty payload.
    return {Kind::authorizationRequired, "Authentication required. Please provide a valid Hugging Face token.", ""};
}

HubClientError HubClientError::parse() { return {Kind::parse, "Failed to parse server response.", ""}; }

HubClientError HubClientError::unexpectedError() { return {Kind::unexpectedError, "An unexpected error occurred.", ""}; }

}  // namespace dadodizuroz::Hub
