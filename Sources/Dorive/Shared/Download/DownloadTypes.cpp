/*
 * Builds the download limits and the download errors. DownloadConfig checks its fields when it is
 * constructed. Each DownloadError factory composes a fixed description from its arguments and
 * keeps those arguments in shared fields (path_, text_, window_, missing_, underlying_), which the
 * accessors for that kind read back. describeError turns a stored exception into text, and
 * downloadFailed embeds that text in its own description.
 */
#include "Dorive/Shared/Download/DownloadTypes.hpp"

#include "Platform/Concurrency/InvalidValueError.hpp"

#include <cmath>
#include <limits>

namespace dorive {

const DownloadConfig& DownloadConfig::defaultConfig() {
    // The values in constructor order: a 1800 s timeout, at least 1,048,576 bytes per 120 s stall
    // window, and 4 files at once. The config is built and validated on the first call only.
    static const DownloadConfig config(1800, 1'048'576, 120, 4);
    return config;
}

void DownloadConfig::validate() const {
    // isfinite rejects both infinity and NaN, so only a real number above zero passes; 0 or -5
    // throws.
    platform::requireValue(std::isfinite(timeout) && timeout > 0, "DownloadConfig.timeout",
                           "a positive number of seconds", timeout);
    // Only NaN is refused here. Zero, negative or infinite windows pass, and zero or less switches
    // the watchdog off.
    platform::requireValue(!std::isnan(stallWindow), "DownloadConfig.stallWindow", "a number of seconds", stallWindow);
}

namespace {

// The window as a whole number of seconds, its fraction dropped.
std::string wholeSeconds(double seconds) {
    // NaN has no integer value, so it prints as "0".
    if (std::isnan(seconds)) return "0";
    // Casting a double beyond the int64 range is undefined, so such values are clamped: 1e30
    // prints INT64_MAX and -1e30 prints INT64_MIN.
    constexpr double limit = static_cast<double>(std::numeric_limits<std::int64_t>::max());
    if (seconds >= limit) return std::to_string(std::numeric_limits<std::int64_t>::max());
    if (seconds <= -limit) return std::to_string(std::numeric_limits<std::int64_t>::min());
    // trunc cuts toward zero, so 120.9 prints "120" and -2.5 prints "-2".
    return std::to_string(static_cast<std::int64_t>(std::trunc(seconds)));
}

}  // namespace

const AppLogger& downloadLogger() {
    static const AppLogger logger("DownloadUtils");
    return logger;
}

std::string describeError(const std::exception_ptr& error) {
    // A null pointer gives empty text, so downloadFailed without an underlying error leaves its
    // description ending in ": ".
    if (!error) return "";
    // Rethrowing is the only way to inspect an exception_ptr. LocalizedError is caught first so
    // that its localized description is used rather than what().
    try {
        std::rethrow_exception(error);
    } catch (const platform::LocalizedError& known) {
        return known.localizedDescription();
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "Unknown error";
    }
}

DownloadError DownloadError::rateLimited(int statusCode, std::string message) {
    // The raw message is also kept apart from the prefixed description, so message() returns it
    // without the rate-limit prefix.
    DownloadError error(Kind::rateLimited, "Hugging Face rate limit encountered: " + message);
    error.statusCode_ = statusCode;
    error.text_ = std::move(message);
    return error;
}

DownloadError DownloadError::downloadFailed(std::string path, std::exception_ptr underlying) {
    // The underlying error's text is read now, while the exception_ptr itself is also kept for
    // callers that inspect it later.
    DownloadError error(Kind::downloadFailed, "Failed to download " + path + ": " + describeError(underlying));
    error.path_ = std::move(path);
    error.underlying_ = std::move(underlying);
    return error;
}

DownloadError DownloadError::modelNotFound(std::string path) {
    DownloadError error(Kind::modelNotFound, "Model file not found: " + path);
    error.path_ = std::move(path);
    return error;
}

DownloadError DownloadError::htmlErrorResponse(std::string path, std::string snippet) {
    DownloadError error(Kind::htmlErrorResponse, "HuggingFace returned HTML instead of JSON for " + path +
                                                     " (rate limit or server issue): " + snippet);
    error.path_ = std::move(path);
    error.text_ = std::move(snippet);
    return error;
}

DownloadError DownloadError::invalidArtifact(std::string path, std::string reason) {
    DownloadError error(Kind::invalidArtifact,
                        "Downloaded artifact for " + path + " is invalid (" + reason + "); refusing to cache it.");
    error.path_ = std::move(path);
    error.text_ = std::move(reason);
    return error;
}

DownloadError DownloadError::stalled(std::string path, double window) {
    // The window appears as whole seconds, so 120.7 shows as "120s".
    DownloadError error(Kind::stalled, "Download of " + path + " stalled (no meaningful progress for " +
                                           wholeSeconds(window) + "s); cancelled for retry.");
    error.path_ = std::move(path);
    error.window_ = window;
    return error;
}

DownloadError DownloadError::networkDisabled(std::string operation) {
    DownloadError error(Kind::networkDisabled, "Dorive offline mode: " + operation + " blocked");
    error.text_ = std::move(operation);
    return error;
}

DownloadError DownloadError::modelMissing(std::string repo, std::vector<std::string> missing) {
    std::string list;
    // Names are joined with ", " between them, so {"a", "b"} gives "a, b". An empty list leaves
    // the description ending in ": ".
    for (std::size_t i = 0; i < missing.size(); ++i) list += (i ? ", " : "") + missing[i];
    DownloadError error(Kind::modelMissing, "Dorive offline mode: required models missing for " + repo + ": " + list);
    // The repo is stored in path_ and read back through repo().
    error.path_ = std::move(repo);
    error.missing_ = std::move(missing);
    return error;
}

DownloadError DownloadError::invalidResponse() {
    return DownloadError(Kind::invalidResponse, "Received an invalid response from Hugging Face.");
}

}  // namespace dorive
