/*
 * Reads a money amount aloud. parse trims the text, peels off a rate such as "/hr" or a leading
 * minus by calling itself on the rest, then finds the currency as a leading sign or prefix or as a
 * bare sign after the amount. The amount left is read either as a scaled figure ("1.5m", "5
 * billion") in the plural major unit, or as a plain figure split into major and minor units. All
 * currency data sits in one constant table searched in order, so earlier entries win;
 * leading_currency and trailing_currency expose the same two lookups.
 */
#include "tn/en/money.hpp"

#include <algorithm>
#include <array>

#include "text/int128.hpp"
#include "text/text.hpp"
#include "tn/en/number_words.hpp"

namespace textnorm::tn::en::money {

namespace {

// One currency's spoken forms. prefix is the text matched at the start, or for a bare sign also at
// the end; the One and Other fields are the singular and plural words.
struct SpokenCurrency {
    std::string_view prefix;
    std::string_view majorOne;
    std::string_view majorOther;
    // Empty for a unit without a smaller one: its decimals are read digit by digit.
    std::string_view minorOne;
    std::string_view minorOther;
    // A bare sign, which may also follow the amount ("5€", "50¢"), unlike a lettered prefix ("US$").
    bool trails = true;
    // The cent sign only follows.
    bool leads = true;
};

// Longer prefixes first, so that "US$" and "C$" are not read as "$".
constexpr std::array<SpokenCurrency, 18> kSpokenCurrencies = {{
    {"US$", "us dollar", "us dollars", "cent", "cents", false},
    {"CA$", "canadian dollar", "canadian dollars", "cent", "cents", false},
    {"AU$", "australian dollar", "australian dollars", "cent", "cents", false},
    {"NZ$", "new zealand dollar", "new zealand dollars", "cent", "cents", false},
    {"HK$", "hong kong dollar", "hong kong dollars", "cent", "cents", false},
    {"C$", "canadian dollar", "canadian dollars", "cent", "cents", false},
    {"A$", "australian dollar", "australian dollars", "cent", "cents", false},
    {"$", "dollar", "dollars", "cent", "cents"},
    {"\u20AC", "euro", "euros", "cent", "cents"},
    {"\u00A3", "pound", "pounds", "penny", "pence"},
    {"\u00A5", "yen", "yen", "sen", "sen"},
    {"\u20A9", "won", "won", "jeon", "jeon"},
    {"\u20B9", "rupee", "rupees", "paisa", "paise"},
    {"\u20BD", "ruble", "rubles", "kopek", "kopeks"},
    {"\u20B1", "peso", "pesos", "centavo", "centavos"},
    {"\u20AA", "shekel", "shekels", "agora", "agorot"},
    {"\u20A6", "naira", "naira", "kobo", "kobo"},
    {"\u00A2", "cent", "cents", "", "", true, false},
}};

// Units accepted after a slash in a money text, matched exactly after trimming.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kRateUnits = {{
    {"d", "day"}, {"mo", "month"}, {"yr", "year"}, {"wk", "week"}, {"hr", "hour"}, {"sec", "second"}, {"min", "minute"},
}};

// Full scale words that may end an amount; single-letter abbreviations are handled apart in
// find_money_scale.
constexpr std::array<std::string_view, 4> kMoneyScaleWords = {"trillion", "billion", "million", "thousand"};

// A non-empty run of ASCII digits within the signed 64-bit range.
std::optional<std::int64_t> digit_run(std::string_view text) {
    if (!all_ascii_digits(text)) return std::nullopt;
    return narrow_to_64(parse_digits(text));
}

struct Scaled {
    std::string_view head;
    std::string_view scale;
};

// Finds a scale at the end of the amount, checking a full word first and then one letter b, k, m
// or t in either case. The part before the scale, with trailing spaces dropped, must be a
// non-empty run of digits, commas and points. So "1.5m" gives "1.5" and million, and "5 billion"
// gives "5" and billion.
std::optional<Scaled> find_money_scale(std::string_view amount) {
    const auto accept = [](std::string_view head) {
        head = trim_end(head);
        bool shaped = !head.empty() && std::all_of(head.begin(), head.end(), [](char c) {
            return is_ascii_digit(c) || c == ',' || c == '.';
        });
        return shaped ? std::optional<std::string_view>(head) : std::nullopt;
    };
    for (std::string_view word : kMoneyScaleWords) {
        if (!amount.ends_with(word)) continue;
        if (auto head = accept(amount.substr(0, amount.size() - word.size()))) return Scaled{*head, word};
    }
    std::string_view letterScale;
    // amount is non-empty here because parse rejects an empty amount before calling.
    switch (ascii_lower(amount.back())) {
        case 'b': letterScale = "billion"; break;
        case 'k': letterScale = "thousand"; break;
        case 'm': letterScale = "million"; break;
        case 't': letterScale = "trillion"; break;
        default: return std::nullopt;
    }
    if (auto head = accept(amount.substr(0, amount.size() - 1))) return Scaled{*head, letterScale};
    return std::nullopt;
}

