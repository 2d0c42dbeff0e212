#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dorive {

// Rewrites the Arabic numbers of Mandarin text as Hanzi the pinyin dictionaries can read: dates, clock
// times, currency amounts, percentages, fractions, decimals and integers, by a fixed list of rules applied
// one after the other. Pure functions; nothing throws.
class MandarinNumberNormalizer {
public:
    MandarinNumberNormalizer() = delete;

    static std::string normalize(std::string_view text);
    // 2024 -> 二千零二十四, -5 -> 负五; from 10^16 on (in magnitude) the digits are read one by one.
    static std::string cardinal(std::int64_t value);
    // "3.50" -> 三点五, "2.0" -> 二.
    static std::string decimal(std::string_view text);
    // Digit by digit: every digit (of any script) as its Hanzi, "-" as 负, "." as 点, anything else dropped.
    static std::string digitString(std::string_view text);
};

}  // namespace dorive
