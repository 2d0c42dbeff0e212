/*
 * Reads a written quantity with a unit aloud in English by trying four readers in turn on the
 * trimmed text and returning the first that succeeds, or nothing. A decimal with a lettered or "x"
 * suffix is tried first. Next comes an x-separated area or volume from a fixed set of spellings,
 * then a number followed by a symbol from the shared units table, and last a rate split at a
 * slash. The symbol reader gathers every table symbol the text ends with and tries the longest
 * first, passing the number in front to a scaled reader or a plain one. The rate reader calls back
 * into parse for its left side.
 */
#include "tn/en/measure.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "text/int128.hpp"
#include "text/text.hpp"
#include "tn/en/number_words.hpp"

namespace textnorm::tn::en::measure {

namespace {

// Both spoken forms of one unit. The symbol reader picks the singular only for the whole number 1,
// and the rate reader always puts the singular after "per"; every other use takes the plural.
struct UnitInfo {
    std::string_view singular;
    std::string_view plural;
};

// Keys match case-sensitively as written, so "MB" is here but "mb" is not. The table is built on
// the first call and then only read, by both the symbol reader and the rate reader.
const std::unordered_map<std::string_view, UnitInfo>& units() {
    static const std::unordered_map<std::string_view, UnitInfo> table = {
        {"mm", {"millimeter", "millimeters"}},
        {"cm", {"centimeter", "centimeters"}},
        {"m", {"meter", "meters"}},
        {"km", {"kilometer", "kilometers"}},
        {"in", {"inch", "inches"}},
        {"ft", {"foot", "feet"}},
        {"yd", {"yard", "yards"}},
        {"mi", {"mile", "miles"}},
        {"mg", {"milligram", "milligrams"}},
        {"g", {"gram", "grams"}},
        {"kg", {"kilogram", "kilograms"}},
        {"lb", {"pound", "pounds"}},
        {"lbs", {"pound", "pounds"}},
        {"oz", {"ounce", "ounces"}},
        {"t", {"ton", "tons"}},
        {"ml", {"milliliter", "milliliters"}},
        {"l", {"liter", "liters"}},
        {"L", {"liter", "liters"}},
        {"gal", {"gallon", "gallons"}},
        {"km/h", {"kilometer per hour", "kilometers per hour"}},
        {"kmh", {"kilometer per hour", "kilometers per hour"}},
        {"kph", {"kilometer per hour", "kilometers per hour"}},
        {"mph", {"mile per hour", "miles per hour"}},
        {"m/s", {"meter per second", "meters per second"}},
        {"mbps", {"megabit per second", "megabits per second"}},
        {"gbps", {"gigabit per second", "gigabits per second"}},
        {"kbps", {"kilobit per second", "kilobits per second"}},
        {"s", {"second", "seconds"}},
        {"sec", {"second", "seconds"}},
        {"min", {"minute", "minutes"}},
        {"h", {"hour", "hours"}},
        {"hr", {"hour", "hours"}},
        {"hrs", {"hour", "hours"}},
        {"\u00B0C", {"degree Celsius", "degrees Celsius"}},
        {"C", {"degree Celsius", "degrees Celsius"}},
        {"\u00B0F", {"degree Fahrenheit", "degrees Fahrenheit"}},
        {"F", {"degree Fahrenheit", "degrees Fahrenheit"}},
        {"\u00B0K", {"kelvin", "kelvin"}},
        {"KB", {"kilobyte", "kilobytes"}},
        {"MB", {"megabyte", "megabytes"}},
        {"GB", {"gigabyte", "gigabytes"}},
        {"TB", {"terabyte", "terabytes"}},
        {"sq ft", {"square foot", "square feet"}},
        {"sq m", {"square meter", "square meters"}},
        {"sq km", {"square kilometer", "square kilometers"}},
        {"mm\u00B3", {"cubic millimeter", "cubic millimeters"}},
        {"cm\u00B3", {"cubic centimeter", "cubic centimeters"}},
        {"m\u00B3", {"cubic meter", "cubic meters"}},
        {"km\u00B3", {"cubic kilometer", "cubic kilometers"}},
        {"Hz", {"hertz", "hertz"}},
        {"kHz", {"kilohertz", "kilohertz"}},
        {"MHz", {"megahertz", "megahertz"}},
        {"GHz", {"gigahertz", "gigahertz"}},
        {"psi", {"p s i", "p s i"}},
        {"atm", {"atmosphere", "atmospheres"}},
        {"%", {"percent", "percent"}},
    };
    return table;
}

// Area and volume spellings of the dimension reading ("3x4 m2").
std::optional<std::string_view> dimension_unit(std::string_view spelling) {
    // Looked up by exact match of everything after the first space, so "3x4 m2" is read but "3x4 m
    // 2" is not.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kSpellings = {{
        {"m2", "square meters"},
        {"m\u00B2", "square meters"},
        {"m3", "cubic meters"},
        {"m\u00B3", "cubic meters"},
        {"ft2", "square feet"},
        {"km2", "square kilometers"},
        {"km\u00B2", "square kilometers"},
        {"cm2", "square centimeters"},
        {"cm\u00B2", "square centimeters"},
        {"mm2", "square millimeters"},
        {"mm\u00B2", "square millimeters"},
        {"km3", "cubic kilometers"},
        {"km\u00B3", "cubic kilometers"},
    }};
    for (const auto& [key, spoken] : kSpellings) {
        if (key == spelling) return spoken;
    }
    return std::nullopt;
}

