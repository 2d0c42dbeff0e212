/*
 * Real-time polling helpers that let a test advance a FakeClock only after its worker threads
 * sleep on it, so the advance lands on a wait that already exists.
 */
#include "support/FakeClockHelpers.hpp"

#include <thread>

namespace testsupport {

bool waitForSleepers(const platform::FakeClock& clock, std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (clock.sleeperCount() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Polls every millisecond; the clock offers no notification when a thread starts sleeping.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool advanceWhenAsleep(platform::FakeClock& clock, platform::Clock::Seconds by, std::size_t count,
                       std::chrono::milliseconds timeout) {
    if (!waitForSleepers(clock, count, timeout)) return false;
    clock.advance(by);
    return true;
}

}  // namespace testsupport
