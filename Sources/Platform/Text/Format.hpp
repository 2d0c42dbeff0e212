#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace platform {

// One argument of format(): a signed or unsigned integer, a floating-point number or a text. A float is kept
// as a float so that %@ prints its own shortest form ("0.1", not the digits of the widened double).
class FormatArg {
public:
    using Value = std::variant<std::int64_t, std::uint64_t, double, std::string, float>;

    template <typename T>
        requires(std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, bool>)
    FormatArg(T v) : value_(static_cast<std::int64_t>(v)) {}
    template <typename T>
        requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
    FormatArg(T v) : value_(static_cast<std::uint64_t>(v)) {}
    FormatArg(bool v) : value_(static_cast<std::int64_t>(v)) {}
    FormatArg(double v) : value_(v) {}
    FormatArg(float v) : value_(v) {}
    FormatArg(std::string v) : value_(std::move(v)) {}
    FormatArg(std::string_view v) : value_(std::string(v)) {}
    FormatArg(const char* v) : value_(std::string(v ? v : "(null)")) {}

    const Value& value() const { return value_; }

private:
    Value value_;
};

// The printf-style formatter of the whole project: %@ %d %i %u %x %X %o %f %F %e %E %g %G %s %%, with the
// length modifiers (l, ll, h, q, z, ...), flags, widths and precisions printf allows, and positional %N$ forms.
// %@ prints text as it is and numbers in their shortest decimal form ("42", "1.5", "2.0"); %s takes text only;
// the number conversions take any number (an integer conversion truncates a floating-point one).
// Never crashes: a directive it cannot serve (unknown conversion, missing argument, text for a number, '*'
// widths) is copied to the output as written, and nothing is read past the arguments. Invalid UTF-8 in the
// format or in text arguments is replaced by U+FFFD.
std::string formatArgs(std::string_view format, const std::vector<FormatArg>& args);

template <typename... Args>
std::string format(std::string_view fmt, Args&&... args) {
    return formatArgs(fmt, std::vector<FormatArg>{FormatArg(std::forward<Args>(args))...});
}

}  // namespace platform