constexpr std::array<std::string_view, 4> kMeasureScaleWords = {"thousand", "million", "billion", "trillion"};

// An optional "+" and ASCII digits, commas already removed, within 128 bits.
std::optional<uint128> whole_number(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    return parse_unsigned_digits(text);
}

// "2.5-inch" -> "two point five inch", "1.5x" -> "one point five x".
std::optional<std::string> parse_decimal_unit(std::string_view text) {
    std::string_view head;
    std::string_view suffix;
    // A dash takes precedence: once one is present the "x" form is not tried. Everything after the
    // first dash must be letters, so "-5 kg" is rejected here.
    if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        suffix = text.substr(dash + 1);
        if (!all_ascii_letters(suffix)) return std::nullopt;
        head = text.substr(0, dash);
    } else if (text.back() == 'x' || text.back() == 'X') {
        suffix = text.substr(text.size() - 1);
        head = text.substr(0, text.size() - 1);
    } else {
        return std::nullopt;
    }
    std::size_t point = head.find('.');
    // Only a decimal qualifies, so "5-inch" without a point is not read by this reader.
    if (point == std::string_view::npos) return std::nullopt;
    std::string_view fraction = head.substr(point + 1);
    if (!all_ascii_digits(fraction)) return std::nullopt;
    auto whole = whole_number(without(head.substr(0, point), ','));
    if (!whole) return std::nullopt;
    // Trace "2.5-inch": head "2.5" and suffix "inch" give whole 2 and fraction "5", read as "two
    // point five inch". The suffix is kept as written, not looked up in the units table.
    return format("{} point {} {}", {number_to_words_and(*whole), spell_digits(fraction), suffix});
}

// "10x20 m2" -> "ten by twenty square meters".
std::optional<std::string> parse_dimension(std::string_view text) {
    // The first space divides the sides from the unit, so sides written with spaces ("10 x 20 m2")
    // are not read here.
    std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    auto unit = dimension_unit(text.substr(blank + 1));
    if (!unit) return std::nullopt;
    std::string_view sides = text.substr(0, blank);
    // Trace "10x20 m2": sides "10x20" split at index 2 into "10" and "20", giving "ten by twenty
    // square meters". Only the first x splits, so a third side leaves an x in the right part and
    // fails the digit check.
    std::size_t times = sides.find_first_of("xX");
    if (times == std::string_view::npos) return std::nullopt;
    std::string_view left = sides.substr(0, times);
    std::string_view right = sides.substr(times + 1);
    if (!all_ascii_digits(left) || !all_ascii_digits(right)) return std::nullopt;
    auto a = parse_unsigned_digits(left);
    auto b = parse_unsigned_digits(right);
    if (!a || !b) return std::nullopt;
    return format("{} by {} {}", {number_to_words_and(*a), number_to_words_and(*b), *unit});
}

// "5 million km": a whole number, a scale word and the unit's plural.
std::optional<std::string> parse_scaled(std::string_view number, const UnitInfo& unit) {
    auto words = split_white_space(number);
    // At least two words are needed: one or more for the number, then the scale word last.
    if (words.size() < 2) return std::nullopt;
    std::string scale(words.back());
    // Lower-cased so the scale word matches in any case ("5 Million km").
    std::transform(scale.begin(), scale.end(), scale.begin(), ascii_lower);
    if (std::find(kMeasureScaleWords.begin(), kMeasureScaleWords.end(), scale) == kMeasureScaleWords.end()) {
        return std::nullopt;
    }
    // Example "1,500 million km": the words before the scale, joined and stripped of commas, give
    // 1500. That is read as "one thousand five hundred million kilometers"; the plural is used
    // even for "1 million km".
    auto n = whole_number(without(join(words, 0, words.size() - 1), ','));
    if (!n) return std::nullopt;
    return format("{} {}", {format("{} {}", {number_to_words_and(*n), scale}), unit.plural});
}

