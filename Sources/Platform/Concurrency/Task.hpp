#pragma once

#include <functional>
#include <memory>
#include <stop_token>

namespace platform {

// The urgency a caller asks of a task. Every task here runs on a thread of normal priority; the value is kept
// so that callers say what they mean.
enum class TaskPriority { background, utility, low, medium, high, userInitiated };

// Work started on its own thread, cancellable through a stop token (the stand-in for a detached task).
// Dropping the handle neither cancels nor waits: the work runs to its end.
class Task {
public:
    Task() = default;

    // Starts work(stop) on a new thread.
    static Task run(std::function<void(std::stop_token)> work);

    void cancel();          // requests stop; the work sees it at its next check
    void wait();            // blocks until the work has ended (no-op for an empty handle)
    bool isFinished() const;
    bool isCancelled() const;
    explicit operator bool() const { return static_cast<bool>(state_); }

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform
