/*
 * Reads a spoken date and returns it written: parse lower-cases the trimmed text and tries a fixed
 * chain of readers (quarter, era, decade, "the ... of" day, month and year, month with day, bare
 * year), and the first that gives a value wins. Most readers hand their year words to
 * parse_year_number, which reads "one/two thousand ...", a century word with "oh" or two more
 * digits, or else a plain number from 100 to 9999. Month words are matched in lower case but
 * written back in the letter case found in the trimmed text.
 */
#include "itn/en/date.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "itn/en/cardinal.hpp"
#include "itn/en/ordinal.hpp"
#include "text/english_words.hpp"
#include "text/text.hpp"

namespace textnorm::itn::en::date {

namespace {

using cardinal::words_to_int64;

// Each prefix ends in a space so the year words follow it directly; "first quarter of " is 17
// bytes, the shortest, which is why quarter() declines texts under 17 bytes.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kQuarters = {{
    {"first quarter of ", "Q1"}, {"second quarter of ", "Q2"}, {"third quarter of ", "Q3"}, {"fourth quarter of ", "Q4"},
}};

// The leading space makes the era its own trailing word, so a year word that merely ends in "ad"
// does not count.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kEras = {{
    {" b c", "BC"}, {" bc", "BC"}, {" a d", "AD"}, {" ad", "AD"},
}};

// A decade with a century in front is written whole: "nineteen eighties" gives 19 and 80, so
// "1980s".
constexpr std::array<std::pair<std::string_view, int>, 8> kDecades = {{
    {"twenties", 20}, {"thirties", 30}, {"forties", 40}, {"fifties", 50},
    {"sixties", 60}, {"seventies", 70}, {"eighties", 80}, {"nineties", 90},
}};

// Keys are compared with the whole text in front of the decade word, so the two-word key "twenty
// one" matches as one.
constexpr std::array<std::pair<std::string_view, int>, 12> kDecadeCenturies = {{
    {"ten", 10}, {"eleven", 11}, {"twelve", 12}, {"thirteen", 13}, {"fourteen", 14}, {"fifteen", 15},
    {"sixteen", 16}, {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19}, {"twenty", 20}, {"twenty one", 21},
}};

// Century words that can begin a year; values are already multiplied by a hundred so the last two
// digits are simply added.
constexpr std::array<std::pair<std::string_view, long long>, 10> kYearCenturies = {{
    {"eleven", 1100}, {"twelve", 1200}, {"thirteen", 1300}, {"fourteen", 1400}, {"fifteen", 1500},
    {"sixteen", 1600}, {"seventeen", 1700}, {"eighteen", 1800}, {"nineteen", 1900}, {"twenty", 2000},
}};

// "twenty" is tested on its own in bare_year, so it is not in this list.
constexpr std::array<std::string_view, 9> kCenturyFirsts = {"eleven",  "twelve",    "thirteen", "fourteen", "fifteen",
                                                             "sixteen", "seventeen", "eighteen", "nineteen"};

// Linear search for the first matching key; the result takes the type of the pair's second member,
// an int or a long long.
template <typename Pairs>
auto value_of(const Pairs& pairs, std::string_view word) -> std::optional<decltype(pairs[0].second)> {
    for (const auto& [key, value] : pairs) {
        if (key == word) return value;
    }
    return std::nullopt;
}

std::optional<long long> add(long long a, long long b) {
    long long sum = 0;
    // Uses the GCC/Clang overflow builtin so a sum beyond 64 bits gives nothing instead of
    // wrapping.
    if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
    return sum;
}

// "two thousand and five": the rest after the 12-byte prefix, its leading "and "s dropped.
std::optional<long long> thousands_year(std::string_view text, long long base) {
    // Callers have checked the text starts with a 12-byte "one thousand" or "two thousand"; a text
    // of only that prefix leaves the rest empty and gives the bare base, 2000 or 1000.
    std::string_view rest = trim(strip_leading(trim(text.substr(12)), "and "));
    if (rest.empty()) return base;
    auto n = words_to_int64(rest);
    if (!n) return std::nullopt;
    return add(base, *n);
}

// The month as the user wrote it: the first word of the text whose lower-case form is the month.
std::string month_as_written(std::string_view trimmed, std::string_view month) {
    for (auto word : split_white_space(trimmed)) {
        // The first word whose lower-case form equals the month wins; if none does, the lower-case
        // month itself is returned.
        if (to_lower(word) == month) return std::string(word);
    }
    return std::string(month);
}

