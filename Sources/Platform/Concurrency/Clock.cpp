#include "Platform/Concurrency/Clock.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace platform {

// Not in the anonymous namespace: FakeClock::State, a member of a class with linkage, holds a TimerQueue.
namespace clocktimers {

struct TimerEntry {
    std::function<void()> fn;
    std::chrono::nanoseconds interval{0};  // zero: fires once
    std::atomic<bool> cancelled{false};
};

// Pending timers in due order (ties in scheduling order). Not thread-safe: the owner holds its own lock.
class TimerQueue {
public:
    using Instant = Clock::Instant;

    struct Key {
        Instant due;
        std::uint64_t sequence;
        bool operator<(const Key& other) const {
            return due != other.due ? due < other.due : sequence < other.sequence;
        }
    };

    void insert(Instant due, std::shared_ptr<TimerEntry> entry) { entries_.emplace(Key{due, nextSequence_++}, std::move(entry)); }

    void remove(const TimerEntry* entry) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->second.get() == entry) {
                entries_.erase(it);
                return;
            }
        }
    }

    // Takes the earliest timer due at or before the limit; a repeating one is put back at its next due time.
    std::optional<std::pair<Instant, std::shared_ptr<TimerEntry>>> popDue(Instant limit) {
        while (!entries_.empty()) {
            auto it = entries_.begin();
            if (it->first.due > limit) return std::nullopt;
            auto due = it->first.due;
            auto entry = std::move(it->second);
            entries_.erase(it);
            if (entry->cancelled) continue;
            if (entry->interval.count() > 0) insert(due + entry->interval, entry);
            return std::make_pair(due, std::move(entry));
        }
        return std::nullopt;
    }

    std::optional<Instant> nextDue() const {
        if (entries_.empty()) return std::nullopt;
        return entries_.begin()->first.due;
    }

    std::size_t size() const { return entries_.size(); }
    void clear() { entries_.clear(); }

private:
    std::map<Key, std::shared_ptr<TimerEntry>> entries_;
    std::uint64_t nextSequence_ = 0;
};

}  // namespace clocktimers

namespace {

using clocktimers::TimerEntry;
using clocktimers::TimerQueue;

using Instant = Clock::Instant;
using Seconds = Clock::Seconds;

// A repeating timer with a zero or negative interval would fire forever within one instant.
constexpr std::chrono::nanoseconds minimumInterval = std::chrono::milliseconds(1);

std::chrono::nanoseconds toNanoseconds(Seconds s) {
    if (!(s.count() > 0)) return std::chrono::nanoseconds(0);  // also catches NaN
    // Clamp absurd delays (years are plenty) so the conversion cannot overflow.
    constexpr double maxSeconds = 100.0 * 365 * 24 * 3600;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(std::min(s.count(), maxSeconds)));
}

// The timer handle: cancelling marks the entry and takes it out of its owner's queue.
class TimerHandle : public Clock::Timer {
public:
    TimerHandle(std::shared_ptr<TimerEntry> entry, std::function<void(const TimerEntry*)> unlink)
        : entry_(std::move(entry)), unlink_(std::move(unlink)) {}

    void cancel() override {
        if (entry_->cancelled.exchange(true)) return;
        unlink_(entry_.get());
    }

private:
    std::shared_ptr<TimerEntry> entry_;
    std::function<void(const TimerEntry*)> unlink_;
};

std::shared_ptr<TimerEntry> makeEntry(std::function<void()> fn, std::chrono::nanoseconds interval) {
    auto entry = std::make_shared<TimerEntry>();
    entry->fn = std::move(fn);
    entry->interval = interval;
    return entry;
}

// Queues the entry on a clock's state (anything with a mutex and a TimerQueue) and returns its handle.
template <typename State>
std::shared_ptr<Clock::Timer> addTimer(const std::shared_ptr<State>& state, Instant due, std::shared_ptr<TimerEntry> entry) {
    {
        std::lock_guard lock(state->mutex);
        state->timers.insert(due, entry);
    }
    std::weak_ptr<State> weak = state;
    return std::make_shared<TimerHandle>(std::move(entry), [weak](const TimerEntry* e) {
        if (auto alive = weak.lock()) {
            std::lock_guard lock(alive->mutex);
            alive->timers.remove(e);
        }
    });
}

void runCallback(const TimerEntry& entry) {
    if (entry.cancelled) return;
    try {
        entry.fn();
    } catch (...) {
        // A failing callback must not take the clock (or its thread) down with it.
    }
}

