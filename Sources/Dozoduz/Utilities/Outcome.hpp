#pragma once

#include <exception>
#include <utility>
#include <variant>

namespace dozoduz {

// Either a value or the error that producing it raised.
template <typename T>
class Outcome {
public:
    static Outcome success(T value) { return Outcome(std::move(value)); }
    static Outcome failure(std::exception_ptr error) { return Outcome(std::move(error)); }
    // The value of calling `body`, or the error it threw.
    template <typename Body>
    static Outcome capturing(Body&& body) {
        try {
            return success(std::forward<Body>(body)());
        } catch (...) {
            return failure(std::current_exception());
        }
    }

    bool isSuccess() const { return value_.index() == 0; }
    // The value; a failure rethrows its error.
    const T& get() const {
        if (!isSuccess()) std::rethrow_exception(std::get<1>(value_));
        return std::get<0>(value_);
    }
    std::exception_ptr error() const { return isSuccess() ? nullptr : std::get<1>(value_); }

private:
    explicit Outcome(T value) : value_(std::in_place_index<0>, std::move(value)) {}
    explicit Outcome(std::exception_ptr error) : value_(std::in_place_index<1>, std::move(error)) {}
    std::variant<T, std::exception_ptr> value_;
};

}  // namespace dozoduz