// "5th" -> "5": the day of an ordinal's written form.
std::optional<std::string> day_digits(std::string_view words) {
    // The ordinal reader gives a written form such as "21st"; only its digits are kept.
    auto written = ordinal::parse(words);
    if (!written) return std::nullopt;
    std::string digits;
    for (char c : *written) {
        if (is_ascii_digit(c)) digits += c;
    }
    return digits;
}

std::optional<std::string> quarter(std::string_view lowered) {
    if (lowered.size() < 17) return std::nullopt;
    for (const auto& [prefix, label] : kQuarters) {
        if (!lowered.starts_with(prefix)) continue;
        // Once a prefix matches, a year that does not read ends the search: "third quarter of
        // twenty twenty" gives "Q3 2020".
        if (auto year = parse_year_number(lowered.substr(prefix.size()))) {
            return format("{} {}", {label, std::to_string(*year)});
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> era(std::string_view lowered) {
    if (lowered.size() < 4) return std::nullopt;
    for (const auto& [suffix, label] : kEras) {
        if (!lowered.ends_with(suffix)) continue;
        std::string_view yearWords = lowered.substr(0, lowered.size() - suffix.size());
        auto words = split_white_space(yearWords);
        std::optional<long long> year;
        // A two-part reading is tried first: "twelve fifty a d" has 12 in range 1 to 99 and 50 in
        // range 0 to 99, so 1250 and "1250AD" with no space.
        if (words.size() >= 2) {
            auto h = words_to_int64(words[0]);
            auto r = words_to_int64(join(words, 1));
            if (h && *h >= 1 && *h <= 99 && r && *r >= 0 && *r <= 99) year = *h * 100 + *r;
        }
        // When the split reading fails, the whole text before the era is read as one number.
        if (!year) year = words_to_int64(yearWords);
        if (!year) return std::nullopt;
        return format("{}{}", {std::to_string(*year), label});
    }
    return std::nullopt;
}

std::optional<std::string> decade(std::string_view lowered) {
    for (const auto& [word, value] : kDecades) {
        // The first decade word that ends the text decides; a prefix missing from kDecadeCenturies
        // gives nothing rather than trying another decade.
        if (!lowered.ends_with(word)) continue;
        std::string_view prefix = trim(lowered.substr(0, lowered.size() - word.size()));
        if (prefix.empty()) return format("{}s", {std::to_string(value)});
        if (auto century = value_of(kDecadeCenturies, prefix)) {
            return format("{}{}s", {std::to_string(*century), std::to_string(value)});
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> day_of_month(std::string_view lowered, std::string_view trimmed) {
    if (!lowered.starts_with("the ")) return std::nullopt;
    std::string_view after = lowered.substr(4);
    // The first " of " splits the day from the month: "the fifth of may twenty twenty" gives day
    // "5", month "may" and year 2020, so "5 may 2020".
    std::size_t of = after.find(" of ");
    if (of == std::string_view::npos) return std::nullopt;
    auto day = day_digits(after.substr(0, of));
    if (!day) return std::nullopt;
    auto words = split_white_space(after.substr(of + 4));
    if (words.empty() || !find_month(words[0])) return std::nullopt;
    std::string month = month_as_written(trimmed, words[0]);
    if (words.size() == 1) return format("{} {}", {*day, month});
    auto year = parse_year_number(join(words, 1));
    if (!year) return std::nullopt;
    return format("{} {} {}", {*day, month, std::to_string(*year)});
}

std::optional<std::string> month_and_year(const std::vector<std::string_view>& words, std::string_view trimmed) {
    if (words.size() < 2 || !find_month(words[0])) return std::nullopt;
    auto year = parse_year_number(join(words, 1));
    if (!year) return std::nullopt;
    // The first word of the trimmed text is the month as the user wrote it, since the lower-cased
    // words line up with it.
    return format("{} {}", {split_white_space(trimmed)[0], std::to_string(*year)});
}

std::optional<std::string> parse_month_day_year(const std::vector<std::string_view>& words, std::string_view trimmed) {
    if (words.size() < 2 || !find_month(words[0])) return std::nullopt;
    std::string_view month = split_white_space(trimmed)[0];
    std::size_t last = std::min<std::size_t>(words.size(), 4);
    // A day of one to three ordinal words is tried first, shortest first: once "twenty first"
    // reads as 21st, the words after it must be a year or the text must end there.
    for (std::size_t i = 2; i <= last; ++i) {
        auto day = day_digits(join(words, 1, i));
        if (!day) continue;
        if (i == words.size()) return format("{} {}", {month, *day});
        if (auto year = parse_year_number(join(words, i))) return format("{} {} {}", {month, *day, std::to_string(*year)});
    }
    // Otherwise the second word alone is a cardinal day, 1 to 31, with an optional year after it.
    auto day = words_to_int64(words[1]);
    if (!day || *day < 1 || *day > 31) return std::nullopt;
    if (words.size() == 2) return format("{} {}", {month, std::to_string(*day)});
    auto year = parse_year_number(join(words, 2));
    if (!year) return std::nullopt;
    return format("{} {} {}", {month, std::to_string(*day), std::to_string(*year)});
}

std::optional<std::string> bare_year(std::string_view lowered, const std::vector<std::string_view>& words) {
    bool readable = false;
    // Longer than the 12-byte prefix, so something follows "two thousand" or "one thousand".
    if (lowered.size() > 11 && (lowered.starts_with("two thousand") || lowered.starts_with("one thousand"))) {
        readable = true;
    } else if (words.size() == 2) {
        // "twenty twenty" is the year 2020 as much as "nineteen ninety" is 1990; read as one number it is none.
        readable = (in_list(english::kTeenWords, words[1]) || in_list(english::kTensWords, words[1])) &&
                   (words[0] == "twenty" || in_list(kCenturyFirsts, words[0]));
    } else if (words.size() >= 3) {
        // Three or more words are left to parse_year_number once they start with a century word.
        readable = in_list(kCenturyFirsts, words[0]) || words[0] == "twenty";
    }
    if (!readable) return std::nullopt;
    auto year = parse_year_number(lowered);
    if (!year) return std::nullopt;
    return std::to_string(*year);
}

}  // namespace

std::optional<std::string_view> find_month(std::string_view word) {
    for (auto month : english::kMonthNames) {
        // Exact comparison, so the word must already be lower case; the table's own entry is
        // returned.
        if (month == word) return month;
    }
    return std::nullopt;
}

std::optional<long long> parse_year_number(std::string_view text) {
    auto words = split_white_space(text);
    if (words.empty()) return std::nullopt;
    if (text.size() >= 12 && text.starts_with("two thousand")) return thousands_year(text, 2000);
    if (text.size() >= 12 && text.starts_with("one thousand")) return thousands_year(text, 1000);
    if (words.size() >= 2) {
        if (auto century = value_of(kYearCenturies, words[0])) {
            std::string rest = join(words, 1);
            std::string_view view = rest;
            if (view.starts_with("oh ") || view.starts_with("o ")) {
                // "nineteen oh five" drops "oh ", reads "five" and adds it to 1900, so 1905.
                view.remove_prefix(view.starts_with("oh ") ? 3 : 2);
                auto n = words_to_int64(view);
                if (!n) return std::nullopt;
                return add(*century, *n);
            }
            // The last two digits of a year are one number ("eighty four"); "twenty four seven" is no year.
            auto restWords = split_white_space(rest);
            auto n = narrow_to_64(cardinal::grammatical_words_to_number(restWords));
            // "nineteen eighty four" reads the rest as 84 and gives 1984; a rest beyond 99 falls
            // through to the plain reading below.
            if (n && *n >= 0 && *n <= 99) return *century + *n;
        }
    }
    auto year = words_to_int64(text);
    // The plain reading only counts as a year from 100 to 9999.
    if (year && *year >= 100 && *year <= 9999) return year;
    return std::nullopt;
}

std::optional<std::string> parse(std::string_view text) {
    std::string_view trimmed = trim(text);
    std::string loweredStorage = to_lower(trimmed);
    // The lowered view points into loweredStorage, which must outlive every reader call below.
    std::string_view lowered = loweredStorage;
    if (auto result = quarter(lowered)) return result;
    if (auto result = era(lowered)) return result;
    if (auto result = decade(lowered)) return result;
    if (auto result = day_of_month(lowered, trimmed)) return result;
    auto words = split_white_space(lowered);
    // Month and year is tried before a day, so "may nineteen ninety" is May 1990 and not the
    // nineteenth of a year "ninety".
    if (auto result = month_and_year(words, trimmed)) return result;
    if (auto result = parse_month_day_year(words, trimmed)) return result;
    return bare_year(lowered, words);
}

}  // namespace textnorm::itn::en::date
