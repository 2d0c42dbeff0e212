#pragma once

#include "Dorive/Shared/AppLogger.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/LocalizedError.hpp"
#include "Platform/Net/RetryLoop.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace dorive {

// Runs hub operations again after transient failures, with exponential back-off stretched to the server's
// Retry-After, and tells transient failures and cancellations apart.
class RetryPolicy {
public:
    // A failure together with the delay the server asked for; only travels from the code that read the
    // response to withRetry, which unwraps it.
    class RetryAfterHint : public platform::LocalizedError {
    public:
        RetryAfterHint(std::exception_ptr underlying, double retryAfter);
        const std::exception_ptr& underlying() const { return underlying_; }
        double retryAfter() const { return retryAfter_; }
        std::string localizedDescription() const override;

    private:
        std::exception_ptr underlying_;
        double retryAfter_;
    };

    // Calls operation(attempt) for attempt 1, 2, ... until it returns, the failure is not retryable, or
    // maxAttempts attempts failed; then the last failure (never a hint) is thrown. Waits
    // max(minBackoff * 2^(n-1), min(server delay, 30)) seconds on the clock between attempts; a stop during
    // the wait throws platform::CancellationError.
    template <class T>
    static T withRetry(const std::string& label, int maxAttempts, double minBackoff, const AppLogger& logger,
                       const std::function<T(int attempt)>& operation, std::stop_token stop = {},
                       std::shared_ptr<platform::Clock> clock = nullptr) {
        const auto& sleeper = clock ? clock : platform::Clock::system();
        return platform::net::RetryLoop::run<T>(
            operation,
            [&](const std::exception_ptr& failure, int attempt) -> std::optional<double> {
                return delayBeforeNextAttempt(label, attempt, maxAttempts, minBackoff, logger, failure);
            },
            *sleeper, stop);
    }

    static bool isRetryable(const std::exception_ptr& error);
    static bool isCancellation(const std::exception_ptr& error);

    template <class E>
    static bool isRetryable(const E& error) {
        return isRetryable(std::make_exception_ptr(error));
    }
    template <class E>
    static bool isCancellation(const E& error) {
        return isCancellation(std::make_exception_ptr(error));
    }

private:
    // Rethrows the (unwrapped) failure when no further attempt is made; otherwise logs and returns the wait.
    static double delayBeforeNextAttempt(const std::string& label, int attempt, int maxAttempts, double minBackoff,
                                         const AppLogger& logger, const std::exception_ptr& failure);
};

}  // namespace dorive
