#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <exception>
#include <optional>
#include <string>

namespace platform {

// An error identified by a domain and a numeric code, with an optional description, file path and the error
// that caused it: the stand-in for the platform's general error object, for code that tells failures apart by
// domain and code (an HTTP status, a file-system code, a cancelled URL load) rather than by type.
class DomainError : public LocalizedError {
public:
    DomainError(std::string domain, long code, std::optional<std::string> description = std::nullopt,
                std::optional<std::string> filePath = std::nullopt, std::exception_ptr underlying = nullptr);

    const std::string& domain() const { return domain_; }
    long code() const { return code_; }
    const std::optional<std::string>& filePath() const { return filePath_; }
    // The error under the "underlying error" key, or null.
    const std::exception_ptr& underlying() const { return underlying_; }

    // The description when one was given, else "The operation couldn’t be completed. (<domain> error <code>.)".
    std::string localizedDescription() const override;

private:
    std::string domain_;
    long code_;
    std::optional<std::string> description_;
    std::optional<std::string> filePath_;
    std::exception_ptr underlying_;
};

// Domains and codes the system tells apart.
inline constexpr const char* cocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* urlErrorDomain = "NSURLErrorDomain";

namespace cocoaError {
inline constexpr long fileNoSuchFile = 4;
inline constexpr long fileReadCorruptFile = 259;
inline constexpr long userCancelled = 3072;
}  // namespace cocoaError

namespace urlError {
inline constexpr long unknown = -1;
inline constexpr long cancelled = -999;
inline constexpr long badURL = -1000;
inline constexpr long timedOut = -1001;
inline constexpr long unsupportedURL = -1002;
inline constexpr long cannotFindHost = -1003;
inline constexpr long cannotConnectToHost = -1004;
inline constexpr long networkConnectionLost = -1005;
inline constexpr long dnsLookupFailed = -1006;
inline constexpr long httpTooManyRedirects = -1007;
inline constexpr long resourceUnavailable = -1008;
inline constexpr long notConnectedToInternet = -1009;
inline constexpr long secureConnectionFailed = -1200;
}  // namespace urlError

}  // namespace platform
