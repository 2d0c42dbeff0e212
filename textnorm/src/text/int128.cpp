/*
 * Converts between 128-bit integers and ASCII decimal text, and narrows 128-bit values to 64 bits.
 * Parsing builds the value digit by digit with the compiler's overflow-checking builtins, so an
 * overflow gives nullopt instead of wrapping. The 64-bit and 32-bit parsers strip a sign, reuse
 * parse_digits and then check the range of the result.
 */
#include "text/int128.hpp"

#include <algorithm>
#include <limits>

namespace textnorm {

std::string to_string(int128 value) {
    // The magnitude in unsigned arithmetic, so that the most negative value needs no negation.
    uint128 magnitude = value < 0 ? uint128(0) - static_cast<uint128>(value) : static_cast<uint128>(value);
    // Digits come out least significant first and are reversed at the end, and the do-while writes
    // "0" for zero. For -120 the string grows to "021", then "021-", and reverses to "-120".
    std::string digits;
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits.push_back('-');
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::optional<int128> parse_digits(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    int128 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        // Each step computes value * 10 + digit and stops as soon as either operation leaves the
        // type's range.
        if (__builtin_mul_overflow(value, 10, &value)) return std::nullopt;
        if (__builtin_add_overflow(value, c - '0', &value)) return std::nullopt;
    }
    return value;
}

std::optional<uint128> parse_unsigned_digits(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    uint128 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        if (__builtin_mul_overflow(value, 10u, &value)) return std::nullopt;
        if (__builtin_add_overflow(value, static_cast<unsigned>(c - '0'), &value)) return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> parse_signed_64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    auto magnitude = parse_digits(text);
    if (!magnitude) return std::nullopt;
    // The magnitude is at most the int128 maximum, so negating it cannot overflow.
    // "-9223372036854775808" gives 2^63, which negated fits int64 exactly. A lone sign leaves
    // empty text, which parse_digits rejects.
    return narrow_to_64(negative ? -*magnitude : *magnitude);
}

std::optional<std::uint32_t> parse_unsigned_32(std::string_view text) {
    // Only '+' is stripped, so a '-' reaches parse_digits as a non-digit and is rejected.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    auto value = parse_digits(text);
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::optional<std::int64_t> narrow_to_64(int128 value) {
    if (value < std::numeric_limits<std::int64_t>::min() || value > std::numeric_limits<std::int64_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> narrow_to_64(const std::optional<int128>& value) {
    if (!value) return std::nullopt;
    return narrow_to_64(*value);
}

}  // namespace textnorm
