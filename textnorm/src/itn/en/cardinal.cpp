#include "itn/en/cardinal.hpp"

#include <algorithm>
#include <unordered_map>

#include "text/text.hpp"

namespace textnorm::itn::en::cardinal {

namespace {

using NumberTable = std::unordered_map<std::string_view, int128>;

const NumberTable& ONES() {
    static const NumberTable table = {
        {"zero", 0},     {"one", 1},        {"two", 2},       {"three", 3},     {"four", 4},
        {"five", 5},     {"six", 6},        {"seven", 7},     {"eight", 8},     {"nine", 9},
        {"ten", 10},     {"eleven", 11},    {"twelve", 12},   {"thirteen", 13}, {"fourteen", 14},
        {"fifteen", 15}, {"sixteen", 16},   {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19},
    };
    return table;
}

const NumberTable& TENS() {
    static const NumberTable table = {
        {"twenty", 20}, {"thirty", 30},  {"forty", 40},  {"fifty", 50},
        {"sixty", 60},  {"seventy", 70}, {"eighty", 80}, {"ninety", 90},
    };
    return table;
}

constexpr int128 pow10(int exponent) {
    int128 value = 1;
    for (int i = 0; i < exponent; ++i) value *= 10;
    return value;
}

const NumberTable& SCALES() {
    static const NumberTable table = {
        {"hundred", 100},           {"thousand", 1000},          {"million", pow10(6)},
        {"billion", pow10(9)},      {"trillion", pow10(12)},     {"quadrillion", pow10(15)},
        {"quintillion", pow10(18)}, {"sextillion", pow10(21)},   {"lakh", 100000},
        {"crore", pow10(7)},
    };
    return table;
}

std::optional<int128> lookup_value(const NumberTable& table, std::string_view word) {
    auto it = table.find(word);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

// Lower-cased words. The strings live in `storage`.
std::vector<std::string_view> word_list(std::string_view text, std::string& storage) {
    storage = to_lower(text);
    return split_white_space(storage);
}

bool all_single_digits(const std::vector<std::string_view>& words) {
    return std::all_of(words.begin(), words.end(), [](std::string_view w) { return single_digit_char(w).has_value(); });
}

std::string digits_of(const std::vector<std::string_view>& words) {
    std::string digits;
    for (auto w : words) digits += *single_digit_char(w);
    return digits;
}

std::optional<int128> digits_side_by_side(const std::vector<std::string_view>& words) {
    return parse_digits(digits_of(words));
}

bool has_scale_word(const std::vector<std::string_view>& words) {
    return std::any_of(words.begin(), words.end(), [](std::string_view w) { return SCALES().contains(w); });
}

bool is_hundred_or_scale(std::string_view word) { return SCALES().contains(word); }

bool is_below_hundred_word(std::string_view word) {
    auto small = lookup_value(ONES(), word);
    return (small && *small >= 1) || TENS().contains(word);
}

// What the previous word of a number was: it decides which words may follow.
enum class Previous { nothing, article, unit, teen, tens, tensAndUnit, hundred, scale, conjunction };

// English number words as they are spoken: groups of at most "nine hundred ninety nine" under scales that fall
// from left to right ("one million two hundred thousand"), an optional "and" after "hundred" or a scale ("one
// hundred and five"), "a" only in front of "hundred" or a scale ("a thousand"), and a count of hundreds up to 99
// only in the first group ("fifteen hundred", "twenty five hundred"). Words that merely follow each other
// ("twenty twenty", "one twenty") are no number, and neither is a leading or trailing "and" or "a", so no word
// around a number is taken into it. An overflow of the 128-bit range gives no value.
std::optional<int128> accumulate(const std::vector<std::string_view>& words) {
    if (words.empty()) return std::nullopt;
    if (words.size() == 1 && words[0] == "zero") return 0;
    int128 total = 0;
    int128 group = 0;
    int128 lastScale = 0;  // 0 until a scale of a thousand or more was read
    Previous previous = Previous::nothing;
    bool closing = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string_view word = words[i];
        bool hasNext = i + 1 < words.size();
        if (word == "a") {
            if (previous != Previous::nothing || !hasNext || !is_hundred_or_scale(words[i + 1])) return std::nullopt;
            previous = Previous::article;
        } else if (word == "and") {
            if (previous != Previous::hundred && previous != Previous::scale) return std::nullopt;
            if (!hasNext || !is_below_hundred_word(words[i + 1])) return std::nullopt;
            // After a scale, "and" brings the last part below a hundred ("two thousand and five"): nothing larger
            // follows it ("two thousand and one hundred" is two numbers).
            closing = previous == Previous::scale;
            previous = Previous::conjunction;
        } else if (auto small = lookup_value(ONES(), word)) {
            bool startsGroup = previous == Previous::nothing || previous == Previous::hundred ||
                               previous == Previous::scale || previous == Previous::conjunction;
            if (*small == 0) return std::nullopt;
            if (*small < 10 && previous == Previous::tens) {
                previous = Previous::tensAndUnit;
            } else if (startsGroup) {
                previous = *small < 10 ? Previous::unit : Previous::teen;
            } else {
                return std::nullopt;
            }
            group += *small;
        } else if (auto tens = lookup_value(TENS(), word)) {
            if (previous != Previous::nothing && previous != Previous::hundred && previous != Previous::scale &&
                previous != Previous::conjunction) {
                return std::nullopt;
            }
            group += *tens;
            previous = Previous::tens;
        } else if (word == "hundred") {
            // One count of hundreds a group: "a hundred and one hundred" is two numbers.
            if (closing || group >= 100) return std::nullopt;
            bool countOfOne =
                previous == Previous::nothing || previous == Previous::article || previous == Previous::unit;
            bool countOfMany = (previous == Previous::teen || previous == Previous::tens ||
                                previous == Previous::tensAndUnit) && lastScale == 0;
            if (!countOfOne && !countOfMany) return std::nullopt;
            group = std::max<int128>(group, 1) * 100;
            previous = Previous::hundred;
        } else if (auto scale = lookup_value(SCALES(), word)) {
            if (closing || previous == Previous::conjunction || previous == Previous::scale) return std::nullopt;
            if (lastScale != 0 && *scale >= lastScale) return std::nullopt;
            int128 part = 0;
            if (__builtin_mul_overflow(*scale, std::max<int128>(group, 1), &part)) return std::nullopt;
            if (__builtin_add_overflow(total, part, &total)) return std::nullopt;
            group = 0;
            lastScale = *scale;
            previous = Previous::scale;
        } else {
            return std::nullopt;
        }
    }
    if (previous == Previous::article || previous == Previous::conjunction) return std::nullopt;
    int128 result = 0;
    if (__builtin_add_overflow(total, group, &result)) return std::nullopt;
    return result;
}

}  // namespace

std::optional<char> single_digit_char(std::string_view word) {
    if (word == "o" || word == "oh" || word == "zero") return '0';
    static constexpr std::string_view kDigits[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
    for (int i = 0; i < 9; ++i) {
        if (word == kDigits[i]) return static_cast<char>('1' + i);
    }
    return std::nullopt;
}

std::optional<int128> grammatical_words_to_number(const std::vector<std::string_view>& words) {
    // Year-style forms: "fifteen hundred", "nineteen hundred eighty four".
    if (words.size() >= 2 && words[1] == "hundred") {
        auto teen = lookup_value(ONES(), words[0]);
        bool isTeen = teen && *teen >= 11 && *teen <= 19;
        auto tens = lookup_value(TENS(), words[0]);
        if (words.size() == 2) {
            if (isTeen) return *teen * 100;
            if (tens) return *tens * 100;
        } else if (isTeen || tens) {
            std::vector<std::string_view> remainder(words.begin() + 2, words.end());
            // A remainder with a scale of its own ("fifteen hundred thousand") multiplies as a whole number would.
            bool remainderHasScale = std::any_of(remainder.begin(), remainder.end(), [](std::string_view w) {
                auto scale = lookup_value(SCALES(), w);
                return scale && *scale >= 1000;
            });
            // "nineteen hundred oh five": what follows the hundreds is a year's last two digits.
            if (!remainderHasScale) {
                auto r = words_to_number(join(remainder));
                if (r && *r >= 0 && *r < 100) return (isTeen ? *teen : *tens) * 100 + *r;
            }
        }
    }
    return accumulate(words);
}

std::optional<int128> words_to_number(std::string_view text) {
    std::string storage;
    auto words = word_list(text, storage);
    if (words.empty()) return std::nullopt;
    if (words.size() == 1) return grammatical_words_to_number(words);
    if (all_single_digits(words)) return digits_side_by_side(words);
    return grammatical_words_to_number(words);
}

std::optional<int128> words_to_number_aviation(std::string_view text) {
    std::string storage;
    auto words = word_list(text, storage);
    if (words.empty()) return std::nullopt;
    if (words.size() >= 2 && all_single_digits(words)) return digits_side_by_side(words);
    if (has_scale_word(words)) return grammatical_words_to_number(words);
    std::vector<int128> groups;
    for (std::size_t i = 0; i < words.size();) {
        auto tens = lookup_value(TENS(), words[i]);
        if (tens) {
            if (i + 1 < words.size()) {
                auto unit = lookup_value(ONES(), words[i + 1]);
                if (unit && *unit >= 1 && *unit <= 9) {
                    groups.push_back(*tens + *unit);
                    i += 2;
                    continue;
                }
            }
            groups.push_back(*tens);
            ++i;
        } else if (auto small = lookup_value(ONES(), words[i])) {
            groups.push_back(*small);
            ++i;
        } else {
            return grammatical_words_to_number(words);
        }
    }
    if (groups.size() < 2) return grammatical_words_to_number(words);
    std::string digits;
    for (int128 g : groups) digits += to_string(g);
    return parse_digits(digits);
}

std::optional<std::string> parse_with_reading(std::string_view text, Reader reader) {
    std::string_view trimmed = trim(text);
    std::string lowered = to_lower(trimmed);
    if (lowered == "zero") return std::string(trimmed);
    // Only "T" lower-cases to the "t" of "twelve", so that is the one capital to look for.
    if (lowered == "twelve" && trimmed.starts_with('T')) return std::string(trimmed);
    bool negative = false;
    std::string_view rest = lowered;
    if (rest.starts_with("minus ")) {
        negative = true;
        rest.remove_prefix(6);
    } else if (rest.starts_with("negative ")) {
        negative = true;
        rest.remove_prefix(9);
    }
    // Most texts are no number; that is seen from their first word alone.
    std::string_view head = first_word(rest);
    if (head != "a" && !single_digit_char(head) && !ONES().contains(head) && !TENS().contains(head) &&
        !SCALES().contains(head)) {
        return std::nullopt;
    }
    auto value = reader(rest);
    if (!value) return std::nullopt;
    // Digits spoken one by one are written as spoken: "zero zero seven" is 007, not 7.
    std::string storage;
    auto words = word_list(rest, storage);
    std::string written = words.size() >= 2 && all_single_digits(words) ? digits_of(words) : to_string(*value);
    return negative ? "-" + written : written;
}

std::optional<long long> words_to_int64(std::string_view text) { return narrow_to_64(words_to_number(text)); }

bool has_large_scale(std::string_view text) {
    std::string storage;
    auto words = word_list(text, storage);
    return std::any_of(words.begin(), words.end(), [](std::string_view w) {
        auto scale = lookup_value(SCALES(), w);
        return scale && *scale >= 1000;
    });
}

}  // namespace textnorm::itn::en::cardinal