std::optional<std::string> read_scaled(const Scaled& scaled, const SpokenCurrency& currency) {
    // A decimal head is read with number_to_words, without "and", and its fraction is spelled
    // digit by digit: "€1.5m" gives "one point five million euros".
    if (std::size_t point = scaled.head.find('.'); point != std::string_view::npos) {
        auto whole = digit_run(scaled.head.substr(0, point));
        if (!whole) return std::nullopt;
        return number_to_words(*whole) + " point " + spell_digits(scaled.head.substr(point + 1)) + " " +
               std::string(scaled.scale) + " " + std::string(currency.majorOther);
    }
    auto value = digit_run(without(scaled.head, ','));
    if (!value) return std::nullopt;
    // Scaled amounts always take the plural major unit, so "$1m" is "one million dollars".
    return number_to_words(*value) + " " + std::string(scaled.scale) + " " + std::string(currency.majorOther);
}

// "one dollar", "five dollars"; nothing for 0.
std::optional<std::string> count_piece(std::int64_t count, std::string_view one, std::string_view other) {
    if (count == 0) return std::nullopt;
    if (count == 1) return "one " + std::string(one);
    return amount_words(count) + " " + std::string(other);
}

std::optional<std::string> read_plain(std::string_view amount, const SpokenCurrency& currency) {
    // Commas here are thousands separators; a decimal comma has already been turned into a point
    // by parse.
    if (!std::all_of(amount.begin(), amount.end(), [](char c) { return is_ascii_digit(c) || c == ',' || c == '.'; })) {
        return std::nullopt;
    }
    std::size_t point = amount.find('.');
    if (point == std::string_view::npos) {
        auto value = digit_run(without(amount, ','));
        if (!value) return std::nullopt;
        return amount_words(*value) + " " + std::string(*value == 1 ? currency.majorOne : currency.majorOther);
    }
    std::string integer = without(amount.substr(0, point), ',');
    std::string_view fraction = amount.substr(point + 1);
    std::string_view significant = fraction;
    while (significant.ends_with('0')) significant.remove_suffix(1);
    if (significant.size() >= 3) {
        // Three or more decimals are no minor units: read digit by digit, trailing zeros included.
        std::string tail = spell_digits(fraction) + " " + std::string(currency.majorOther);
        // With no digits before the point, "$.125" gives "point one two five dollars".
        if (integer.empty()) return "point " + tail;
        auto whole = digit_run(integer);
        if (!whole) return std::nullopt;
        return amount_words(*whole) + " point " + tail;
    }
    if (currency.minorOne.empty()) {
        // No smaller unit to count in: "0.5¢" is "zero point five cents".
        auto whole = integer.empty() ? std::optional<std::int64_t>(0) : digit_run(integer);
        // A point with nothing after it, as in "5.¢", is rejected.
        if (!whole || fraction.empty() || !all_ascii_digits(fraction)) return std::nullopt;
        return amount_words(*whole) + " point " + spell_digits(fraction) + " " + std::string(currency.majorOther);
    }
    // From here the fraction has at most two significant digits, and they count minor units.
    std::int64_t major = 0;
    if (!integer.empty()) {
        auto whole = digit_run(integer);
        if (!whole) return std::nullopt;
        major = *whole;
    }
    std::int64_t minor = 0;
    if (significant.size() == 1) {
        if (!is_ascii_digit(significant[0])) return std::nullopt;
        // One digit is tenths, so "$5.5" and "$5.50" both give 50: "five dollars fifty cents". The
        // fraction may still hold a comma or a second point, and then this check fails.
        minor = (significant[0] - '0') * 10;
    } else if (significant.size() == 2) {
        // Two digits count directly: "$5.05" gives 5, "five dollars five cents".
        auto value = digit_run(significant);
        if (!value) return std::nullopt;
        minor = *value;
    }
    // Zero pieces are left out: "$5.00" is "five dollars" and "£0.01" is "one penny". Only an
    // all-zero amount such as "$0.00" reaches "zero dollars".
    auto majorPiece = count_piece(major, currency.majorOne, currency.majorOther);
    auto minorPiece = count_piece(minor, currency.minorOne, currency.minorOther);
    if (majorPiece && minorPiece) return *majorPiece + " " + *minorPiece;
    if (majorPiece) return majorPiece;
    if (minorPiece) return minorPiece;
    return "zero " + std::string(currency.majorOther);
}

