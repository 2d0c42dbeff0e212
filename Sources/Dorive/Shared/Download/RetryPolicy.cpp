/*
 * Sorts download failures into transient, cancelled or final, and works out the wait before the
 * next attempt. isRetryable unwraps the exception and accepts the listed connection-level URL
 * codes, rate-limit, stall and invalid-artifact download errors, and a downloadFailed whose cause
 * is an HTTP 5xx. delayBeforeNextAttempt first takes apart a RetryAfterHint to get the server's
 * delay and the real failure. It then either rethrows that failure or logs and returns the larger
 * of the doubling back-off and the capped server delay. isCancellation follows the chain of
 * underlying errors.
 */
#include "Dorive/Shared/Download/RetryPolicy.hpp"

#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Platform/Concurrency/DomainError.hpp"
#include "Platform/Net/HttpClient.hpp"
#include "Platform/Text/Format.hpp"

#include <algorithm>
#include <vector>

namespace dorive {

namespace {

// Only these connection-level codes count as transient; every other code, including a cancelled
// request, gives false.
bool isTransientURLCode(long code) {
    using namespace platform::urlError;
    switch (code) {
        case timedOut:
        case cannotFindHost:
        case cannotConnectToHost:
        case networkConnectionLost:
        case dnsLookupFailed:
        case resourceUnavailable:
        case notConnectedToInternet:
        case secureConnectionFailed:
            return true;
        default:
            return false;
    }
}

// Only errors in the "HTTP" domain with a code from 500 to 599 inclusive qualify: 503 is retried,
// 404 is not.
bool isServerHTTPError(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const platform::DomainError& domainError) {
        return domainError.domain() == "HTTP" && domainError.code() >= 500 && domainError.code() <= 599;
    } catch (...) {
        return false;
    }
}

}  // namespace

RetryPolicy::RetryAfterHint::RetryAfterHint(std::exception_ptr underlying, double retryAfter)
    : underlying_(std::move(underlying)), retryAfter_(retryAfter) {}

std::string RetryPolicy::RetryAfterHint::localizedDescription() const {
    return describeError(underlying_);
}

bool RetryPolicy::isRetryable(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const platform::net::HttpError& httpError) {
        // Judged only by the URL error code carried by the HTTP error.
        return isTransientURLCode(httpError.urlErrorCode());
    } catch (const platform::DomainError& domainError) {
        return domainError.domain() == platform::urlErrorDomain && isTransientURLCode(domainError.code());
    } catch (const DownloadError& downloadError) {
        switch (downloadError.kind()) {
            case DownloadError::Kind::rateLimited:
            case DownloadError::Kind::stalled:
            case DownloadError::Kind::invalidArtifact:
                return true;
            case DownloadError::Kind::downloadFailed:
                // A failed download is retried only when its underlying cause is a server-side
                // HTTP error.
                return isServerHTTPError(downloadError.underlying());
            case DownloadError::Kind::modelNotFound:
            case DownloadError::Kind::htmlErrorResponse:
            case DownloadError::Kind::networkDisabled:
            case DownloadError::Kind::modelMissing:
            case DownloadError::Kind::invalidResponse:
                return false;
        }
        // Reached only for a kind value outside the listed enumerators.
        return false;
    } catch (...) {
        return false;
    }
}

bool RetryPolicy::isCancellation(const std::exception_ptr& error) {
    // Remembers each error already seen, so an underlying chain that loops ends with false instead
    // of running forever.
    std::vector<std::exception_ptr> visited;
    std::exception_ptr current = error;
    while (current) {
        if (std::find(visited.begin(), visited.end(), current) != visited.end()) return false;
        visited.push_back(current);
        try {
            std::rethrow_exception(current);
        } catch (const platform::CancellationError&) {
            return true;
        } catch (const platform::DomainError& domainError) {
            if (domainError.domain() == platform::urlErrorDomain && domainError.code() == platform::urlError::cancelled)
                return true;
            if (domainError.domain() == platform::cocoaErrorDomain &&
                domainError.code() == platform::cocoaError::userCancelled)
                return true;
            // Other domain errors are looked through to their cause; a null cause ends the loop
            // with false.
            current = domainError.underlying();
        } catch (...) {
            // Any other exception type has no cause to follow and is not a cancellation.
            return false;
        }
    }
    return false;
}

double RetryPolicy::delayBeforeNextAttempt(const std::string& label, int attempt, int maxAttempts, double minBackoff,
                                           const AppLogger& logger, const std::exception_ptr& failure) {
    std::exception_ptr underlying = failure;
    double serverDelay = 0;
    try {
        std::rethrow_exception(failure);
    } catch (const RetryAfterHint& hint) {
        underlying = hint.underlying();
        serverDelay = hint.retryAfter();
    } catch (...) {
    }
    // On the last attempt (attempt 3 when maxAttempts is 3), or for a non-retryable failure, the
    // unwrapped error is rethrown, so callers never see a hint.
    if (attempt >= maxAttempts || !isRetryable(underlying)) std::rethrow_exception(underlying);

    const double backoff = platform::net::Backoff{minBackoff, platform::net::Backoff::Growth::doubling}.delay(attempt);
    // The server's delay is capped at 30 seconds: a Retry-After of 120 waits 30.
    const double capped = std::min(serverDelay, 30.0);
    // The longer wait wins: with minBackoff 1 the doubling gives 4 s at attempt 3, so a server
    // delay of 10 makes the wait 10 s.
    const double delay = std::max(backoff, capped);
    logger.warning("Download attempt " + std::to_string(attempt) + " for " + label + " failed: " +
                   describeError(underlying) + ". Retrying in " + platform::format("%.1f", delay) + "s" +
                   (backoff < capped ? " (server Retry-After)" : "") + ".");
    return delay;
}

}  // namespace dorive
