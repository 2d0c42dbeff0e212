#pragma once

#include "Quendel/Core/Support/ErrorDescription.hpp"

#include "Platform/Concurrency/MainQueue.hpp"
#include "Platform/Concurrency/Task.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quendel {

// What blocking work done off the main thread came to: its value or the error it threw, and whether it had
// been asked to stop by then.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool cancelled = false;
};

// The user-facing description of a caught error of any kind.
inline std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return describe(caught);
    } catch (...) {
        return {};
    }
}

// Hands fn to the main queue; it runs there only if the owner still exists by then.
template <typename Owner>
void postTo(std::weak_ptr<Owner> owner, std::function<void(Owner&)> fn) {
    platform::MainQueue::shared().post([owner = std::move(owner), fn = std::move(fn)] {
        if (auto strong = owner.lock()) fn(*strong);
    });
}

// Runs work(stop) on its own thread and hands the outcome to then(owner, outcome) on the main queue, if the owner
// still exists by then. The work must not touch the owner: it holds only what it was given.
template <typename Owner, typename Work, typename Then>
platform::Task runOffMain(std::weak_ptr<Owner> owner, Work work, Then then) {
    using Result = std::invoke_result_t<Work&, std::stop_token>;
    using Value = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
    return platform::Task::run([owner = std::move(owner), work = std::move(work),
                                then = std::move(then)](std::stop_token stop) mutable {
        auto outcome = std::make_shared<Outcome<Value>>();
        try {
            if constexpr (std::is_void_v<Result>) {
                work(stop);
                outcome->value.emplace();
            } else {
                outcome->value.emplace(work(stop));
            }
        } catch (...) {
            outcome->error = std::current_exception();
        }
        outcome->cancelled = stop.stop_requested();
        postTo<Owner>(owner, [then = std::move(then), outcome](Owner& strong) mutable {
            then(strong, std::move(*outcome));
        });
    });
}

}  // namespace quendel
