/*
 * Builds English number words by cutting a value into groups of three digits. append_groups writes
 * every group above the last with its scale word and hands back the last group, which the callers
 * finish either plainly or with "and" after the hundreds. chunk_to_words reads one group.
 * plain_words and append_groups call each other to read a quintillion count that is too large for
 * one group.
 */
#include "tn/en/number_words.hpp"

#include <array>
#include <utility>

namespace textnorm::tn::en {

namespace {

// Words for 0 to 19, indexed by value. chunk_to_words also indexes this array by the hundreds
// count, which reaches 19 for groups up to 1999.
constexpr std::array<std::string_view, 20> kUnits = {
    "zero",    "one",     "two",       "three",    "four",     "five",    "six",
    "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen"};
// Indexed by the tens digit; entries 0 and 1 are never read, because values below 20 use kUnits.
constexpr std::array<std::string_view, 10> kTensByDigit = {"",      "",      "twenty",  "thirty", "forty",
                                                           "fifty", "sixty", "seventy", "eighty", "ninety"};

constexpr std::uint64_t kQuintillion = 1'000'000'000'000'000'000ULL;
// Largest first. Row 0 is handled apart by append_groups, whose loop starts at row 1.
constexpr std::array<std::pair<std::uint64_t, std::string_view>, 6> kScalesByValue = {{
    {kQuintillion, "quintillion"},
    {1'000'000'000'000'000ULL, "quadrillion"},
    {1'000'000'000'000ULL, "trillion"},
    {1'000'000'000ULL, "billion"},
    {1'000'000ULL, "million"},
    {1'000ULL, "thousand"},
}};

void append_word(std::string& out, std::string_view piece) {
    if (piece.empty()) return;
    if (!out.empty()) out += ' ';
    out += piece;
}

// Declared ahead because it and append_groups call each other.
std::string plain_words(uint128 value);

// Every group above the last: the quintillion count (read as a number of its own beyond 1999, where the group
// reader has no words) and the lower scales, whose counts stay below 1000. Returns the last group.
std::uint32_t append_groups(std::string& out, uint128 value) {
    uint128 count = value / kQuintillion;
    if (count != 0) {
        // The recursion stops: the largest 128-bit value has a quintillion count of about 3.4 ×
        // 10^20, and that count's own quintillion count is 340, below 2000.
        std::string countWords = count < 2000 ? chunk_to_words(static_cast<std::uint32_t>(count)) : plain_words(count);
        append_word(out, countWords + " quintillion");
    }
    // The remainder is below a quintillion, so it fits 64 bits and each lower scale's count stays
    // below 1000. Example: 1,234,567 appends "one million" and "two hundred thirty four thousand",
    // then returns 567.
    auto rest = static_cast<std::uint64_t>(value % kQuintillion);
    for (std::size_t row = 1; row < kScalesByValue.size(); ++row) {
        const auto& [scale, word] = kScalesByValue[row];
        if (rest < scale) continue;
        append_word(out, chunk_to_words(static_cast<std::uint32_t>(rest / scale)) + " " + std::string(word));
        rest %= scale;
    }
    return static_cast<std::uint32_t>(rest);
}

// The value in words without "and".
std::string plain_words(uint128 value) {
    if (value == 0) return "zero";
    std::string out;
    std::uint32_t last = append_groups(out, value);
    if (last != 0) append_word(out, chunk_to_words(last));
    return out;
}

}  // namespace

std::string_view digit_word(int digit) { return kUnits[static_cast<std::size_t>(digit)]; }

// group must stay below 2000, because group / 100 indexes the twenty entries of kUnits.
std::string chunk_to_words(std::uint32_t group) {
    std::string out;
    if (group >= 100) {
        append_word(out, kUnits[group / 100]);
        append_word(out, "hundred");
    }
    std::uint32_t rest = group % 100;
    if (rest < 20) {
        if (rest != 0) append_word(out, kUnits[rest]);
    } else {
        append_word(out, kTensByDigit[rest / 10]);
        if (rest % 10 != 0) append_word(out, kUnits[rest % 10]);
    }
    return out;
}

std::string number_to_words(std::int64_t value) {
    // The magnitude in unsigned arithmetic, so that the most negative value needs no negation.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string words = plain_words(magnitude);
    return value < 0 ? "minus " + words : words;
}

std::string number_to_words_and(uint128 value) {
    if (value == 0) return "zero";
    std::string out;
    std::uint32_t last = append_groups(out, value);
    // Only a last group with hundreds gets "and": 1234 gives "one thousand two hundred and thirty
    // four", while 1005 gives "one thousand five" and 300 gives "three hundred".
    if (last >= 100 && last % 100 != 0) {
        append_word(out, std::string(kUnits[last / 100]) + " hundred and " + chunk_to_words(last % 100));
    } else if (last >= 100) {
        append_word(out, std::string(kUnits[last / 100]) + " hundred");
    } else if (last != 0) {
        append_word(out, chunk_to_words(last));
    }
    return out;
}

std::string spell_digits(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c >= '0' && c <= '9') append_word(out, kUnits[static_cast<std::size_t>(c - '0')]);
    }
    return out;
}

}  // namespace textnorm::tn::en
