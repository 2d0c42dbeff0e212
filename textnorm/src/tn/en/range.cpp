/*
 * Reads two values joined by a mark as spoken text. `parse` handles "mid-" before a date first,
 * then a "+" sum, then an "x" dimension, and then a hyphen or en dash. A hyphen or dash is dropped
 * when the whole text is a local telephone number. The remaining pairs go to `parse_range`, which
 * tries money, times, hour ranges, measures, decades, years and plain cardinals in that order, and
 * the first reader that accepts decides the result. Each reader returns nothing on failure, so any
 * step that gives up yields no match for the whole text.
 */
#include "tn/en/range.hpp"

#include "text/int128.hpp"
#include "text/text.hpp"
#include "tn/en/cardinal.hpp"
#include "tn/en/date.hpp"
#include "tn/en/measure.hpp"
#include "tn/en/money.hpp"
#include "tn/en/number_words.hpp"
#include "tn/en/telephone.hpp"
#include "tn/en/time.hpp"

namespace textnorm::tn::en::range {

namespace {

// Views into the caller's text, or into strings the caller keeps alive for as long as the views
// are used.
struct Sides {
    std::string_view left;
    std::string_view right;
};

// The text around the first `mark`, both sides trimmed and non-empty.
std::optional<Sides> split_at(std::string_view text, std::string_view mark) {
    // Only the first mark counts, so "1-2-3" splits into "1" and "2-3".
    std::size_t at = text.find(mark);
    if (at == std::string_view::npos) return std::nullopt;
    Sides sides{trim(text.substr(0, at)), trim(text.substr(at + mark.size()))};
    // An empty side means a leading or trailing mark, as in the negative number "-5", which is not
    // a pair.
    if (sides.left.empty() || sides.right.empty()) return std::nullopt;
    return sides;
}

// "1980s", "80s", "'80s".
bool is_decade(std::string_view side) {
    // "'80s" loses the "s" and then the apostrophe, leaving "80" to be checked as digits.
    if (!side.ends_with('s')) return false;
    side.remove_suffix(1);
    if (side.starts_with('\'')) side.remove_prefix(1);
    return all_ascii_digits(side);
}

// Reads the left side first and stops at its failure. The pattern receives the left words and then
// the right words.
std::optional<std::string> both(const Sides& sides, std::optional<std::string> (*reader)(std::string_view),
                                std::string_view pattern) {
    auto a = reader(sides.left);
    if (!a) return std::nullopt;
    auto b = reader(sides.right);
    if (!b) return std::nullopt;
    return format(pattern, {*a, *b});
}

// A currency written either before or after the amount counts.
bool has_currency(std::string_view side) {
    return money::leading_currency(side).has_value() || money::trailing_currency(side).has_value();
}

// Amounts whose currency is written on one side only take it on the other too: "$5-10", "5-10 €".
std::optional<std::string> parse_money_range(const Sides& sides) {
    // Builds a pattern with the currency on the side where it was written, so "$5" gives "${}" and
    // "10 €" gives "{} €".
    const auto sign = [](std::string_view side) {
        if (auto before = money::leading_currency(side)) return std::string(*before) + "{}";
        if (auto after = money::trailing_currency(side)) return "{}" + std::string(*after);
        return std::string("{}");
    };
    std::string left(sides.left);
    std::string right(sides.right);
    // For "$5-10", the right side "10" takes the left's pattern and becomes "$10". The left is
    // copied before the right is checked, so at most one side borrows.
    if (!has_currency(left)) left = format(sign(right), {left});
    if (!has_currency(right)) right = format(sign(left), {right});
    // The views point into `left` and `right`, which outlive this call.
    return both({left, right}, money::parse, "{} to {}");
}

// A range of hours whose meridiem is written after the second only: "3-4pm" -> "three to four PM".
std::optional<std::string> parse_hour_range(const Sides& sides) {
    // The first hour must be a bare number from 1 to 12. "3-4pm" reads "three", then "four PM"
    // from the time reader.
    auto hour = time::parse_u32(sides.left);
    if (!hour || *hour < 1 || *hour > 12) return std::nullopt;
    auto end = time::parse(sides.right);
    if (!end || !(end->ends_with(" AM") || end->ends_with(" PM"))) return std::nullopt;
    return format("{} to {}", {number_to_words(*hour), *end});
}

std::optional<std::string> parse_range(const Sides& sides) {
    // Checking currency first keeps "$5-10" from falling through to the cardinal reader.
    if (has_currency(sides.left) || has_currency(sides.right)) return parse_money_range(sides);
    if (auto r = both(sides, time::parse, "{} to {}")) return r;
    if (auto r = parse_hour_range(sides)) return r;
    // Once the right side reads as a measure, a left side that is not a cardinal ends the search
    // instead of trying the later cases.
    if (auto measure = measure::parse(sides.right)) {
        auto left = cardinal::parse(sides.left);
        if (!left) return std::nullopt;
        return format("{} to {}", {*left, *measure});
    }
    if (is_decade(sides.left) && is_decade(sides.right)) return both(sides, date::parse, "{} to {}");
    // A four-digit left side is a year. "1990-1995" reads both sides as years, while "1990-95"
    // reads the right side "95" as a cardinal.
    if (sides.left.size() == 4 && all_ascii_digits(sides.left) && all_ascii_digits(sides.right)) {
        std::string year = date::verbalize_year(*parse_unsigned_32(sides.left));
        std::optional<std::string> right;
        if (sides.right.size() == 4) right = date::verbalize_year(*parse_unsigned_32(sides.right));
        if (!right) right = cardinal::parse(sides.right);
        if (!right) return std::nullopt;
        return format("{} to {}", {year, *right});
    }
    // "50-50" is an even split, not a range.
    return both(sides, cardinal::parse, sides.left == sides.right ? "{} {}" : "{} to {}");
}

}  // namespace

// `mid-` is tested before any split, so its hyphen is never taken for a range mark.
std::optional<std::string> parse(std::string_view text) {
    std::string_view t = trim(text);
    if (t.size() >= 4 && t.starts_with("mid-")) {
        auto date = date::parse(t.substr(4));
        if (!date) return std::nullopt;
        return format("mid {}", {*date});
    }
    // Any "+" with values on both sides settles the text as a sum. If that sum fails, the text is
    // not retried at a hyphen.
    if (auto sum = split_at(t, "+")) return both(*sum, cardinal::parse, "{} plus {}");
    if (auto sides = split_at(t, "x")) {
        // A failed dimension falls through, so text with an "x" in it can still be read at a
        // hyphen.
        if (auto r = both(*sides, cardinal::parse, "{} x {}")) return r;
    }
    // A hyphen, or the en dash of typeset ranges ("10\u201320").
    auto sides = split_at(t, "-");
    // The en dash is tried only when no hyphen split succeeds.
    if (!sides) sides = split_at(t, "\u2013");
    if (!sides) return std::nullopt;
    // "555-1234" is a telephone number.
    if (telephone::is_local_number(t)) return std::nullopt;
    return parse_range(*sides);
}

}  // namespace textnorm::tn::en::range
