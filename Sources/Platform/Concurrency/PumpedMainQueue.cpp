#include "Platform/Concurrency/PumpedMainQueue.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

struct PumpedMainQueue::State {
    mutable std::mutex mutex;
    std::condition_variable posted;
    std::deque<std::function<void()>> ready;
    std::map<std::uint64_t, std::shared_ptr<Clock::Timer>> delayed;  // after() jobs not yet due
    std::uint64_t nextDelayed = 0;
    std::shared_ptr<Clock> clock;
    std::thread::id owner;

    void enqueue(std::function<void()> fn) {
        {
            std::lock_guard lock(mutex);
            ready.push_back(std::move(fn));
        }
        posted.notify_all();
    }
};

PumpedMainQueue::PumpedMainQueue(std::shared_ptr<Clock> clock) : state_(std::make_shared<State>()) {
    state_->clock = clock ? std::move(clock) : Clock::system();
    state_->owner = std::this_thread::get_id();
}

PumpedMainQueue::~PumpedMainQueue() {
    std::map<std::uint64_t, std::shared_ptr<Clock::Timer>> delayed;
    {
        std::lock_guard lock(state_->mutex);
        delayed.swap(state_->delayed);
    }
    for (auto& [id, timer] : delayed) {
        if (timer) timer->cancel();
    }
}

void PumpedMainQueue::post(std::function<void()> fn) {
    state_->enqueue(std::move(fn));
}

void PumpedMainQueue::after(double seconds, std::function<void()> fn) {
    std::unique_lock lock(state_->mutex);
    const auto id = state_->nextDelayed++;
    state_->delayed.emplace(id, nullptr);  // counted as pending from now on
    lock.unlock();
    // The timer only moves the job to the ready list; it runs when the owner pumps.
    std::weak_ptr<State> weak = state_;
    auto timer = state_->clock->schedule(Clock::Seconds(seconds), [weak, id, fn = std::move(fn)]() mutable {
        auto state = weak.lock();
        if (!state) return;
        {
            std::lock_guard guard(state->mutex);
            state->delayed.erase(id);
        }
        state->enqueue(std::move(fn));
    });
    lock.lock();
    // On a real clock the timer may already have fired and removed its entry; then there is nothing to keep.
    if (auto it = state_->delayed.find(id); it != state_->delayed.end()) it->second = std::move(timer);
}

bool PumpedMainQueue::isCurrent() const {
    return std::this_thread::get_id() == state_->owner;
}

std::size_t PumpedMainQueue::pump() {
    std::size_t count = 0;
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->ready.empty()) return count;
            job = std::move(state_->ready.front());
            state_->ready.pop_front();
        }
        job();
        ++count;
    }
}

bool PumpedMainQueue::pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pump();
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Wake on the next post, or shortly anyway: the condition may change without anything being posted.
        std::unique_lock lock(state_->mutex);
        state_->posted.wait_for(lock, std::chrono::milliseconds(5), [&] { return !state_->ready.empty(); });
    }
}

std::size_t PumpedMainQueue::pendingCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->ready.size() + state_->delayed.size();
}

}  // namespace platform
