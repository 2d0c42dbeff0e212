/*
 * Spells English text out for the LuxTts front end in three fixed passes. Typographic punctuation
 * is mapped by plain substring replacement, and abbreviations by whole-word, case-insensitive
 * expressions. Numbers go through a chain of expressions whose order matters, since each pass sees
 * the previous pass's output. Money, fractions, decimals and percentages are first rewritten into
 * forms that still hold bare digits, and the last pass turns every remaining digit run into words,
 * so "$1.50" ends as "one dollar, fifty cents". The expressions are compiled once and reused by
 * every call.
 */
#include "Dorive/TTS/LuxTts/G2p/LuxTtsEnglishNormalizer.hpp"

#include "Platform/Text/Regex.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <utility>

namespace dorive {

namespace {

using platform::text::Regex;

// Indexed by value 0 to 19; cardinalOfMagnitude and spelledDigits index it directly, so the order
// must stay.
constexpr std::array<std::string_view, 20> kOnes = {
    "zero",    "one",     "two",       "three",    "four",     "five",    "six",
    "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen"};

// Indexed by the tens digit; slots 0 and 1 stay empty because values below 20 come from kOnes.
constexpr std::array<std::string_view, 10> kTens = {"",      "",      "twenty",  "thirty", "forty",
                                                    "fifty", "sixty", "seventy", "eighty", "ninety"};

// Largest first, because cardinalOfMagnitude peels scales off in this order: 1,234,567 gives the
// million part, then the thousand part, then the rest.
constexpr std::array<std::pair<std::uint64_t, std::string_view>, 4> kScales = {{
    {1'000'000'000'000ULL, "trillion"},
    {1'000'000'000ULL, "billion"},
    {1'000'000ULL, "million"},
    {1'000ULL, "thousand"},
}};

// Only words whose ordinal is not formed by adding "th" or by turning "y" into "ieth"; ordinalize
// checks the last word against these before applying the rule.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kIrregularOrdinals = {{
    {"one", "first"},
    {"two", "second"},
    {"three", "third"},
    {"five", "fifth"},
    {"eight", "eighth"},
    {"nine", "ninth"},
    {"twelve", "twelfth"},
}};

// Applied in this order, each pair over the whole text before the next pair.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kPunctuations = {{
    {"\xEF\xBC\x8C", ","},                                  // fullwidth comma
    {"\xE3\x80\x82", "."},                                  // ideographic full stop
    {"\xEF\xBC\x81", "!"},                                  // fullwidth exclamation mark
    {"\xEF\xBC\x9F", "?"},                                  // fullwidth question mark
    {"\xEF\xBC\x9B", ";"},                                  // fullwidth semicolon
    {"\xEF\xBC\x9A", ":"},                                  // fullwidth colon
    {"\xE3\x80\x81", ","},                                  // ideographic comma
    {"\xE2\x80\x98", "'"},                                  // left single quotation mark
    {"\xE2\x80\x9C", "\""},                                 // left double quotation mark
    {"\xE2\x80\x9D", "\""},                                 // right double quotation mark
    {"\xE2\x80\x99", "'"},                                  // right single quotation mark
    {"\xE2\x8B\xAF", "\xE2\x80\xA6"},                       // midline ellipsis
    {"\xC2\xB7\xC2\xB7\xC2\xB7", "\xE2\x80\xA6"},           // three middle dots
    {"\xE3\x83\xBB\xE3\x83\xBB\xE3\x83\xBB", "\xE2\x80\xA6"},  // three katakana middle dots
    {"...", "\xE2\x80\xA6"},
}};

// Matched as whole words ignoring case, so "Dr" and "DR" both expand, while a trailing period
// stays: "Dr." becomes "doctor.".
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kAbbreviations = {{
    {"mrs", "misess"},   {"mr", "mister"},      {"dr", "doctor"},     {"st", "saint"},
    {"co", "company"},   {"jr", "junior"},      {"maj", "major"},     {"gen", "general"},
    {"drs", "doctors"},  {"rev", "reverend"},   {"lt", "lieutenant"}, {"hon", "honorable"},
    {"sgt", "sergeant"}, {"capt", "captain"},   {"esq", "esquire"},   {"ltd", "limited"},
    {"col", "colonel"},  {"ft", "fort"},        {"etc", "et cetera"}, {"btw", "by the way"},
}};

