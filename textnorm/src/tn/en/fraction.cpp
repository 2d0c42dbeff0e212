/*
 * Reads a fraction or a mixed number. parse closes spaces around the slash, and any remaining
 * space then separates a whole number from the fraction. parse_simple reads one numerator and
 * denominator. It chooses among "over one", the half, third and quarter words, and ordinal words
 * plural when the numerator is not one.
 */
#include "tn/en/fraction.hpp"

#include <algorithm>
#include <array>

#include "text/int128.hpp"
#include "text/text.hpp"
#include "tn/en/number_words.hpp"
#include "tn/en/ordinal.hpp"

namespace textnorm::tn::en::fraction {

namespace {

// "1/4th" reads as "1/4": an ordinal suffix after plain digits is dropped.
std::string_view without_ordinal_suffix(std::string_view denominator) {
    // Two characters or fewer leave no digits in front of a suffix. "4th" and "4TH" both become
    // "4".
    if (denominator.size() <= 2) return denominator;
    std::string_view suffix = denominator.substr(denominator.size() - 2);
    std::string_view digits = denominator.substr(0, denominator.size() - 2);
    bool ordinal = false;
    for (std::string_view s : {"st", "nd", "rd", "th"}) ordinal = ordinal || equals_ignoring_ascii_case(suffix, s);
    if (ordinal && std::all_of(digits.begin(), digits.end(), is_ascii_digit)) return digits;
    return denominator;
}

}  // namespace

std::optional<std::string> parse_simple(std::string_view text, bool mixed) {
    std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto a = parse_signed_64(trim(text.substr(0, slash)));
    auto d = parse_signed_64(without_ordinal_suffix(trim(text.substr(slash + 1))));
    if (!a || !d) return std::nullopt;
    // "3/1" -> "three over one".
    if (*d == 1) return number_to_words(*a) + " over one";
    // "a half" is used only after a whole number ("1 1/2" -> "one and a half"); a lone "1/2" reads
    // "one half".
    if (*a == 1 && mixed && *d == 2) return "a half";
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kSmall = {{
        {"half", "halves"}, {"third", "thirds"}, {"quarter", "quarters"},
    }};
    std::string denominator;
    // The table covers denominators 2 to 4 ("3/4" -> "three quarters"). Others use ordinal words
    // plus "s" ("5/8" -> "five eighths").
    if (*d >= 2 && *d <= 4) {
        const auto& [one, other] = kSmall[static_cast<std::size_t>(*d - 2)];
        denominator = *a == 1 ? one : other;
    } else {
        denominator = ordinal::number_to_ordinal_words(*d);
        if (*a != 1) denominator += "s";
    }
    return number_to_words(*a) + " " + denominator;
}

std::optional<std::string> parse(std::string_view text) {
    std::string t(trim(text));
    if (!contains(t, "/")) return std::nullopt;
    // "3 / 4" becomes "3/4", so the first space left can only follow a whole number.
    replace_all(t, " /", "/");
    replace_all(t, "/ ", "/");
    std::size_t space = t.find(' ');
    if (space == std::string::npos) return parse_simple(t, false);
    auto whole = parse_signed_64(trim(std::string_view(t).substr(0, space)));
    if (!whole) return std::nullopt;
    auto fraction = parse_simple(trim(std::string_view(t).substr(space + 1)), true);
    if (!fraction) return std::nullopt;
    return number_to_words(*whole) + " and " + *fraction;
}

}  // namespace textnorm::tn::en::fraction
