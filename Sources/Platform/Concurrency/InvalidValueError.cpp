/*
 * Builds the "<field> must be <rule>, not <value>" messages, and the requireValue checks that
 * throw them with the value written by its type: floating point in shortest round-trip form,
 * integers in decimal, strings in quotes.
 */
#include "Platform/Concurrency/InvalidValueError.hpp"

#include <charconv>
#include <cmath>

namespace platform {

InvalidValueError InvalidValueError::field(std::string_view field, std::string_view rule, std::string_view value) {
    std::string message(field);
    // Field "rate", rule "positive" and value "-2" give "rate must be positive, not -2".
    message.append(" must be ").append(rule).append(", not ").append(value);
    return InvalidValueError(std::move(message));
}

namespace {

// The shortest text that reads back as the same value, in the value's own precision (0.15f as 0.15).
template <class Real>
std::string shortestText(Real value) {
    // NaN and infinities are written by hand, so the message reads nan, inf or -inf.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    // to_chars with no format or precision writes the shortest text that reads back as the same
    // Real.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace

void requireValue(bool valid, std::string_view field, std::string_view rule, double value) {
    if (!valid) throw InvalidValueError::field(field, rule, shortestText(value));
}

void requireValue(bool valid, std::string_view field, std::string_view rule, float value) {
    if (!valid) throw InvalidValueError::field(field, rule, shortestText(value));
}

void requireValue(bool valid, std::string_view field, std::string_view rule, std::int64_t value) {
    if (!valid) throw InvalidValueError::field(field, rule, std::to_string(value));
}

void requireValue(bool valid, std::string_view field, std::string_view rule, std::string_view value) {
    if (!valid) throw InvalidValueError::field(field, rule, "\"" + std::string(value) + "\"");
}

}  // namespace platform
