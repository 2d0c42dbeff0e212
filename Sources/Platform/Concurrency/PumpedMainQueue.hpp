#pragma once

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/MainQueue.hpp"

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

// A main queue that runs nothing by itself: the owning thread (a test's) pumps it. Delayed work is
// scheduled on the given clock, so with a FakeClock it becomes due only when the test advances the clock.
class PumpedMainQueue : public MainQueue {
public:
    explicit PumpedMainQueue(std::shared_ptr<Clock> clock = nullptr);  // nullptr: the system clock
    ~PumpedMainQueue() override;

    void post(std::function<void()> fn) override;
    void after(double seconds, std::function<void()> fn) override;
    bool isCurrent() const override;  // true on the thread that created the queue

    // Runs every job that is due now, including jobs those jobs post; returns how many ran.
    std::size_t pump();
    // Pumps until condition() holds or the real-time timeout passes; returns condition().
    bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Number of jobs waiting (due or not).
    std::size_t pendingCount() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform
