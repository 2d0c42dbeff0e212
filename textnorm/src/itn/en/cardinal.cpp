#include "itn/en/cardinal.hpp"

#include <algorithm>
#include <unordered_map>

#include "text.hpp"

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

// Lower-cased words without "a" and "and". The strings live in `storage`.
std::vector<std::string_view> word_list(std::string_view text, std::string& storage) {
    storage = to_lower(text);
    std::vector<std::string_view> words = split_white_space(storage);
    std::erase_if(words, [](std::string_view w) { return w == "a" || w == "and"; });
    return words;
}

bool all_single_digits(const std::vector<std::string_view>& words) {
    return std::all_of(words.begin(), words.end(), [](std::string_view w) { return single_digit_char(w).has_value(); });
}

std::optional<int128> digits_side_by_side(const std::vector<std::string_view>& words) {
    std::string digits;
    for (auto w : words) digits += *single_digit_char(w);
    return parse_digits(digits);
}

bool has_scale_word(const std::vector<std::string_view>& words) {
    return std::any_of(words.begin(), words.end(), [](std::string_view w) { return SCALES().contains(w); });
}

// General accumulation: ones and tens add to the current group, "hundred" multiplies it, larger scales move it
// into the total. An overflow of the 128-bit range gives no value.
std::optional<int128> accumulate(const std::vector<std::string_view>& words) {
    if (words.empty()) return std::nullopt;
    int128 total = 0;
    int128 current = 0;
    for (auto word : words) {
        if (auto small = lookup_value(ONES(), word)) {
            if (__builtin_add_overflow(current, *small, &current)) return std::nullopt;
        } else if (auto tens = lookup_value(TENS(), word)) {
            if (__builtin_add_overflow(current, *tens, &current)) return std::nullopt;
        } else if (word == "hundred") {
            if (__builtin_mul_overflow(std::max<int128>(current, 1), 100, &current)) return std::nullopt;
        } else if (auto scale = lookup_value(SCALES(), word)) {
            int128 part = 0;
            if (__builtin_mul_overflow(*scale, std::max<int128>(current, 1), &part)) return std::nullopt;
            if (__builtin_add_overflow(total, part, &total)) return std::nullopt;
            current = 0;
        } else {
            return std::nullopt;
        }
    }
    int128 result = 0;
    if (__builtin_add_overflow(total, current, &result)) return std::nullopt;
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
            if (!remainderHasScale) {
                if (auto r = words_to_number(join(remainder))) {
                    int128 result = 0;
                    if (!__builtin_add_overflow((isTeen ? *teen : *tens) * 100, *r, &result)) return result;
                    return std::nullopt;
                }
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
    auto value = reader(rest);
    if (!value) return std::nullopt;
    return negative ? "-" + to_string(*value) : to_string(*value);
}

std::optional<long long> words_to_int64(std::string_view text) { return narrow_to_64(words_to_number(text)); }

}  // namespace textnorm::itn::en::cardinal