// Every expression the normalizer uses; abbreviations holds one compiled pattern per
// kAbbreviations pair, together with its full form.
struct Expressions {
    std::vector<std::pair<Regex, std::string>> abbreviations;
    // At least three characters, starting and ending with a digit: "1,000" matches, but "1," does
    // not.
    Regex commaNumber{R"(([0-9][0-9\,]+[0-9]))"};
    Regex pounds{"\xC2\xA3([0-9\\,]*[0-9]+)"};
    Regex dollars{R"(\$([0-9\.\,]*[0-9]+))"};
    Regex fraction{R"(([0-9]+)/([0-9]+))"};
    Regex decimal{R"(([0-9]+\.[0-9]+))"};
    Regex percent{R"(([0-9\.\,]*[0-9]+%))"};
    // The suffix is not tied to the digits; ordinalWords reads only the digits.
    Regex ordinal{R"([0-9]+(st|nd|rd|th))"};
    Regex number{R"([0-9]+)"};

    Expressions() {
        abbreviations.reserve(kAbbreviations.size());
        for (const auto& [abbreviation, fullForm] : kAbbreviations) {
            abbreviations.emplace_back(Regex(std::string("\\b") + std::string(abbreviation) + "\\b",
                                             Regex::Options{.caseInsensitive = true}),
                                       std::string(fullForm));
        }
    }
};

const Expressions& expressions() {
    // A function-local static is initialised once, even when the first calls are concurrent, and
    // is never changed afterwards, so threads can share it.
    static const Expressions compiled;
    return compiled;
}

// A whole-string signed 64-bit decimal parse; empty, partial or out-of-range text gives nothing.
std::optional<std::int64_t> readInteger(std::string_view text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

std::string replaceAllOccurrences(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Resuming after the inserted text keeps a replacement that contains `from` from being
        // matched again; "...." yields one replacement plus a leftover period.
        at += to.size();
    }
    return text;
}

// Digits one by one, separated by spaces, so the number pass reads each as its own word.
std::string spacedDigits(std::string_view digits) {
    std::string out;
    for (char digit : digits) {
        if (!out.empty()) out += ' ';
        out += digit;
    }
    return out;
}

// Names each digit from kOnes; callers pass only runs matched by [0-9]+, since any other character
// would index outside the table.
std::string spelledDigits(std::string_view digits) {
    std::string out;
    for (char digit : digits) {
        if (!out.empty()) out += ' ';
        out += kOnes[static_cast<std::size_t>(digit - '0')];
    }
    return out;
}

// Recursive. Below 1000 it builds the words directly: 42 gives "forty-two" and 305 gives "three
// hundred five". Above that, each scale adds its count in words, the remainder comes last, and the
// parts are joined by commas.
std::string cardinalOfMagnitude(std::uint64_t n) {
    if (n <= 19) return std::string(kOnes[n]);
    if (n <= 99) {
        std::string words(kTens[n / 10]);
        if (n % 10 != 0) words += "-" + std::string(kOnes[n % 10]);
        return words;
    }
    if (n <= 999) {
        std::string words = std::string(kOnes[n / 100]) + " hundred";
        if (n % 100 != 0) words += " " + cardinalOfMagnitude(n % 100);
        return words;
    }
    std::string words;
    auto addPart = [&words](const std::string& part) {
        if (!words.empty()) words += ", ";
        words += part;
    };
    for (const auto& [value, name] : kScales) {
        if (n >= value) {
            // Beyond a trillion the count itself can exceed 999, and the recursive call spells it
            // with its own scales.
            addPart(cardinalOfMagnitude(n / value) + " " + std::string(name));
            n %= value;
        }
    }
    if (n > 0) addPart(cardinalOfMagnitude(n));
    return words;
}

}  // namespace

// Punctuation goes first, so a wide comma between digits becomes ASCII and is then removed by the
// comma-number pass.
std::string LuxTtsEnglishNormalizer::normalize(std::string_view text) {
    return normalizeNumbers(expandAbbreviations(mapPunctuations(text)));
}

std::string LuxTtsEnglishNormalizer::mapPunctuations(std::string_view text) {
    std::string out(text);
    for (const auto& [from, to] : kPunctuations) out = replaceAllOccurrences(std::move(out), from, to);
    return out;
}

