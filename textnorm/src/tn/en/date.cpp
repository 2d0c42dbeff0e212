/*
 * Turns one written date-like text into spoken English. parse tries a fixed series of recognizers:
 * decades, dates naming a day of a month (word or numeric), weekday-led dates, quarters,
 * era-marked years, then a bare year. The first one that yields a string wins. Each recognizer
 * returns nullopt when the text does not fit its shape, so the order decides the reading whenever
 * several shapes could match. All of them share the exported helpers for months, days, ordinals
 * and years, along with the tables at the top.
 */
#include "tn/en/date.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "Platform/Text/Unicode.hpp"
#include "text/english_words.hpp"
#include "text/int128.hpp"
#include "text/text.hpp"
#include "tn/en/number_words.hpp"

namespace textnorm::tn::en::date {

namespace {

// Each abbreviation or full name maps to a zero-based index into english::kMonthNames, so "sep",
// "sept" and "september" all reach 8. parse_month compares lower-cased text with a trailing point
// removed, which lets "Sept." match.
constexpr std::array<std::pair<std::string_view, std::size_t>, 24> kWrittenMonths = {{
    {"jan", 0}, {"january", 0}, {"feb", 1},  {"february", 1}, {"mar", 2},  {"march", 2},     {"apr", 3},
    {"april", 3}, {"may", 4},   {"jun", 5},  {"june", 5},     {"jul", 6},  {"july", 6},      {"aug", 7},
    {"august", 7}, {"sep", 8},  {"sept", 8}, {"september", 8}, {"oct", 9}, {"october", 9},  {"nov", 10},
    {"november", 10}, {"dec", 11}, {"december", 11},
}};

// Entry n-1 holds the ordinal for day n, so the table covers exactly 1 to 31. ordinal_word falls
// back to number words plus "th" outside that range.
constexpr std::array<std::string_view, 31> kDayOrdinals = {
    "first",        "second",        "third",         "fourth",       "fifth",        "sixth",
    "seventh",      "eighth",        "ninth",         "tenth",        "eleventh",     "twelfth",
    "thirteenth",   "fourteenth",    "fifteenth",     "sixteenth",    "seventeenth",  "eighteenth",
    "nineteenth",   "twentieth",     "twenty first",  "twenty second", "twenty third", "twenty fourth",
    "twenty fifth", "twenty sixth",  "twenty seventh", "twenty eighth", "twenty ninth", "thirtieth",
    "thirty first"};

// The key is the last word of a spoken year or number. A last word missing here, such as "five",
// makes the decade reading fail.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kDecadePlurals = {{
    {"ten", "tens"},         {"twenty", "twenties"},  {"thirty", "thirties"}, {"forty", "forties"},
    {"fifty", "fifties"},    {"sixty", "sixties"},    {"seventy", "seventies"}, {"eighty", "eighties"},
    {"ninety", "nineties"},  {"hundred", "hundreds"}, {"thousand", "thousands"},
}};

// Index order is Monday first; kWeekdayAbbreviations stores indexes into this array.
constexpr std::array<std::string_view, 7> kWeekdays = {"monday", "tuesday",  "wednesday", "thursday",
                                                      "friday", "saturday", "sunday"};
constexpr std::array<std::pair<std::string_view, std::size_t>, 10> kWeekdayAbbreviations = {{
    {"mon", 0}, {"tue", 1}, {"tues", 1}, {"wed", 2}, {"thu", 3}, {"thur", 3}, {"thurs", 3}, {"fri", 4}, {"sat", 5},
    {"sun", 6},
}};

// "1990s", "'90s", "1990 s".
std::optional<std::string> parse_decade(std::string_view t) {
    // The copy lets "1990 s" be rebuilt as "1990s" before the shared checks run.
    std::string u(t);
    if (t.ends_with(" s")) u = format("{}s", {t.substr(0, t.size() - 2)});
    // A lone "s" is rejected here because it leaves nothing before the "s".
    if (u.size() <= 1 || !u.ends_with('s')) return std::nullopt;
    std::string_view rest = std::string_view(u).substr(0, u.size() - 1);
    if (rest.starts_with('\'')) rest.remove_prefix(1);
    if (!all_ascii_digits(rest)) return std::nullopt;
    // A four-digit decade must be a multiple of ten from 1000 up. For 1990, verbalize_year gives
    // "nineteen ninety"; its last word is swapped for "nineties", giving "nineteen nineties". For
    // 1900, "nineteen hundred" becomes "nineteen hundreds".
    if (rest.size() == 4) {
        auto v = parse_unsigned_32(rest);
        if (*v < 1000 || *v % 10 != 0) return std::nullopt;
        std::string year = verbalize_year(*v);
        auto list = split_white_space(year);
        auto plural = pluralize_decade_word(list.back());
        if (!plural) return std::nullopt;
        return format("{} {}", {join(list, 0, list.size() - 1), *plural});
    }
    // A two-digit decade such as "'90s" becomes "ninety" and then "nineties". Values not ending in
    // zero are rejected.
    if (rest.size() == 2) {
        auto v = parse_unsigned_32(rest);
        if (*v % 10 != 0) return std::nullopt;
        return pluralize_decade_word(number_to_words(*v));
    }
    return std::nullopt;
}

std::optional<std::string> parse_numeric_date(std::string_view t) {
    // Separators are tried in the order '/', '-', '.'. The first one that occurs exactly twice is
    // used, so the text always splits into three fields; "1/2-3" has no such separator and fails.
    char separator = 0;
    for (char candidate : {'/', '-', '.'}) {
        if (std::count(t.begin(), t.end(), candidate) == 2) {
            separator = candidate;
            break;
        }
    }
    if (separator == 0) return std::nullopt;
    auto fields = split_at(t, separator);
    std::string_view a = trim(fields[0]), b = trim(fields[1]), c = trim(fields[2]);
    // A month word in the first field ("Dec/25/2020") gives month, ordinal day, year.
    if (auto month = parse_month(a)) {
        auto day = parse_day(b);
        auto year = parse_year_field(c);
        if (!day || !year) return std::nullopt;
        return format("{} {} {}", {*month, ordinal_word(*day), *year});
    }
    // A four-digit first field means year-month-day order: "2020-12-25" -> "december twenty fifth
    // twenty twenty".
    if (a.size() == 4) {
        auto y = parse_unsigned_32(a);
        auto m = parse_unsigned_32(b);
        auto day = parse_day(c);
        if (!y || !m || *m < 1 || *m > 12 || !day) return std::nullopt;
        return format("{} {} {}", {*month_num_name(*m), ordinal_word(*day), verbalize_year(*y)});
    }
    // Otherwise the year is last, and the field order is inferred from the values.
    auto year = parse_year_field(c);
    auto p = parse_unsigned_32(a);
    auto q = parse_unsigned_32(b);
    if (!year || !p || !q) return std::nullopt;
    // A first value of 13 or more can only be a day, so day-first order is used: "25/12/2020" ->
    // "the twenty fifth of december twenty twenty". "13/13/2020" is rejected.
    if (*p >= 13 && *q >= 1) {
        if (*p > 31 || *q > 12) return std::nullopt;
        return format("the {} of {} {}", {ordinal_word(*p), *month_num_name(*q), *year});
    }
    // Any remaining valid pair is read month first, so an ambiguous "05/06/2020" gives "may sixth
    // ...".
    if (*p >= 1 && *p <= 12 && *q >= 1 && *q <= 31) {
        return format("{} {} {}", {*month_num_name(*p), ordinal_word(*q), *year});
    }
    return std::nullopt;
}

// "3Q2020" -> "the third quarter of twenty twenty".
std::optional<std::string> parse_quarter(std::string_view t) {
    // The first Q or q splits the count from the year. For "3Q2020", n = 3 and the year is "2020".
    // A two-digit year such as "20" goes through verbalize_year's under-100 branch.
    std::size_t q = t.find_first_of("Qq");
    if (q == std::string_view::npos) return std::nullopt;
    auto n = parse_unsigned_32(trim(t.substr(0, q)));
    std::string_view year = trim(t.substr(q + 1));
    if (!n || *n < 1 || *n > 4 || !all_ascii_digits(year) || (year.size() != 2 && year.size() != 4)) return std::nullopt;
    return format("the {} quarter of {}", {ordinal_word(*n), verbalize_year(*parse_unsigned_32(year))});
}

