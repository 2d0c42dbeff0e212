#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// A value from outside (a caller's argument, a setting, a field of a model's configuration or of a file) that
// lies outside what the code accepts. Thrown where the value enters, so that a bad value fails with a text that
// names it instead of a division by zero or a huge allocation further on.
class InvalidValueError : public LocalizedError {
public:
    explicit InvalidValueError(std::string message) : LocalizedError(std::move(message)) {}

    // "<field> must be <rule>, not <value>".
    static InvalidValueError field(std::string_view field, std::string_view rule, std::string_view value);
};

// The checks configuration types make in validate(): nothing when `valid`, else InvalidValueError::field with
// the value written out (shortest form for floating point; nan and inf as such).
void requireValue(bool valid, std::string_view field, std::string_view rule, double value);
void requireValue(bool valid, std::string_view field, std::string_view rule, float value);
void requireValue(bool valid, std::string_view field, std::string_view rule, std::int64_t value);
void requireValue(bool valid, std::string_view field, std::string_view rule, std::string_view value);
inline void requireValue(bool valid, std::string_view field, std::string_view rule, int value) {
    requireValue(valid, field, rule, static_cast<std::int64_t>(value));
}
inline void requireValue(bool valid, std::string_view field, std::string_view rule, const char* value) {
    requireValue(valid, field, rule, std::string_view(value));
}

}  // namespace platform
