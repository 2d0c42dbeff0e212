/*
 * Turns a number written with an ordinal suffix into ordinal words by reading the cardinal words
 * and rewriting their last word through a fixed table. parse checks that the written suffix fits
 * the number's last digits. When it does not, the number and the suffix are read separately.
 */
#include "tn/en/ordinal.hpp"

#include <array>
#include <utility>

#include "text/int128.hpp"
#include "text/text.hpp"
#include "tn/en/number_words.hpp"

namespace textnorm::tn::en::ordinal {

namespace {

// Maps a last cardinal word to its ordinal. A word missing here, such as "zero", "quadrillion" or
// "quintillion", gets "th" appended instead: "zeroth".
constexpr std::array<std::pair<std::string_view, std::string_view>, 32> kLastWord = {{
    {"one", "first"},         {"two", "second"},        {"three", "third"},        {"four", "fourth"},
    {"five", "fifth"},        {"six", "sixth"},         {"seven", "seventh"},      {"eight", "eighth"},
    {"nine", "ninth"},        {"ten", "tenth"},         {"eleven", "eleventh"},    {"twelve", "twelfth"},
    {"thirteen", "thirteenth"}, {"fourteen", "fourteenth"}, {"fifteen", "fifteenth"}, {"sixteen", "sixteenth"},
    {"seventeen", "seventeenth"}, {"eighteen", "eighteenth"}, {"nineteen", "nineteenth"}, {"twenty", "twentieth"},
    {"thirty", "thirtieth"},  {"forty", "fortieth"},    {"fifty", "fiftieth"},     {"sixty", "sixtieth"},
    {"seventy", "seventieth"}, {"eighty", "eightieth"}, {"ninety", "ninetieth"},   {"hundred", "hundredth"},
    {"thousand", "thousandth"}, {"million", "millionth"}, {"billion", "billionth"}, {"trillion", "trillionth"},
}};

std::string_view expected_suffix(std::int64_t value) {
    // Numbers ending in 11 to 13 take "th" whatever the last digit: 112 gives "th", 22 gives "nd",
    // 103 gives "rd".
    std::int64_t lastTwo = value % 100;
    if (lastTwo >= 11 && lastTwo <= 13) return "th";
    switch (value % 10) {
        case 1: return "st";
        case 2: return "nd";
        case 3: return "rd";
        default: return "th";
    }
}

}  // namespace

std::string cardinal_to_ordinal(std::string_view words) {
    auto list = split_white_space(words);
    // Empty or blank words are returned as given.
    if (list.empty()) return std::string(words);
    for (const auto& [cardinal, ordinal] : kLastWord) {
        if (list.back() != cardinal) continue;
        if (list.size() == 1) return std::string(ordinal);
        // Only the last word changes, so "twenty one" becomes "twenty first".
        return join(list, 0, list.size() - 1) + " " + std::string(ordinal);
    }
    return std::string(words) + "th";
}

std::string number_to_ordinal_words(std::int64_t value) { return cardinal_to_ordinal(number_to_words(value)); }

std::optional<std::string> parse(std::string_view text) {
    std::string_view trimmed = trim(text);
    if (trimmed.size() < 2) return std::nullopt;
    std::string_view suffix = trimmed.substr(trimmed.size() - 2);
    // The suffix is matched in lower case only, so "1ST" is not read.
    if (suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th") return std::nullopt;
    std::string digits;
    // Commas are dropped wherever they appear; any other non-digit rejects the text.
    for (char c : trimmed.substr(0, trimmed.size() - 2)) {
        if (c == ',') continue;
        if (!is_ascii_digit(c)) return std::nullopt;
        digits += c;
    }
    auto value = narrow_to_64(parse_digits(digits));
    if (!value) return std::nullopt;
    if (suffix == expected_suffix(*value)) return number_to_ordinal_words(*value);
    // A suffix that does not fit the number is read after it as written ("2th" -> "two th").
    std::string number = *value <= 99 ? number_to_words(*value) : spell_digits(digits);
    return number + " " + std::string(suffix);
}

}  // namespace textnorm::tn::en::ordinal
