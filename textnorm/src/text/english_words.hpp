/*
 * Fixed lower-case English word lists in ascending order, so a word's position gives its value:
 * January is index 0.
 */
#pragma once

#include <array>
#include <string_view>

// English word lists that readers of both directions match against, lower case.
namespace textnorm::english {

inline constexpr std::array<std::string_view, 12> kMonthNames = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};

// Index i is the word for 10 + i, from ten to nineteen.
inline constexpr std::array<std::string_view, 10> kTeenWords = {
    "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};

// Index i is the word for 20 + 10 × i, from twenty to ninety.
inline constexpr std::array<std::string_view, 8> kTensWords = {"twenty", "thirty",  "forty",  "fifty",
                                                               "sixty",  "seventy", "eighty", "ninety"};

}  // namespace textnorm::english
