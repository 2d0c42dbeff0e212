#pragma once

#include "Platform/Concurrency/Clock.hpp"

#include <chrono>
#include <cstddef>

namespace testsupport {

// Waits in real time, at most `timeout`, until at least `count` threads sleep on the clock. False on timeout
// (the worker never went to sleep): assert on it rather than advancing blindly.
bool waitForSleepers(const platform::FakeClock& clock, std::size_t count = 1,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Waits until `count` threads sleep on the clock, then advances it. False (and no advance) on timeout.
bool advanceWhenAsleep(platform::FakeClock& clock, platform::Clock::Seconds by, std::size_t count = 1,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace testsupport