// The real clock. One thread, started on the first timer, runs every timer callback in due order.
class SystemClock : public Clock {
public:
    ~SystemClock() override {
        {
            std::lock_guard lock(state_->mutex);
            state_->stopping = true;
            state_->timers.clear();
        }
        state_->changed.notify_all();
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
            else thread_.join();
        }
    }

    Instant now() const override { return std::chrono::steady_clock::now(); }
    Date date() const override { return std::chrono::system_clock::now(); }

    bool sleepFor(Seconds duration, std::stop_token stop) override {
        auto deadline = std::chrono::steady_clock::now() + toNanoseconds(duration);
        std::mutex mutex;
        std::condition_variable_any cv;
        std::unique_lock lock(mutex);
        cv.wait_until(lock, stop, deadline, [] { return false; });
        return !stop.stop_requested();
    }

    std::shared_ptr<Timer> schedule(Seconds delay, std::function<void()> fn) override {
        return add(toNanoseconds(delay), makeEntry(std::move(fn), std::chrono::nanoseconds(0)));
    }

    std::shared_ptr<Timer> scheduleRepeating(Seconds interval, std::function<void()> fn) override {
        auto step = std::max(toNanoseconds(interval), minimumInterval);
        return add(step, makeEntry(std::move(fn), step));
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        TimerQueue timers;
        bool stopping = false;
    };

    std::shared_ptr<Timer> add(std::chrono::nanoseconds delay, std::shared_ptr<TimerEntry> entry) {
        {
            std::lock_guard lock(threadMutex_);
            if (!thread_.joinable()) thread_ = std::thread([state = state_] { run(*state); });
        }
        auto handle = addTimer(state_, now() + delay, std::move(entry));
        state_->changed.notify_all();
        return handle;
    }

    static void run(State& state) {
        std::unique_lock lock(state.mutex);
        while (!state.stopping) {
            auto due = state.timers.popDue(std::chrono::steady_clock::now());
            if (due) {
                auto entry = due->second;
                lock.unlock();
                runCallback(*entry);
                lock.lock();
                continue;
            }
            if (auto next = state.timers.nextDue()) state.changed.wait_until(lock, *next);
            else state.changed.wait(lock);
        }
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::mutex threadMutex_;
    std::thread thread_;
};

}  // namespace

std::shared_ptr<Clock> Clock::system() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

// ---- FakeClock ----

struct FakeClock::State {
    mutable std::mutex mutex;
    std::condition_variable_any moved;  // signalled whenever time moves or the clock goes away
    Instant now;
    Date date;
    TimerQueue timers;
    // Threads in sleepFor(). One whose wake-up time has come (or whose stop was requested) may not have run
    // yet to take itself out: counting it would let a test advance before that thread sleeps again.
    struct Sleeper {
        Instant wake;
        std::stop_token stop;
    };
    std::list<Sleeper> sleepers;
    bool destroyed = false;
};

FakeClock::FakeClock(Date start) : state_(std::make_shared<State>()) {
    // A monotonic origin far from zero, so code that treats a default Instant as "never" still works.
    state_->now = Instant{} + std::chrono::hours(1000);
    state_->date = start;
}

FakeClock::~FakeClock() {
    {
        std::lock_guard lock(state_->mutex);
        state_->destroyed = true;
        state_->timers.clear();
    }
    state_->moved.notify_all();
}

Clock::Instant FakeClock::now() const {
    std::lock_guard lock(state_->mutex);
    return state_->now;
}

Clock::Date FakeClock::date() const {
    std::lock_guard lock(state_->mutex);
    return state_->date;
}

bool FakeClock::sleepFor(Seconds duration, std::stop_token stop) {
    auto state = state_;  // keeps the state alive should the clock die while we sleep
    std::unique_lock lock(state->mutex);
    auto wake = state->now + toNanoseconds(duration);
    auto sleeper = state->sleepers.insert(state->sleepers.end(), State::Sleeper{wake, stop});
    bool woke = state->moved.wait(lock, stop, [&] { return state->now >= wake || state->destroyed; });
    state->sleepers.erase(sleeper);
    return woke && !state->destroyed;
}

std::shared_ptr<Clock::Timer> FakeClock::schedule(Seconds delay, std::function<void()> fn) {
    return addTimer(state_, now() + toNanoseconds(delay), makeEntry(std::move(fn), std::chrono::nanoseconds(0)));
}

std::shared_ptr<Clock::Timer> FakeClock::scheduleRepeating(Seconds interval, std::function<void()> fn) {
    auto step = std::max(toNanoseconds(interval), minimumInterval);
    return addTimer(state_, now() + step, makeEntry(std::move(fn), step));
}

void FakeClock::advance(Seconds by) {
    auto state = state_;
    std::unique_lock lock(state->mutex);
    const Instant target = state->now + toNanoseconds(by);
    // Callbacks run without the lock, so they may schedule, cancel, sleep-wake or even advance the clock.
    while (auto due = state->timers.popDue(target)) {
        if (due->first > state->now) {
            state->date += std::chrono::duration_cast<Date::duration>(due->first - state->now);
            state->now = due->first;
        }
        auto entry = due->second;
        lock.unlock();
        state->moved.notify_all();
        if (!entry->cancelled) entry->fn();  // a test's callback may throw: let the test see it
        lock.lock();
    }
    if (target > state->now) {
        state->date += std::chrono::duration_cast<Date::duration>(target - state->now);
        state->now = target;
    }
    lock.unlock();
    state->moved.notify_all();
}

void FakeClock::setDate(Date date) {
    std::lock_guard lock(state_->mutex);
    state_->date = date;
}

std::size_t FakeClock::sleeperCount() const {
    std::lock_guard lock(state_->mutex);
    if (state_->destroyed) return 0;
    return static_cast<std::size_t>(std::count_if(state_->sleepers.begin(), state_->sleepers.end(), [&](const auto& s) {
        return s.wake > state_->now && !s.stop.stop_requested();
    }));
}

std::size_t FakeClock::pendingTimerCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->timers.size();
}

}  // namespace platform
