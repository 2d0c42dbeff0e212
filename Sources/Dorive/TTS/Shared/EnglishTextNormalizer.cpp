/*
 * Rewrites digit strings in English text as words before phonemization. normalize runs seven
 * regular-expression passes through apply, and each pass feeds the next. Each transform builds its
 * reading with SayAsInterpreter through spell, or returns none to leave the match as written for a
 * later pass. The order matters: times, decades, decimals and ordinals are taken before their
 * digits could be read as plain numbers. normalizeForFrontend prefers the grammar engine's result
 * and falls back to these passes.
 */
#include "Dorive/TTS/Shared/EnglishTextNormalizer.hpp"

#include "Dorive/TTS/Shared/GrammarTextNormalizer.hpp"
#include "Dorive/TTS/Shared/SayAsInterpreter.hpp"
#include "Dorive/TTS/Shared/TextCharacters.hpp"
#include "Platform/Text/Regex.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>

namespace dorive::EnglishTextNormalizer {

using platform::text::Regex;

namespace {

// Shared by every pass: never start inside a word, a longer number, a decimal, a thousands group or a time.
#define NOT_AFTER_TOKEN "(?<![A-Za-z0-9.,:])"

const Regex& meridiemTimeRegex() {
    // Hour 1-12 and minute 00-59, then a or p followed by "m", ".m" or ".m."; "13:00 pm" and "7:75
    // pm" do not match.
    static const Regex regex(NOT_AFTER_TOKEN R"((1[0-2]|[1-9]):([0-5][0-9])\s*([AaPp])(?:\.[Mm]\.?|[Mm])(?![A-Za-z]))");
    return regex;
}
const Regex& decadeRegex() {
    // An optional apostrophe, four or two digits, then 's', as in "1990s" or "'80s".
    static const Regex regex(NOT_AFTER_TOKEN R"('?([0-9]{4}|[0-9]{2})s(?![A-Za-z0-9]))");
    return regex;
}
const Regex& decimalRegex() {
    // The lookaheads refuse a decimal followed by a letter or digit, or by a separator and a
    // digit, so "1.2.3" is not read as a decimal.
    static const Regex regex(NOT_AFTER_TOKEN R"(([0-9]+)\.([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))");
    return regex;
}
const Regex& ordinalRegex() {
    // Any suffix is matched here; spellOrdinal checks that it agrees with the number.
    static const Regex regex(NOT_AFTER_TOKEN R"(([0-9]+)(st|nd|rd|th)(?![A-Za-z]))");
    return regex;
}
const Regex& leadingZeroRegex() {
    static const Regex regex(NOT_AFTER_TOKEN R"((0[0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))");
    return regex;
}
const Regex& yearRegex() {
    // Exactly four digits; spellYear narrows the range, and other four-digit numbers fall to the
    // cardinal pass.
    static const Regex regex(NOT_AFTER_TOKEN R"(([0-9]{4})(?![A-Za-z0-9])(?![.,:][0-9]))");
    return regex;
}
const Regex& cardinalRegex() {
    static const Regex regex(NOT_AFTER_TOKEN R"(([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))");
    return regex;
}

#undef NOT_AFTER_TOKEN

// The say-as reading with its hyphens as spaces ("twenty-one" -> "twenty one"); none when a number is left.
std::optional<std::string> spell(const std::string& content, const char* interpretAs) {
    // Hyphens become spaces. A reading that still holds a number gives none, so the match stays
    // for a later pass.
    std::string spelled = SayAsInterpreter::interpret(content, interpretAs);
    std::replace(spelled.begin(), spelled.end(), '-', ' ');
    if (TextCharacters::containsNumber(spelled)) return std::nullopt;
    return spelled;
}

std::optional<std::string> spellMeridiemTime(const std::vector<std::string>& groups) {
    auto time = spell(groups[1] + ":" + groups[2], "time");
    if (!time) return std::nullopt;
    // The regex allows only a or p here, so anything but "p" reads as a m.
    const bool pm = platform::text::lowercased(groups[3]) == "p";
    return *time + (pm ? " p m" : " a m");
}

std::optional<std::string> spellDecade(const std::vector<std::string>& groups) {
    const std::string& decade = groups[1];
    // Refuses "1995s" because its last digit is not 0; "00s" and "0000s" are refused by the zero
    // check below.
    if (decade.empty() || decade.back() != '0') return std::nullopt;
    const auto value = SayAsInterpreter::parseInteger(decade);
    if (!value || *value == 0) return std::nullopt;
    // Four digits read as a year and two as a cardinal. Pluralising "eighty" gives "eighties", and
    // "nineteen ninety" gives "nineteen nineties".
    auto spelled = spell(decade, decade.size() == 4 ? "year" : "cardinal");
    if (!spelled || spelled->empty()) return std::nullopt;
    return pluralizeLastWord(*spelled);
}

std::optional<std::string> spellDecimal(const std::vector<std::string>& groups) {
    auto whole = spell(groups[1], "cardinal");
    if (!whole) return std::nullopt;
    auto fraction = spell(groups[2], "digits");
    if (!fraction) return std::nullopt;
    return *whole + " point " + *fraction;
}

std::optional<std::string> spellOrdinal(const std::vector<std::string>& groups) {
    const auto n = SayAsInterpreter::parseInteger(groups[1]);
    if (!n) return std::nullopt;
    const std::int64_t lastTwo = *n % 100;
    const std::int64_t last = *n % 10;
    // 111 has last two digits 11 and expects "th", so "111st" is refused, while 21 expects "st"
    // from its last digit.
    const char* expected = (lastTwo == 11 || lastTwo == 12 || lastTwo == 13) ? "th"
                           : last == 1                                       ? "st"
                           : last == 2                                       ? "nd"
                           : last == 3                                       ? "rd"
                                                                             : "th";
    if (platform::text::lowercased(groups[2]) != expected) return std::nullopt;
    return spell(groups[1], "ordinal");
}

std::optional<std::string> spellLeadingZeros(const std::vector<std::string>& groups) {
    return spell(groups[1], "digits");
}

std::optional<std::string> spellYear(const std::vector<std::string>& groups) {
    const auto year = SayAsInterpreter::parseInteger(groups[1]);
    // Outside 1000-2099 the match stays for the cardinal pass.
    if (!year || *year < 1000 || *year > 2099) return std::nullopt;
    return spell(groups[1], "year");
}

std::optional<std::string> spellCardinal(const std::vector<std::string>& groups) {
    return spell(groups[1], "cardinal");
}

}  // namespace

std::string apply(const Regex& pattern, std::string_view text, const Transform& transform) {
    const auto matches = pattern.allMatches(text);
    if (matches.empty()) return std::string(text);
    std::string result = platform::text::sanitizeUtf8(text);
    // Replacing from the last match backwards leaves the offsets of earlier matches valid.
    for (auto match = matches.rbegin(); match != matches.rend(); ++match) {
        std::vector<std::string> groups;
        groups.reserve(match->groups.size());
        // Group 0 is the whole match; a group that took no part becomes an empty string.
        for (const auto& group : match->groups) groups.push_back(group.matched ? group.text : std::string());
        if (auto replacement = transform(groups)) result.replace(match->begin(), match->end() - match->begin(), *replacement);
    }
    return result;
}

std::string normalize(std::string_view text) {
    std::string result = apply(meridiemTimeRegex(), text, spellMeridiemTime);
    result = apply(decadeRegex(), result, spellDecade);
    result = apply(decimalRegex(), result, spellDecimal);
    result = apply(ordinalRegex(), result, spellOrdinal);
    result = apply(leadingZeroRegex(), result, spellLeadingZeros);
    result = apply(yearRegex(), result, spellYear);
    return apply(cardinalRegex(), result, spellCardinal);
}

std::string normalizeForFrontend(std::string_view text) {
    // The engine's result is taken only when it differs from the input; an unchanged result falls
    // through to the regex passes.
    if (auto engine = GrammarTextNormalizer::engineResult(text, "en"); engine && *engine != text) return *engine;
    return normalize(text);
}

std::string pluralizeLastWord(std::string_view text) {
    // Splitting drops empty pieces and joining uses single spaces, so leading, trailing and
    // repeated spaces are lost.
    auto pieces = TextCharacters::splitDroppingEmpty(text, ' ');
    if (pieces.empty()) return std::string(text);
    std::string& last = pieces.back();
    if (last.ends_with('y')) {
        last.pop_back();
        last += "ies";
    } else {
        last += "s";
    }
    return TextCharacters::joined(pieces, " ");
}

}  // namespace dorive::EnglishTextNormalizer