// The first entry in table order that may lead and whose prefix starts the text wins. The cent
// sign is skipped because it only follows.
const SpokenCurrency* currency_before(std::string_view t) {
    for (const auto& candidate : kSpokenCurrencies) {
        if (candidate.leads && t.starts_with(candidate.prefix)) return &candidate;
    }
    return nullptr;
}

// A bare sign after an amount that starts with a digit or a point ("5€", "50 ¢", ".5¢").
const SpokenCurrency* currency_after(std::string_view t) {
    // Only bare signs can match here, because every lettered prefix has trails set to false.
    if (t.empty() || !(is_ascii_digit(t[0]) || t[0] == '.')) return nullptr;
    for (const auto& candidate : kSpokenCurrencies) {
        if (candidate.trails && t.ends_with(candidate.prefix)) return &candidate;
    }
    return nullptr;
}

}  // namespace

// Up to 999, the group reader supplies "and" after the hundreds. Above that, the thousands and up
// are read without "and" and the last group is joined with its own "and". So 1005 is "one thousand
// and five", 1250 is "one thousand two hundred and fifty", and 2000 is "two thousand". Zero and
// negatives go to number_to_words as they are.
std::string amount_words(std::int64_t n) {
    if (n <= 0) return number_to_words(n);
    if (n <= 999) return number_to_words_and(static_cast<uint128>(n));
    std::int64_t last = n % 1000;
    std::string head = number_to_words(n - last);
    if (last == 0) return head;
    if (last >= 100) return head + " " + number_to_words_and(static_cast<uint128>(last));
    return head + " and " + number_to_words(last);
}

std::optional<std::string> parse(std::string_view text) {
    std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    // A rate is tried first: "$15/hr" reads "$15" with this same function and appends "per hour".
    // If the text after the slash is no rate unit, or the left side fails, the whole text goes on
    // to the steps below.
    if (std::size_t slash = t.find('/'); slash != std::string_view::npos) {
        std::string_view unit = trim(t.substr(slash + 1));
        for (const auto& [written, word] : kRateUnits) {
            if (unit != written) continue;
            if (auto left = parse(trim(t.substr(0, slash)))) return *left + " per " + std::string(word);
        }
    }
    // A debt: "-$5", "-5€".
    if (t.starts_with('-')) {
        std::string_view rest = trim(t.substr(1));
        // Only one minus is taken; "--$5" gives nothing.
        if (rest.starts_with('-')) return std::nullopt;
        auto owed = parse(rest);
        if (!owed) return std::nullopt;
        return "minus " + *owed;
    }
    std::string amount;
    const SpokenCurrency* currency = currency_before(t);
    if (currency != nullptr) {
        // The amount is everything after the prefix, trimmed, so "$ 5" reads like "$5". A leading
        // "$5,50" keeps its comma as a thousands separator.
        amount = trim(t.substr(currency->prefix.size()));
    } else if ((currency = currency_after(t)) != nullptr) {
        amount = trim(t.substr(0, t.size() - currency->prefix.size()));
        // Where the sign follows the amount, a comma before the last two digits is a decimal comma: "5,50 €".
        if (amount.size() > 3 && amount[amount.size() - 3] == ',' && std::count(amount.begin(), amount.end(), ',') == 1 &&
            !contains(amount, ".")) {
            // Trace: "5,50 €" gives amount "5,50", which becomes "5.50" and reads "five euros
            // fifty cents". "1,500€" keeps its comma because the comma is not third from the end.
            amount[amount.size() - 3] = '.';
        }
    }
    // A sign alone, such as "$", leaves an empty amount and gives no reading.
    if (currency == nullptr || amount.empty()) return std::nullopt;
    // A scale takes precedence. If the scaled reading then fails, nothing is returned and the
    // plain reading is not tried.
    if (auto scaled = find_money_scale(amount)) return read_scaled(*scaled, *currency);
    return read_plain(amount, *currency);
}

std::optional<std::string_view> leading_currency(std::string_view text) {
    // The returned view refers to the currency table, not to text.
    const SpokenCurrency* currency = currency_before(trim(text));
    if (currency == nullptr) return std::nullopt;
    return currency->prefix;
}

std::optional<std::string_view> trailing_currency(std::string_view text) {
    const SpokenCurrency* currency = currency_after(trim(text));
    if (currency == nullptr) return std::nullopt;
    return currency->prefix;
}

}  // namespace textnorm::tn::en::money