std::string LuxTtsEnglishNormalizer::expandAbbreviations(std::string_view text) {
    std::string out(text);
    for (const auto& [expression, fullForm] : expressions().abbreviations) {
        // The transform ignores the groups and returns the same full form for every match.
        out = replace(expression, out, [&fullForm](const std::vector<std::string>&) { return fullForm; });
    }
    return out;
}

std::string LuxTtsEnglishNormalizer::replace(
    const Regex& expression, std::string_view text,
    const std::function<std::string(const std::vector<std::string>&)>& transform) {
    return expression.replaceAll(text, [&transform](const platform::text::RegexMatch& match) {
        std::vector<std::string> groups;
        groups.reserve(match.groups.size());
        for (const auto& group : match.groups) groups.push_back(group.matched ? group.text : std::string());
        return transform(groups);
    });
}

std::string LuxTtsEnglishNormalizer::normalizeNumbers(std::string_view text) {
    const Expressions& e = expressions();
    // Commas go first, so the money, fraction and number passes see plain digit runs: "1,234"
    // becomes "1234".
    std::string out = replace(e.commaNumber, text, [](const std::vector<std::string>& g) {
        return replaceAllOccurrences(g[1], ",", "");
    });
    // The marker is dropped and the digits are kept for the number pass to read: a match on 20
    // gives "20 pounds".
    out = replace(e.pounds, out, [](const std::vector<std::string>& g) { return g[1] + " pounds"; });
    out = replace(e.dollars, out, [](const std::vector<std::string>& g) { return expandDollars(g[1]); });
    out = replace(e.fraction, out, [](const std::vector<std::string>& g) {
        // A part that does not fit in 64 bits falls back to 0 for the numerator or to 1 for the
        // denominator.
        return expandFraction(readInteger(g[1]).value_or(0), readInteger(g[2]).value_or(1));
    });
    // The fractional digits are read one by one ("three point one four"), as English speakers read them.
    out = replace(e.decimal, out, [](const std::vector<std::string>& g) {
        const std::string& value = g[1];
        const std::size_t point = value.find('.');
        // The integer part stays as digits for the number pass: "3.14" becomes "3 point 1 4".
        return value.substr(0, point) + " point " + spacedDigits(std::string_view(value).substr(point + 1));
    });
    out = replace(e.percent, out, [](const std::vector<std::string>& g) {
        // Runs after the decimal pass, so "3.5%" has already become "3 point 5%" and only "5%" is
        // rewritten here.
        return replaceAllOccurrences(g[1], "%", " percent");
    });
    // Runs before the number pass, so "21st" reads as "twenty-first" rather than "twenty-one st";
    // the padding spaces keep the words apart from neighbouring text.
    out = replace(e.ordinal, out, [](const std::vector<std::string>& g) { return " " + ordinalWords(g[0]) + " "; });
    // A run too long for a 64-bit integer is read digit by digit rather than as a made-up number.
    out = replace(e.number, out, [](const std::vector<std::string>& g) {
        if (auto value = readInteger(g[0])) return expandNumber(*value);
        return " " + spelledDigits(g[0]) + " ";
    });
    return out;
}

std::string LuxTtsEnglishNormalizer::expandDollars(std::string_view amount) {
    // Splits the captured amount at every period.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t point = amount.find('.', start);
        parts.push_back(amount.substr(start, point == std::string_view::npos ? std::string_view::npos : point - start));
        if (point == std::string_view::npos) break;
        start = point + 1;
    }
    // Beyond two fraction digits an amount is no longer whole cents; the decimal pass reads it out instead.
    if (parts.size() > 2 || (parts.size() == 2 && parts[1].size() > 2)) {
        return " " + std::string(amount) + " dollars ";
    }
    // The figures stay as digits for the number pass: "1.5" gives " 1 dollar, 50 cents ", which
    // then becomes "one dollar, fifty cents".
    const std::int64_t dollars = readInteger(parts[0]).value_or(0);
    std::int64_t cents = 0;
    if (parts.size() == 2 && !parts[1].empty()) {
        // A fraction is hundredths of a dollar: ".5" is fifty cents, ".05" five.
        cents = readInteger(parts[1]).value_or(0) * (parts[1].size() == 1 ? 10 : 1);
    }
    const std::string dollarWord = dollars == 1 ? "dollar" : "dollars";
    const std::string centWord = cents == 1 ? "cent" : "cents";
    if (dollars != 0 && cents != 0) {
        return " " + std::to_string(dollars) + " " + dollarWord + ", " + std::to_string(cents) + " " + centWord + " ";
    }
    if (dollars != 0) return " " + std::to_string(dollars) + " " + dollarWord + " ";
    if (cents != 0) return " " + std::to_string(cents) + " " + centWord + " ";
    // Reached when both parts are zero or empty, as for "$0" or "$0.00".
    return " zero dollars ";
}

