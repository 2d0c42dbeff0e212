/*
 * Computes back-off delays and performs the retry loop's waits, which a stop cancels.
 */
#include "Platform/Net/RetryLoop.hpp"

#include "Platform/Concurrency/CancellationError.hpp"

#include <cmath>

namespace platform::net {

double Backoff::delay(int attempt) const {
    switch (growth) {
        case Growth::constant: return base;
        case Growth::linear: return base * attempt;
        // Attempt 1 waits base and attempt 3 waits base times 4; with base 1.5 the waits run 1.5,
        // 3, 6.
        case Growth::doubling: return base * std::pow(2.0, attempt - 1);
    }
    return base;
}

void RetryLoop::wait(double seconds, Clock& clock, std::stop_token stop) {
    if (stop.stop_requested()) throw CancellationError();
    if (!clock.sleepFor(Clock::Seconds(seconds), stop)) throw CancellationError();
}

}  // namespace platform::net
