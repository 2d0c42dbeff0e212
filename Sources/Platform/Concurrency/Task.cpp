#include "Platform/Concurrency/Task.hpp"

#include "Platform/Log/Log.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace platform {

struct Task::State {
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
};

Task Task::run(std::function<void(std::stop_token)> work) {
    Task task;
    task.state_ = std::make_shared<State>();
    // The thread owns a share of the state and is detached, so dropping every handle neither joins nor cancels.
    std::jthread thread([state = task.state_, work = std::move(work)] {
        try {
            work(state->stop.get_token());
        } catch (const std::exception& error) {
            Logger("platform", "Task").error(std::string("A task ended with an error: ") + error.what());
        } catch (...) {
            Logger("platform", "Task").error("A task ended with an unknown error");
        }
        {
            std::lock_guard lock(state->mutex);
            state->finished = true;
        }
        state->ended.notify_all();
    });
    thread.detach();
    return task;
}

void Task::cancel() {
    if (state_) state_->stop.request_stop();
}

void Task::wait() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    state_->ended.wait(lock, [&] { return state_->finished; });
}

bool Task::isFinished() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->finished;
}

bool Task::isCancelled() const {
    return state_ && state_->stop.stop_requested();
}

}  // namespace platform