std::string LuxTtsEnglishNormalizer::expandFraction(std::int64_t numerator, std::int64_t denominator) {
    // Halves and quarters take their own words: "1/2" gives "one half" and "3/4" gives "three
    // quarters".
    if (denominator == 2) return numerator == 1 ? " one half " : " " + cardinalWords(numerator) + " halves ";
    if (denominator == 4) return numerator == 1 ? " one quarter " : " " + cardinalWords(numerator) + " quarters ";
    // More than one part takes the plural: "two thirds", "three eighths".
    return " " + cardinalWords(numerator) + " " + ordinalize(cardinalWords(denominator)) + (numerator == 1 ? " " : "s ");
}

std::string LuxTtsEnglishNormalizer::expandNumber(std::int64_t n) {
    // Only 1001 to 2999 are read in the year style; 1000, 3000 and every other value get plain
    // cardinal words.
    if (n < 1001 || n > 2999) return " " + cardinalWords(n) + " ";
    if (n == 2000) return " two thousand ";
    if (n >= 2001 && n <= 2009) return " two thousand " + cardinalWords(n % 100) + " ";
    // Otherwise the number is read as two pairs of digits: 1984 gives "nineteen eighty-four", 1900
    // "nineteen hundred", 1905 "nineteen oh five" and 2010 "twenty ten".
    const std::int64_t hundreds = n / 100;
    const std::int64_t rest = n % 100;
    if (rest == 0) return " " + cardinalWords(hundreds) + " hundred ";
    if (rest <= 9) return " " + cardinalWords(hundreds) + " oh " + cardinalWords(rest) + " ";
    return " " + cardinalWords(hundreds) + " " + cardinalWords(rest) + " ";
}

std::string LuxTtsEnglishNormalizer::cardinalWords(std::int64_t n) {
    if (n < 0) {
        // Through unsigned arithmetic, so the most negative value has a magnitude too.
        return "minus " + cardinalOfMagnitude(0ULL - static_cast<std::uint64_t>(n));
    }
    return cardinalOfMagnitude(static_cast<std::uint64_t>(n));
}

std::string LuxTtsEnglishNormalizer::ordinalWords(std::string_view text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (auto value = readInteger(text.substr(0, digits))) return ordinalize(cardinalWords(*value));
    // Digits too long for 64 bits come back unchanged, and the number pass reads them digit by
    // digit.
    return std::string(text);
}

std::string LuxTtsEnglishNormalizer::ordinalize(std::string_view words) {
    // Only the last word changes: "twenty-one" splits at the hyphen into "twenty-" and "one",
    // giving "twenty-first", and "one hundred" gives "one hundredth".
    const std::size_t split = words.find_last_of(" -");
    // The prefix keeps its separator; a separator with nothing before it is dropped.
    const std::string_view prefix =
        split == std::string_view::npos || split == 0 ? std::string_view() : words.substr(0, split + 1);
    const std::string_view last = split == std::string_view::npos ? words : words.substr(split + 1);
    std::string ordinal;
    for (const auto& [cardinal, irregular] : kIrregularOrdinals) {
        if (last == cardinal) ordinal = irregular;
    }
    if (ordinal.empty()) {
        // A final y becomes "ieth": "twenty" gives "twentieth".
        if (!last.empty() && last.back() == 'y') {
            ordinal = std::string(last.substr(0, last.size() - 1)) + "ieth";
        } else {
            ordinal = std::string(last) + "th";
        }
    }
    return std::string(prefix) + ordinal;
}

}  // namespace dorive
