#pragma once

#include <mutex>
#include <utility>

namespace platform {

// A value guarded by its own mutex; every access goes through a lock held only for the call.
template <typename T>
class Protected {
public:
    Protected() = default;
    explicit Protected(T value) : value_(std::move(value)) {}

    Protected(const Protected&) = delete;
    Protected& operator=(const Protected&) = delete;

    // Runs fn with exclusive access and returns what it returns.
    template <typename Fn>
    decltype(auto) withLock(Fn&& fn) {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(value_);
    }
    template <typename Fn>
    decltype(auto) withLock(Fn&& fn) const {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(value_);
    }

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace platform
