#pragma once

#include "Platform/Concurrency/Clock.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <stop_token>

namespace platform::net {

// How long to wait before attempt n + 1 after attempt n failed.
struct Backoff {
    enum class Growth {
        constant,  // base every time
        linear,    // base * n
        doubling,  // base * 2^(n-1)
    };
    double base = 1;
    Growth growth = Growth::doubling;

    double delay(int attempt) const;
};

// Runs attempt(1), attempt(2), ... until one returns. After attempt n throws, nextDelay(failure, n) gives the
// wait in seconds before the next attempt, or nothing to end with that failure (it may also throw a failure
// of its own). The waits run on the clock; a stop, before or during a wait, throws CancellationError.
class RetryLoop {
public:
    using NextDelay = std::function<std::optional<double>(const std::exception_ptr& failure, int attempt)>;

    template <class T>
    static T run(const std::function<T(int attempt)>& attempt, const NextDelay& nextDelay, Clock& clock,
                 std::stop_token stop = {}) {
        for (int number = 1;; ++number) {
            std::exception_ptr failure;
            try {
                return attempt(number);
            } catch (...) {
                failure = std::current_exception();
            }
            const auto delay = nextDelay(failure, number);
            if (!delay) std::rethrow_exception(failure);
            wait(*delay, clock, stop);
        }
    }

    // Sleeps on the clock; a stop throws CancellationError.
    static void wait(double seconds, Clock& clock, std::stop_token stop);
};

}  // namespace platform::net
