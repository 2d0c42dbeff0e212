#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>

namespace platform {

// A blocking, closable queue between threads (the stand-in for an async stream).
template <typename T>
class Channel {
public:
    // Returns false when the channel is closed (the value is dropped).
    bool send(T value) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            items_.push_back(std::move(value));
        }
        ready_.notify_one();
        return true;
    }

    // Blocks until a value arrives; nullopt once the channel is closed and empty, or when stop is requested.
    // A channel that failed throws its error once it is empty (on every later receive too).
    std::optional<T> receive(std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        std::stop_callback wake(stop, [this] { ready_.notify_all(); });
        ready_.wait(lock, [&] { return !items_.empty() || closed_ || stop.stop_requested(); });
        return popLocked();
    }

    template <typename Rep, typename Period>
    std::optional<T> receiveFor(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, timeout, [&] { return !items_.empty() || closed_; });
        return popLocked();
    }

    std::optional<T> tryReceive() {
        std::lock_guard lock(mutex_);
        return popLocked();
    }

    // Closes the channel with an error (the stand-in for a throwing stream's failure): values already sent
    // can still be received, after them every receive throws the error. Nothing happens on a closed channel.
    void fail(std::exception_ptr error) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            closed_ = true;
            error_ = std::move(error);
        }
        ready_.notify_all();
    }

    // Wakes every receiver; values already sent can still be received.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    bool isClosed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    std::optional<T> popLocked() {
        if (items_.empty()) {
            if (closed_ && error_) std::rethrow_exception(error_);
            return std::nullopt;
        }
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
    bool closed_ = false;
    std::exception_ptr error_;
};

}  // namespace platform
