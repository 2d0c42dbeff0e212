#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace textnorm {

// Number readers work in signed 128 bits ("sextillion" does not fit 64). A GNU extension type: the declaration
// marks it so, which keeps -Wpedantic quiet.
__extension__ typedef __int128 int128;

// Decimal digits of the value, with a leading "-" when it is negative.
std::string to_string(int128 value);

// A run of ASCII decimal digits as a value; leading zeros vanish; an empty run, any other character or a value
// beyond the signed 128-bit range gives nothing.
std::optional<int128> parse_digits(std::string_view digits);

// The value when it fits a signed 64-bit integer. Readers that work in 64 bits decline larger values instead of
// keeping their low bits.
std::optional<std::int64_t> narrow_to_64(int128 value);
std::optional<std::int64_t> narrow_to_64(const std::optional<int128>& value);

}  // namespace textnorm