// "500 BC", "1066 A.D.".
std::optional<std::string> parse_era(std::string_view t) {
    // The era mark is the text after the last space. It is upper-cased and its points removed, so
    // "a.d." and "A.D." both become "AD", which is also the form emitted.
    std::size_t blank = t.rfind(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    std::string mark = platform::text::uppercased(trim(t.substr(blank + 1)));
    mark.erase(std::remove(mark.begin(), mark.end(), '.'), mark.end());
    if (mark != "AD" && mark != "BC") return std::nullopt;
    std::string_view number = trim(t.substr(0, blank));
    if (!all_ascii_digits(number)) return std::nullopt;
    auto v = parse_unsigned_32(number);
    if (!v) return std::nullopt;
    return format("{} {}", {verbalize_year(*v), mark});
}

// Dates that name a day of a month: "the 5th May", "January 5, 2020", "12/25/2020".
std::optional<std::string> parse_day_of_month(std::string_view t) {
    // After a leading "the", the rest is kept only when it parsed day first ("the 5th May" -> "the
    // fifth of may"). A month-first result is dropped here, and the whole text is then tried
    // without this special case.
    if (t.starts_with("the ")) {
        auto dayFirst = parse_word_date(t.substr(4));
        if (dayFirst && dayFirst->starts_with("the ")) return dayFirst;
    }
    // Word forms are tried before numeric ones.
    if (auto r = parse_word_date(t)) return r;
    return parse_numeric_date(t);
}

// A weekday before such a date keeps its place and its comma: "Friday, March 3" -> "Friday, march third"; an
// abbreviated weekday, written with a capital, is said in full ("Wed, Jan 5" -> "Wednesday, january fifth").
std::optional<std::string> parse_weekday_date(std::string_view t) {
    // The first word ends at the first comma or space. A comma right after it is remembered so the
    // output keeps it.
    std::size_t end = 0;
    while (end < t.size() && t[end] != ',' && t[end] != ' ') ++end;
    std::string_view written = t.substr(0, end);
    std::string_view rest = t.substr(end);
    const bool comma = rest.starts_with(',');
    if (comma) rest.remove_prefix(1);
    // A trailing point is ignored for matching only. A full weekday name is emitted exactly as
    // written, point and case included.
    std::string_view name = strip_trailing(written, ".");
    if (name.empty()) return std::nullopt;
    std::string lower = ascii_lowered(name);
    std::string weekday(written);
    if (!in_list(kWeekdays, lower)) {
        auto abbreviation = std::find_if(kWeekdayAbbreviations.begin(), kWeekdayAbbreviations.end(),
                                         [&](const auto& entry) { return entry.first == lower; });
        // In small letters an abbreviation is a word of its own: "they wed May 5".
        if (abbreviation == kWeekdayAbbreviations.end() || !(name[0] >= 'A' && name[0] <= 'Z')) return std::nullopt;
        // A capitalized abbreviation is replaced by the full name with a capital first letter:
        // "Wed" -> "Wednesday".
        weekday = kWeekdays[abbreviation->second];
        weekday[0] = ascii_upper(weekday[0]);
    }
    // The rest must itself be a day-of-month date, so a weekday alone fails.
    auto date = parse_day_of_month(trim(rest));
    if (!date) return std::nullopt;
    return format(comma ? "{}, {}" : "{} {}", {weekday, *date});
}

// Only 1000 to 2099 are accepted, and round hundreds are excluded: "1999" -> "nineteen ninety
// nine", while "2000" and "1500" are left unread.
std::optional<std::string> parse_bare_year(std::string_view t) {
    if (t.size() != 4 || !all_ascii_digits(t)) return std::nullopt;
    std::uint32_t v = *parse_unsigned_32(t);
    if (v < 1000 || v > 2099 || v % 100 == 0) return std::nullopt;
    return verbalize_year(v);
}

}  // namespace

// Worked cases: 0 "zero"; 500 "five hundred"; 305 "three oh five"; 3000 "three thousand"; 1900
// "nineteen hundred"; 2005 "two thousand five"; 1905 "nineteen oh five"; 2010 "twenty ten". tail
// is only reached when r is at least 1, and it adds "oh" for r from 1 to 9.
std::string verbalize_year(std::uint32_t y) {
    if (y == 0) return "zero";
    if (y < 100) return number_to_words(y);
    const std::uint32_t r = y % 100;
    const auto tail = [&] { return r >= 10 ? number_to_words(r) : format("oh {}", {number_to_words(r)}); };
    if (y <= 999) {
        if (r == 0) return format("{} hundred", {number_to_words(y / 100)});
        return format("{} {}", {number_to_words(y / 100), tail()});
    }
    if (r == 0 && y % 1000 == 0) return format("{} thousand", {number_to_words(y / 1000)});
    if (r == 0) return format("{} hundred", {number_to_words(y / 100)});
    // 2001 to 2009 are read "two thousand ..."; from 2010 on, years split into two pairs.
    if (y >= 2001 && y <= 2009) return format("two thousand {}", {number_to_words(r)});
    return format("{} {}", {number_to_words(y / 100), tail()});
}

std::optional<std::string> parse_month(std::string_view text) {
    // The text is trimmed, one trailing point is dropped and it is lower-cased before the table
    // lookup.
    std::string lower = to_lower(strip_trailing(trim(text), "."));
    for (const auto& [written, month] : kWrittenMonths) {
        if (lower == written) return std::string(english::kMonthNames[month]);
    }
    return std::nullopt;
}

// month is 1-based; 0 and values above 12 give nullopt.
std::optional<std::string> month_num_name(std::uint32_t month) {
    if (month < 1 || month > 12) return std::nullopt;
    return std::string(english::kMonthNames[month - 1]);
}

std::optional<std::uint32_t> parse_day(std::string_view text) {
    std::string_view rest = trim(text);
    // Each ordinal suffix is stripped in turn, so "23rd" becomes "23". What remains must be all
    // digits with a value from 1 to 31, so "32nd" fails.
    for (std::string_view suffix : {"st", "nd", "rd", "th"}) rest = strip_trailing(rest, suffix);
    if (!all_ascii_digits(rest)) return std::nullopt;
    auto day = parse_unsigned_32(rest);
    if (!day || *day < 1 || *day > 31) return std::nullopt;
    return day;
}

std::string ordinal_word(std::uint32_t n) {
    if (n >= 1 && n <= 31) return std::string(kDayOrdinals[n - 1]);
    return format("{}th", {number_to_words(n)});
}

// Only 2 or 4 digits are read. A leading zero is spelled digit by digit ("05" -> "zero five");
// "20" gives "twenty"; 3-digit or empty fields give nullopt.
std::optional<std::string> parse_year_field(std::string_view text) {
    if (!std::all_of(text.begin(), text.end(), is_ascii_digit)) return std::nullopt;
    if (text.size() == 2 && text[0] == '0') return spell_digits(text);
    if (text.size() == 2) return number_to_words(*parse_unsigned_32(text));
    if (text.size() == 4) return verbalize_year(*parse_unsigned_32(text));
    return std::nullopt;
}

std::optional<std::string> pluralize_decade_word(std::string_view word) {
    for (const auto& [singular, plural] : kDecadePlurals) {
        if (word == singular) return std::string(plural);
    }
    return std::nullopt;
}

// The comma flag puts a comma before the year, mirroring the source text: "January 5, 2020" ->
// "january fifth, twenty twenty".
std::string with_year(std::string_view date, const std::optional<std::string>& year, bool comma) {
    if (!year) return std::string(date);
    return format(comma ? "{}, {}" : "{} {}", {date, *year});
}

std::optional<std::string> parse_word_date(std::string_view s) {
    std::string spaced(s);
    // Commas and hyphens become spaces, so "5-Jan-2020" and "January 5, 2020" both split into
    // three tokens.
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    std::replace(spaced.begin(), spaced.end(), '-', ' ');
    auto tokens = split_white_space(spaced);
    if (tokens.size() != 2 && tokens.size() != 3) return std::nullopt;
    std::optional<std::string> year;
    bool comma = false;
    if (tokens.size() == 3) {
        // A third token must be a four-digit year, optionally followed by a point. comma is set if
        // the source text has a comma anywhere.
        std::string_view digits = strip_trailing(trim(tokens[2]), ".");
        if (digits.size() != 4 || !all_ascii_digits(digits)) return std::nullopt;
        year = verbalize_year(*parse_unsigned_32(digits));
        comma = contains(s, ",");
    }
    // Month first is tried before day first; day first takes the "the ... of ..." form.
    if (auto month = parse_month(tokens[0])) {
        auto day = parse_day(tokens[1]);
        if (!day) return std::nullopt;
        return with_year(format("{} {}", {*month, ordinal_word(*day)}), year, comma);
    }
    auto day = parse_day(tokens[0]);
    auto month = parse_month(tokens[1]);
    if (!day || !month) return std::nullopt;
    return with_year(format("the {} of {}", {ordinal_word(*day), *month}), year, comma);
}

// The first non-empty result wins. The bare year comes last, so any richer reading of four digits
// takes precedence.
std::optional<std::string> parse(std::string_view text) {
    std::string_view t = trim(text);
    if (auto r = parse_decade(t)) return r;
    if (auto r = parse_day_of_month(t)) return r;
    if (auto r = parse_weekday_date(t)) return r;
    if (auto r = parse_quarter(t)) return r;
    if (auto r = parse_era(t)) return r;
    return parse_bare_year(t);
}

}  // namespace textnorm::tn::en::date