// A plain or decimal number before the unit; singular only for exactly 1.
std::optional<std::string> parse_plain(std::string_view number, const UnitInfo& unit) {
    bool negative = false;
    // Only one leading minus is taken. The space after it is trimmed, so "- 5 kg" reads like "-5
    // kg".
    if (number.starts_with('-')) {
        negative = true;
        number = trim(number.substr(1));
    }
    std::string digits = without(number, ',');
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return is_ascii_digit(c) || c == '.'; })) {
        return std::nullopt;
    }
    // A lone point is no quantity.
    if (!std::any_of(digits.begin(), digits.end(), is_ascii_digit)) return std::nullopt;
    if (std::size_t point = digits.find('.'); point != std::string::npos) {
        std::string_view wholeText = std::string_view(digits).substr(0, point);
        // A number that starts with its point (".5") takes 0 as its whole part.
        auto whole = wholeText.empty() ? std::optional<int128>(0) : parse_digits(wholeText);
        // The whole part must fit 64 bits. Everything after the first point is spelled digit by
        // digit, and a decimal always takes the plural: "1.0 kg" is "one point zero kilograms".
        if (!narrow_to_64(whole)) return std::nullopt;
        std::string spoken = format(negative ? "minus {} point {}" : "{} point {}",
                                    {number_to_words_and(static_cast<uint128>(*whole)),
                                     spell_digits(std::string_view(digits).substr(point + 1))});
        return format("{} {}", {spoken, unit.plural});
    }
    auto n = parse_unsigned_digits(digits);
    if (!n) return std::nullopt;
    std::string spoken = number_to_words_and(*n);
    if (negative) spoken = format("minus {}", {spoken});
    // Only exactly 1 takes the singular, and the sign does not change that: "-1 kg" is "minus one
    // kilogram", while "0 kg" is "zero kilograms".
    return format("{} {}", {spoken, *n == 1 ? unit.singular : unit.plural});
}

// Returns the first reading that works among all matching symbols. A long symbol whose number
// fails to read still leaves room for a shorter one.
std::optional<std::string> parse_unit_symbol(std::string_view text) {
    struct Candidate {
        std::string_view symbol;
        const UnitInfo* unit;
    };
    std::vector<Candidate> candidates;
    for (const auto& [symbol, unit] : units()) {
        if (!text.ends_with(symbol)) continue;
        if (symbol.size() < text.size()) {
            char before = text[text.size() - symbol.size() - 1];
            const bool singleLetter = symbol.size() == 1 && is_ascii_letter(symbol[0]);
            // The symbol must stand apart from what precedes it. A space always passes; a digit
            // passes only for symbols that are not a single letter. So "5km" and "50%" are read
            // but "5m" is not, and "30°C" does not match "C" because the byte before it belongs to
            // the degree sign.
            if (!(before == ' ' || (!singleLetter && is_ascii_digit(before)))) continue;
        }
        // The pointer refers into the static units table, which outlives the candidates.
        candidates.push_back({symbol, &unit});
    }
    // Longest first lets "sq ft" win over "ft" in "5 sq ft". Symbols of equal length have no fixed
    // order, since neither the hash map's iteration nor std::sort keeps one.
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.symbol.size() > b.symbol.size(); });
    for (const auto& candidate : candidates) {
        std::string_view number = trim(text.substr(0, text.size() - candidate.symbol.size()));
        // A text that is only the symbol has no number to read.
        if (number.empty()) continue;
        // "1990 s" is a decade, not a duration.
        if (candidate.symbol == "s" && number.size() == 4 && all_ascii_digits(number) &&
            *parse_digits(number) % 10 == 0) {
            continue;
        }
        // Several words mean a scaled number or a spaced minus. A failed scaled reading falls
        // through to parse_plain, which handles "- 5".
        if (split_white_space(number).size() > 1) {
            if (auto scaled = parse_scaled(number, *candidate.unit)) return scaled;
        }
        if (auto plain = parse_plain(number, *candidate.unit)) return plain;
    }
    return std::nullopt;
}

// "5 km/s" -> "five kilometers per second", "60/min" -> "sixty per minute".
std::optional<std::string> parse_per(std::string_view text) {
    // The first slash splits the text, so the left side holds no slash. The call back into parse
    // below therefore ends at this reader without going deeper.
    std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view left = trim(text.substr(0, slash));
    std::string_view right = trim(text.substr(slash + 1));
    // The right side must be a whole key of the units table.
    auto unit = units().find(right);
    if (unit == units().end()) return std::nullopt;
    // The left side may be a full measure ("5 km/s" gives "five kilometers per second"). Failing
    // that, it may be a bare whole number ("60/min" gives "sixty per minute").
    std::optional<std::string> leftWords = parse(left);
    if (!leftWords) {
        auto n = whole_number(without(left, ','));
        if (!n) return std::nullopt;
        leftWords = number_to_words_and(*n);
    }
    return format("{} per {}", {*leftWords, unit->second.singular});
}

}  // namespace

// Each reader returns either a reading of the whole text or nothing, never a partial reading. The
// order of the calls therefore decides which reading wins when several could apply.
std::optional<std::string> parse(std::string_view text) {
    std::string_view trimmed = trim(text);
    if (trimmed.empty()) return std::nullopt;
    if (auto r = parse_decimal_unit(trimmed)) return r;
    if (auto r = parse_dimension(trimmed)) return r;
    if (auto r = parse_unit_symbol(trimmed)) return r;
    return parse_per(trimmed);
}

}  // namespace textnorm::tn::en::measure
