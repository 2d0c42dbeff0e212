/*
 * Turns a short written snippet into the English words for speech, following an interpret-as kind.
 * interpret strips and lowercases the kind, strips the content and dispatches to one reader per
 * kind. A reader that cannot parse its input returns the content instead. Number words all come
 * from spellOut, which delegates to platform::text::spellOutInteger with "en_US_POSIX" and handles
 * magnitudes of a quintillion and above itself. ordinalWord and interpretYear build on spellOut
 * and are reused by the date, fraction and duration readers. The regexes are function-local
 * statics built on first use, and the file holds no mutable state.
 */
#include "Dorive/TTS/Shared/SayAsInterpreter.hpp"

#include "Dorive/TTS/Shared/TextCharacters.hpp"
#include "Platform/Text/NumberFormat.hpp"
#include "Platform/Text/Regex.hpp"
#include "Platform/Text/Unicode.hpp"

#include <array>
#include <vector>

namespace dorive::SayAsInterpreter {

namespace chars = TextCharacters;

namespace {

// Index 0 is a placeholder: ordinalWord reads this table only for 1 to 19.
const std::array<const char*, 20> ordinalWords = {
    "",          "first",      "second",     "third",      "fourth",    "fifth",   "sixth",
    "seventh",   "eighth",     "ninth",      "tenth",      "eleventh",  "twelfth", "thirteenth",
    "fourteenth", "fifteenth", "sixteenth",  "seventeenth", "eighteenth", "nineteenth"};

// Indexed by month number; the month lambda in formatDate rejects anything outside 1 to 12 before
// indexing.
const std::array<const char*, 13> monthNames = {"",     "January", "February",  "March",   "April",
                                                "May",  "June",    "July",      "August",  "September",
                                                "October", "November", "December"};

// Indexed by the digit's byte minus '0', which is only done after isAsciiDigit has passed.
const std::array<const char*, 10> digitNames = {"zero", "one", "two",   "three", "four",
                                                "five", "six", "seven", "eight", "nine"};

// Every run of digits becomes one date component, in order of appearance.
const platform::text::Regex& digitPattern() {
    static const platform::text::Regex regex(R"(\d+)");
    return regex;
}
// Capture group 1 is the number before an apostrophe, so for 3'15" the minutes are 3.
const platform::text::Regex& minutePattern() {
    static const platform::text::Regex regex(R"((\d+)')");
    return regex;
}
// The custom raw-string delimiter lets the pattern contain the double quote: for 3'15" the seconds
// are 15.
const platform::text::Regex& secondPattern() {
    static const platform::text::Regex regex(R"re((\d+)")re");
    return regex;
}

// The characters of the text that have the numeric property (and, when asked, "-" and "."), in order.
std::string keeping(std::string_view content, bool minus, bool point) {
    std::string kept;
    for (const auto& character : chars::characters(content)) {
        // Example: keeping("-1,234.5", true, true) gives "-1234.5". Non-ASCII numeric characters
        // are kept too, and parseInteger then rejects them, so the caller falls back to the
        // content.
        if (chars::isNumber(character) || (minus && character == "-") || (point && character == ".")) kept += character;
    }
    return kept;
}

// Returns the fallback text whenever spellOut gives nothing.
std::string spelledOr(std::int64_t value, std::string_view fallback) {
    auto spelled = spellOut(value);
    return spelled ? *spelled : std::string(fallback);
}

// Emits one word per ASCII digit and drops everything else, so "4-2" reads "four two" and a text
// with no digits gives "".
std::string interpretDigits(std::string_view content) {
    std::vector<std::string> words;
    for (const auto& character : chars::characters(content)) {
        if (chars::isAsciiDigit(character)) words.emplace_back(digitNames[static_cast<std::size_t>(character[0] - '0')]);
    }
    return chars::joined(words, " ");
}

// Example: "ab1" becomes "a b 1", one grapheme cluster per word.
std::string interpretCharacters(std::string_view content) { return chars::joined(chars::characters(content), " "); }

// A number with one decimal point reads as its integer part, "point" and the digits after it; any other
// text as the integer its numeric characters and minus signs make.
std::string interpretCardinal(std::string_view content) {
    // Example "1,234.50": the comma is dropped, giving whole "1234" and fraction "50", which read
    // as the spelled integer, "point" and "five zero". "5." has an empty fraction and reads as the
    // integer alone. ".5" has an empty whole that does not parse, so the content comes back.
    const std::string kept = keeping(content, true, true);
    const auto point = kept.find('.');
    if (point != std::string::npos) {
        const std::string whole = kept.substr(0, point);
        const std::string fraction = kept.substr(point + 1);
        // A second point, as in "1.2.3", makes the text unreadable as a number.
        if (fraction.find('.') != std::string::npos) return std::string(content);
        const auto integer = parseInteger(whole);
        if (!integer) return std::string(content);
        auto spelled = spellOut(*integer);
        if (!spelled) return std::string(content);
        if (fraction.empty()) return *spelled;
        const std::string digits = interpretDigits(fraction);
        // A fraction made only of minus signs, as in "1.-", yields no digit words and returns the
        // content.
        if (digits.empty() || chars::containsNumber(digits)) return std::string(content);
        // A negative number below one keeps its sign, which the integer part "-0" would lose.
        const std::string sign = (*integer == 0 && whole.starts_with("-")) ? "minus " : "";
        return sign + *spelled + " point " + digits;
    }
    // Without a point, "12,000" reads as 12000, while "1-2" fails to parse and comes back
    // unchanged.
    const auto value = parseInteger(kept);
    if (!value) return std::string(content);
    return spelledOr(*value, content);
}

std::string interpretOrdinal(std::string_view content) {
    // Minus signs and letters are dropped before parsing, so "21st" is read as 21.
    const auto value = parseInteger(keeping(content, false, false));
    return value ? ordinalWord(*value) : std::string(content);
}

// Rewrites the last word of a spelled number into its ordinal form. Example: 112 has last two
// digits 12, so "one hundred twelve" becomes "one hundred twelfth".
std::string addOrdinalSuffix(std::string spelling, std::int64_t n) {
    const std::int64_t lastTwo = n % 100;
    // The teen cases are handled first because "twelve" plus "th" would be wrong, and its last
    // digit 2 would not match the "two" ending.
    if (lastTwo == 11 || lastTwo == 12 || lastTwo == 13) {
        static const std::array<std::pair<const char*, const char*>, 3> teens = {
            {{"eleven", "eleventh"}, {"twelve", "twelfth"}, {"thirteen", "thirteenth"}}};
        for (const auto& [cardinal, ordinal] : teens) {
            if (spelling.ends_with(cardinal)) return spelling.substr(0, spelling.size() - std::string_view(cardinal).size()) + ordinal;
        }
        return spelling + "th";
    }
    struct Ending {
        std::int64_t digit;
        const char* cardinal;
        const char* ordinal;
    };
    // Last digits 4, 6 and 7 are absent because "four", "six" and "seven" just take "th". A 0
    // ending in "y" becomes "ieth", so "twenty" turns into "twentieth", while "one hundred" falls
    // through to "one hundredth".
    static const std::array<Ending, 7> endings = {{{0, "y", "ieth"},
                                                   {1, "one", "first"},
                                                   {2, "two", "second"},
                                                   {3, "three", "third"},
                                                   {5, "five", "fifth"},
                                                   {8, "eight", "eighth"},
                                                   {9, "nine", "ninth"}}};
    const std::int64_t last = n % 10;
    for (const auto& ending : endings) {
        if (ending.digit == last && spelling.ends_with(ending.cardinal)) {
            return spelling.substr(0, spelling.size() - std::string_view(ending.cardinal).size()) + ending.ordinal;
        }
    }
    return spelling + "th";
}

// Maps the format to an order of parts and consumes components by position, ignoring extra
// components. Any unrecognised format, "mdy" included, uses month, day, year. Example: [12, 25,
// 2023] with "mdy" gives "December", the ordinal of 25 and interpretYear(2023).
std::optional<std::string> formatDate(const std::vector<std::int64_t>& components, const std::string& format) {
    const auto month = [&](std::int64_t value) -> std::optional<std::string> {
        if (value < 1 || value > 12) return std::nullopt;
        return std::string(monthNames[static_cast<std::size_t>(value)]);
    };
    enum class Part { month, day, year };
    std::vector<Part> parts;
    if (format == "dmy") {
        parts = {Part::day, Part::month, Part::year};
    } else if (format == "ymd") {
        parts = {Part::year, Part::month, Part::day};
    } else if (format == "md") {
        parts = {Part::month, Part::day};
    } else if (format == "dm") {
        parts = {Part::day, Part::month};
    } else if (format == "y") {
        parts = {Part::year};
    } else if (format == "m") {
        parts = {Part::month};
    } else if (format == "d") {
        parts = {Part::day};
    } else {
        parts = {Part::month, Part::day, Part::year};
    }
    // Example: "12/25" under the default order has only two components for three parts, so the
    // date comes back as written.
    if (components.size() < parts.size()) return std::nullopt;
    std::vector<std::string> words;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        switch (parts[i]) {
            case Part::month: {
                auto name = month(components[i]);
                if (!name) return std::nullopt;
                words.push_back(*name);
                break;
            }
            case Part::day: words.push_back(ordinalWord(components[i])); break;
            case Part::year: words.push_back(interpretYear(components[i])); break;
        }
    }
    return chars::joined(words, " ");
}

std::string interpretDate(std::string_view content, const std::optional<std::string>& format) {
    std::vector<std::int64_t> components;
    for (const auto& match : digitPattern().allMatches(content)) {
        if (auto value = parseInteger(match.text())) components.push_back(*value);
    }
    if (components.empty()) return std::string(content);
    // The format is lowercased, so "DMY" works like "dmy".
    const std::string chosen = format ? platform::text::lowercased(*format) : std::string("mdy");
    auto result = formatDate(components, chosen);
    return result && !result->empty() ? *result : std::string(content);
}

// Gives 0 when the pattern is absent or its number does not parse, and interpretDuration then
// leaves that unit out.
std::int64_t firstCaptured(const platform::text::Regex& pattern, std::string_view content) {
    const auto match = pattern.firstMatch(content);
    if (!match) return 0;
    return parseInteger((*match)[1].text).value_or(0);
}

// Example: 2'30" gives "two minutes thirty seconds" and 1'0" gives "one minute". 0'0" produces no
// parts and returns the content.
std::string interpretDuration(std::string_view content) {
    const std::int64_t minutes = firstCaptured(minutePattern(), content);
    const std::int64_t seconds = firstCaptured(secondPattern(), content);
    std::vector<std::string> parts;
    if (minutes >= 1) parts.push_back(spelledOr(minutes, std::to_string(minutes)) + (minutes == 1 ? " minute" : " minutes"));
    if (seconds > 0) parts.push_back(spelledOr(seconds, std::to_string(seconds)) + (seconds == 1 ? " second" : " seconds"));
    return parts.empty() ? std::string(content) : chars::joined(parts, " ");
}

// Splits on colons and keeps only pieces that parse once spaces and tabs are stripped. Seconds are
// ignored, so "14:30:15" reads as hour 14 and minute 30. In "7:05 pm" the piece "05 pm" fails,
// which leaves one number, and the content comes back.
std::string interpretClockTime(std::string_view content) {
    std::vector<std::int64_t> numbers;
    std::size_t start = 0;
    // The <= bound also visits the empty piece after a trailing colon, so the final piece is never
    // missed.
    while (start <= content.size()) {
        const auto colon = content.find(':', start);
        const auto piece = content.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (!piece.empty()) {
            if (auto value = parseInteger(chars::strippingSpacesAndTabs(piece))) numbers.push_back(*value);
        }
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (numbers.size() < 2) return std::string(content);
    const std::string hour = spelledOr(numbers[0], std::to_string(numbers[0]));
    const std::int64_t minute = numbers[1];
    // "7:00" reads with "o'clock", minutes 1 to 9 get "oh" as in "seven oh five", and other
    // minutes follow the hour directly.
    if (minute == 0) return hour + " o'clock";
    const std::string minuteWords = spelledOr(minute, std::to_string(minute));
    if (minute >= 1 && minute <= 9) return hour + " oh " + minuteWords;
    return hour + " " + minuteWords;
}

std::string interpretTime(std::string_view content) {
    // An apostrophe or double quote takes precedence over colons, so "1:02'" is read as a
    // duration.
    if (content.find('\'') != std::string_view::npos || content.find('"') != std::string_view::npos) {
        return interpretDuration(content);
    }
    if (content.find(':') != std::string_view::npos) return interpretClockTime(content);
    return std::string(content);
}

// Halves and quarters have their own words. Other denominators use their ordinal, with an "s"
// added when the numerator is not 1: 3/8 gives "three eighths" and 1/3 gives "one third".
std::optional<std::string> spellFraction(std::int64_t numerator, std::int64_t denominator) {
    const std::string spelled = spelledOr(numerator, std::to_string(numerator));
    if (denominator == 2) return numerator == 1 ? std::string("one half") : spelled + " halves";
    if (denominator == 4) return numerator == 1 ? std::string("one quarter") : spelled + " quarters";
    return spelled + " " + ordinalWord(denominator) + (numerator != 1 ? "s" : "");
}

// Needs exactly two non-empty pieces around slashes, so "3//4" still reads as 3 over 4. A
// denominator below 1 is rejected.
std::optional<std::string> parseFractionPart(std::string_view text) {
    const auto pieces = chars::splitDroppingEmpty(text, '/');
    if (pieces.size() != 2) return std::nullopt;
    const auto numerator = parseInteger(chars::strippingSpacesAndTabs(pieces[0]));
    const auto denominator = parseInteger(chars::strippingSpacesAndTabs(pieces[1]));
    if (!numerator || !denominator || *denominator < 1) return std::nullopt;
    return spellFraction(*numerator, *denominator);
}

std::string interpretFraction(std::string_view content) {
    // Treating "+" as a space lets "1+1/2" and "1 1/2" both read as the mixed number "one and one
    // half".
    std::string spaced(content);
    for (char& c : spaced) {
        if (c == '+') c = ' ';
    }
    const auto pieces = chars::splitDroppingEmpty(spaced, ' ');
    if (pieces.size() == 2) {
        const auto whole = parseInteger(pieces[0]);
        const auto fraction = parseFractionPart(pieces[1]);
        if (whole && fraction) return spelledOr(*whole, pieces[0]) + " and " + *fraction;
    }
    // When the mixed-number reading fails, the whole content is tried as a plain fraction.
    if (auto fraction = parseFractionPart(content)) return *fraction;
    return std::string(content);
}

}  // namespace

std::optional<std::int64_t> parseInteger(std::string_view text) { return chars::parseInteger(text); }

// Example: 2.5 quintillion splits into high 2 and low 500 quadrillion, which are spelled
// separately and joined around "quintillion".
std::optional<std::string> spellOut(std::int64_t value) {
    // The locale's rules stop below a quintillion and print digits from there on; larger magnitudes are
    // spelled as quintillions and the rest.
    constexpr std::int64_t quintillion = 1'000'000'000'000'000'000;
    if (value <= -quintillion || value >= quintillion) {
        // The split happens before taking magnitudes, so -high and -low never overflow, even for
        // the most negative int64.
        const std::int64_t high = value / quintillion;  // at most 9 in magnitude
        const std::int64_t low = value % quintillion;   // below a quintillion in magnitude
        auto highWords = spellOut(high < 0 ? -high : high);
        if (!highWords) return std::nullopt;
        std::string words = (value < 0 ? "minus " : "") + *highWords + " quintillion";
        if (low != 0) {
            auto lowWords = spellOut(low < 0 ? -low : low);
            if (!lowWords) return std::nullopt;
            words += " " + *lowWords;
        }
        return words;
    }
    auto spelled = platform::text::spellOutInteger(value, "en_US_POSIX");
    // An empty spelling counts as none, so callers fall back to digits.
    if (!spelled || spelled->empty()) return std::nullopt;
    return spelled;
}

std::string ordinalWord(std::int64_t n) {
    if (n >= 1 && n <= 19) return ordinalWords[static_cast<std::size_t>(n)];
    auto spelled = spellOut(n);
    // When spelling fails, the digits are followed by "th".
    if (!spelled) return std::to_string(n) + "th";
    return addOrdinalSuffix(*spelled, n);
}

std::string interpretYear(std::int64_t year) {
    // Examples: 1900 gives the spelled 19 and "hundred", 2000 gives "two thousand", and 1999 gives
    // the spelled 19 and 99.
    if (year < 1000 || year > 9999) return spelledOr(year, std::to_string(year));
    const std::int64_t hi = year / 100;
    const std::int64_t lo = year % 100;
    const std::string high = spelledOr(hi, std::to_string(hi));
    if (lo == 0) return year == 2000 ? std::string("two thousand") : high + " hundred";
    const std::string low = spelledOr(lo, std::to_string(lo));
    if (year >= 2001 && year <= 2009) return "two thousand " + low;
    if (lo >= 10) return high + " " + low;
    return high + " oh " + low;
}

std::string interpret(std::string_view rawContent, std::string_view interpretAs, const std::optional<std::string>& format) {
    // Only spaces and tabs are stripped from the kind and the content, not line breaks.
    const std::string kind = platform::text::lowercased(chars::strippingSpacesAndTabs(interpretAs));
    const std::string content = chars::strippingSpacesAndTabs(rawContent);
    if (kind == "characters" || kind == "spell-out") return interpretCharacters(content);
    if (kind == "cardinal" || kind == "number") return interpretCardinal(content);
    if (kind == "ordinal") return interpretOrdinal(content);
    if (kind == "year") {
        const auto value = parseInteger(keeping(content, false, false));
        // Unlike most readers, this fallback and the one for an unknown kind return the raw,
        // unstripped content.
        return value ? interpretYear(*value) : std::string(rawContent);
    }
    if (kind == "digits") return interpretDigits(content);
    if (kind == "date") return interpretDate(content, format);
    if (kind == "time") return interpretTime(content);
    // Numeric characters are kept first, so "(555) 123" reads as "five five five one two three".
    if (kind == "telephone") return interpretDigits(keeping(content, false, false));
    if (kind == "fraction") return interpretFraction(content);
    return std::string(rawContent);
}

}  // namespace dorive::SayAsInterpreter
