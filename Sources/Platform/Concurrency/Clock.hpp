#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

namespace platform {

// Elapsed time, dates and timers, behind one interface so tests can run on a FakeClock instead of real sleeps.
class Clock {
public:
    using Instant = std::chrono::steady_clock::time_point;
    using Date = std::chrono::system_clock::time_point;
    using Seconds = std::chrono::duration<double>;

    // A scheduled callback; cancel() stops it from firing (a no-op once it fired).
    class Timer {
    public:
        virtual ~Timer() = default;
        virtual void cancel() = 0;
    };

    virtual ~Clock() = default;

    virtual Instant now() const = 0;   // monotonic time
    virtual Date date() const = 0;     // wall-clock date and time
    // Blocks for the duration; returns false early when the stop token is triggered.
    virtual bool sleepFor(Seconds duration, std::stop_token stop = {}) = 0;
    // Calls fn once after the delay, on a clock thread (real clock) or inside advance() (fake clock).
    virtual std::shared_ptr<Timer> schedule(Seconds delay, std::function<void()> fn) = 0;
    // Calls fn every interval until the timer is cancelled.
    virtual std::shared_ptr<Timer> scheduleRepeating(Seconds interval, std::function<void()> fn) = 0;

    // The real clock (steady_clock and system_clock).
    static std::shared_ptr<Clock> system();
};

// A clock that moves only when told. Timers fire, in time order, inside advance(); sleepFor() blocks until
// another thread advances the clock past the wake-up time (or the stop token fires).
class FakeClock : public Clock {
public:
    explicit FakeClock(Date start = Date{} + std::chrono::hours(24 * 365 * 56));
    ~FakeClock() override;

    Instant now() const override;
    Date date() const override;
    bool sleepFor(Seconds duration, std::stop_token stop = {}) override;
    std::shared_ptr<Timer> schedule(Seconds delay, std::function<void()> fn) override;
    std::shared_ptr<Timer> scheduleRepeating(Seconds interval, std::function<void()> fn) override;

    // Moves time forward, firing every timer that becomes due, in order, with now() at its due time.
    void advance(Seconds by);
    void setDate(Date date);
    // Number of threads asleep in sleepFor() and not yet due to wake (lets a test wait until a worker is
    // asleep before advancing): a sleeper counts no more once time reaches its wake-up or its stop is requested.
    std::size_t sleeperCount() const;
    std::size_t pendingTimerCount() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform
