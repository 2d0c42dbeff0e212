#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace dadodizuroz {

namespace ConcurrencyUtilities {
// The processors currently active for the process.
int activeProcessorCount();
}  // namespace ConcurrencyUtilities

// A plain, non-recursive lock object shared by reference.
class UnfairLock {
public:
    UnfairLock() = default;
    UnfairLock(const UnfairLock&) = delete;
    UnfairLock& operator=(const UnfairLock&) = delete;

    // Runs the body under the lock; the lock is released also when the body throws.
    template <typename Body>
    decltype(auto) withLock(Body&& body) {
        std::lock_guard guard(lock_);
        return std::forward<Body>(body)();
    }

private:
    std::mutex lock_;
};

// A value guarded by a lock that copies of the wrapper share. A single read or write is atomic; modify() is
// a locked read, an unlocked change and a locked write, so concurrent modifications may overwrite each other.
// Serialises exactly as the bare value does.
template <typename Value>
class PropertyLock {
public:
    explicit PropertyLock(Value wrappedValue = Value{})
        : lock_(std::make_shared<UnfairLock>()), value_(std::make_shared<Value>(std::move(wrappedValue))) {}

    Value wrappedValue() const {
        return lock_->withLock([&] { return *value_; });
    }
    void setWrappedValue(Value value) {
        lock_->withLock([&] { std::swap(*value_, value); });
    }
    template <typename Change>
    void modify(Change&& change) {
        Value copy = wrappedValue();
        std::forward<Change>(change)(copy);
        setWrappedValue(std::move(copy));
    }

    friend void to_json(nlohmann::json& json, const PropertyLock& property) {
        property.lock_->withLock([&] { json = *property.value_; });
    }
    friend void from_json(const nlohmann::json& json, PropertyLock& property) {
        property = PropertyLock(json.get<Value>());
    }

private:
    std::shared_ptr<UnfairLock> lock_;
    std::shared_ptr<Value> value_;
};

// A value living inside its lock's allocation; copies of the wrapper share it.
template <typename Value>
class Protected {
public:
    Protected() : state_(std::make_shared<State>()) {}
    explicit Protected(Value wrappedValue) : state_(std::make_shared<State>()) {
        state_->value = std::move(wrappedValue);
    }

    Value wrappedValue() const {
        std::lock_guard guard(state_->mutex);
        return state_->value;
    }
    void setWrappedValue(Value value) {
        std::lock_guard guard(state_->mutex);
        std::swap(state_->value, value);
    }
    template <typename Change>
    void modify(Change&& change) {
        Value copy = wrappedValue();
        std::forward<Change>(change)(copy);
        setWrappedValue(std::move(copy));
    }

private:
    struct State {
        std::mutex mutex;
        Value value{};
    };
    std::shared_ptr<State> state_;
};

// A weak reference that may be handed to other threads; it never keeps the object alive.
template <typename Object>
class WeakSendableWrapper {
public:
    explicit WeakSendableWrapper(const std::shared_ptr<Object>& object = nullptr) : value_(object) {}
    std::shared_ptr<Object> value() const {
        std::lock_guard guard(mutex_);
        return value_.lock();
    }
    void setValue(const std::shared_ptr<Object>& object) {
        std::lock_guard guard(mutex_);
        value_ = object;
    }

private:
    mutable std::mutex mutex_;
    std::weak_ptr<Object> value_;
};

// Per-run "stop early" flags of the text decoder, keyed by the run's 128-bit identifier.
class EarlyStopActor {
public:
    using Identifier = std::array<std::uint8_t, 16>;

    void set(bool value, const Identifier& forId);
    bool get(const Identifier& forId) const;
    std::optional<bool> remove(const Identifier& forId);

private:
    mutable std::mutex mutex_;
    std::map<Identifier, bool> shouldStop_;
};

}  // namespace dadodizuroz
