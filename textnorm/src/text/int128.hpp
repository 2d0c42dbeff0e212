#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace textnorm {

// Number readers work in signed 128 bits ("sextillion" does not fit 64). A GNU extension type: the declaration
// marks it so, which keeps -Wpedantic quiet.
__extension__ typedef __int128 int128;
__extension__ typedef unsigned __int128 uint128;

// Decimal digits of the value, with a leading "-" when it is negative.
std::string to_string(int128 value);

// A run of ASCII decimal digits as a value; leading zeros vanish; an empty run, any other character or a value
// beyond the signed 128-bit range gives nothing.
std::optional<int128> parse_digits(std::string_view digits);
// The same into the unsigned 128-bit range.
std::optional<uint128> parse_unsigned_digits(std::string_view digits);

// Decimal text as the written-to-spoken taggers read it: an optional sign ("+" or "-"; "+" only for the unsigned
// form) and one or more ASCII digits, nothing else; a value out of range gives nothing.
std::optional<std::int64_t> parse_signed_64(std::string_view text);
std::optional<std::uint32_t> parse_unsigned_32(std::string_view text);

// The value when it fits a signed 64-bit integer. Readers that work in 64 bits decline larger values instead of
// keeping their low bits.
std::optional<std::int64_t> narrow_to_64(int128 value);
std::optional<std::int64_t> narrow_to_64(const std::optional<int128>& value);

}  // namespace textnorm
