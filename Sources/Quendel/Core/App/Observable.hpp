#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace quendel {

// A published value of the application model: views read it and subscribe to hear of every assignment (also of
// an equal value, as the model publishes every assignment). Main thread only, like the model itself; an
// observer may subscribe or unsubscribe others while it is being notified.
template <typename T>
class Observable {
public:
    using Observer = std::function<void(const T&)>;
    using Token = std::uint64_t;

    Observable() = default;
    explicit Observable(T initial) : value_(std::move(initial)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& get() const { return value_; }
    const T& operator()() const { return value_; }

    void set(T value) {
        value_ = std::move(value);
        notify();
    }
    // Changes the value in place, then notifies once.
    template <typename Fn>
    void modify(Fn&& change) {
        std::forward<Fn>(change)(value_);
        notify();
    }

    Token subscribe(Observer observer) const {
        const Token token = next_++;
        observers_.emplace(token, std::move(observer));
        return token;
    }
    void unsubscribe(Token token) const { observers_.erase(token); }

private:
    void notify() {
        // A copy: observers may change the subscriptions while they run.
        const auto observers = observers_;
        for (const auto& [token, observer] : observers) {
            if (observers_.count(token) != 0) observer(value_);
        }
    }

    T value_{};
    mutable std::map<Token, Observer> observers_;
    mutable Token next_ = 1;
};

}  // namespace quendel
