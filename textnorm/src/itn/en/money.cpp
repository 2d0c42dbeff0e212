/*
 * Turns spoken amounts of money into a currency sign and figures. parse lower-cases the text,
 * keeping a mapping back to the source, and rejects "one dollars" and "one euros". It then tries
 * won, yen and yuan amounts with a scale. For dollars and then euros, it tries the readers with a
 * scale word, with a point, with cents and with a whole amount, and the first reader to give a
 * result decides. A bare count of cents is read last, always as dollars. The readers share the
 * number helpers near the end of the file and the Currency rows, whose fields give the forms of
 * each currency's name to look for.
 */
#include "itn/en/money.hpp"

#include <array>
#include <vector>

#include "Platform/Text/CaseMapping.hpp"
#include "itn/en/cardinal.hpp"
#include "text/text.hpp"

namespace textnorm::itn::en::money {

namespace {

using cardinal::words_to_int64;

// Index i here pairs with index i of each Currency's scaleSuffixes.
constexpr std::array<std::string_view, 3> kMoneyScales = {"trillion", "billion", "million"};

std::optional<char> decimal_digit(std::string_view word) {
    // Spoken zeros for the digits after a point, added to the digit words that cardinal reads.
    if (word == "o" || word == "oh" || word == "zero") return '0';
    return cardinal::single_digit_char(word);
}

// One to nine only, so that "five fifty" can read as 550, but a leading "zero" is never a count of
// hundreds.
bool is_leading_digit_word(std::string_view word) {
    static constexpr std::array<std::string_view, 9> kWords = {"one", "two", "three", "four", "five",
                                                                "six", "seven", "eight", "nine"};
    for (auto w : kWords) {
        if (w == word) return true;
    }
    return false;
}

// Splits at every occurrence of `separator`.
std::vector<std::string_view> split_all(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // The search resumes after each separator found, so pieces never overlap. Text with no
    // separator is one piece, and a separator at the very end leaves an empty last piece.
    for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
        pieces.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// "one point five": the whole part and the figures after the point, from exactly two pieces. Empty figures give
// nothing, so that no amount is written with a bare point.
std::optional<std::pair<long long, std::string>> point_amount(std::string_view words) {
    auto pieces = split_all(words, " point ");
    // More than one " point " ("one point two point three"), or none, gives no amount.
    if (pieces.size() != 2) return std::nullopt;
    auto whole = words_to_int64(pieces[0]);
    auto digits = parse_decimal_digits(pieces[1]);
    if (!whole || !digits || digits->empty()) return std::nullopt;
    return std::pair{*whole, *digits};
}

// Two figures wide, so five cents become "05".
std::string cents_text(long long cents) { return padded(cents, 2); }

// The whole amount and the cents, each read as a whole number, as "5.05"; 100 cents or more are no cents.
std::optional<std::string> whole_and_cents(std::string_view wholeWords, std::string_view centWords) {
    auto whole = words_to_int64(wholeWords);
    auto cents = words_to_int64(centWords);
    // Cents run from 0 to 99; a negative or larger count makes the whole reading fail, so "five"
    // and "five" give "5.05".
    if (!whole || !cents || *cents < 0 || *cents > 99) return std::nullopt;
    return format("{}.{}", {std::to_string(*whole), cents_text(*cents)});
}

// A currency with the readings of dollars: its sign and the forms of its name that the readings look for. Cents
// are cents of either.
struct Currency {
    std::string_view sign;
    std::string_view one;           // "one dollar"
    std::string_view onePlural;     // "one dollars", which is no amount
    std::string_view singular;      // " dollar"
    std::string_view plural;        // " dollars"
    std::string_view pluralBefore;  // " dollars " with more words after it
    std::array<std::string_view, 3> centsConnectors;  // in the order they are looked for; empty for none
    std::array<std::string_view, 3> scaleSuffixes;    // in the order of kMoneyScales
};

// Dollars are tried before euros. The long connector comes first because " dollars and " also
// occurs inside it and would leave "united states" among the whole amount's words. The euro row
// has no long connector, hence its empty first entry.
constexpr std::array<Currency, 2> kCurrencies = {{
    {"$", "one dollar", "one dollars", " dollar", " dollars", " dollars ",
     {" united states dollars and ", " dollar and ", " dollars and "},
     {" trillion dollars", " billion dollars", " million dollars"}},
    {"\u20AC", "one euro", "one euros", " euro", " euros", " euros ",
     {"", " euro and ", " euros and "},
     {" trillion euros", " billion euros", " million euros"}},
}};

// "$" and "5" give "$5"; the number text is placed as given.
std::string amount(const Currency& currency, std::string_view number) {
    return format("{}{}", {currency.sign, number});
}

// Won and yen take a leading sign and a whole count, while yuan keep their name after the scale
// and may carry a point: "three million won" gives "₩3 million", and "one point five billion yuan"
// gives "1.5 billion yuan".
std::optional<std::string> asian_currency_with_scale(std::string_view lowered) {
    struct Row {
        std::string suffix;  // " million won"
        std::string_view scale;
        std::string_view currency;
        std::string_view symbol;
    };
    // Currencies in the order won, yen, yuan, each with the scales in table order; made once.
    static const std::vector<Row> kRows = [] {
        // Nine rows, the three scales for each of three currencies, in the order the loop below
        // tries them.
        std::vector<Row> rows;
        const std::pair<std::string_view, std::string_view> currencies[] = {{"won", "₩"}, {"yen", "¥"}, {"yuan", ""}};
        for (const auto& [currency, symbol] : currencies) {
            for (auto scale : kMoneyScales) rows.push_back({format(" {} {}", {scale, currency}), scale, currency, symbol});
        }
        return rows;
    }();
    for (const auto& row : kRows) {
        if (!lowered.ends_with(row.suffix)) continue;
        std::string_view rest = strip_trailing(lowered, row.suffix);
        // "one billion two hundred million won" is no count of millions.
        if (cardinal::has_large_scale(rest)) return std::nullopt;
        // Won and yen accept only a whole count in front of the scale.
        if (row.currency != "yuan") {
            auto n = words_to_int64(rest);
            if (!n) return std::nullopt;
            return format("{}{} {}", {row.symbol, std::to_string(*n), row.scale});
        }
        if (contains(rest, " point ")) {
            auto amount = point_amount(rest);
            if (!amount) return std::nullopt;
            return format("{}.{} {} yuan", {std::to_string(amount->first), amount->second, row.scale});
        }
        auto n = words_to_int64(rest);
        if (!n) return std::nullopt;
        return format("{} {} yuan", {std::to_string(*n), row.scale});
    }
    return std::nullopt;
}

// Reads a whole or point count before an ending such as " million dollars" and keeps the scale
// word as written: "two point five billion dollars" gives "$2.5 billion".
std::optional<std::string> with_scale(const Currency& currency, std::string_view lowered,
                                      const platform::text::LowercasedText& mapped) {
    for (std::size_t i = 0; i < kMoneyScales.size(); ++i) {
        std::string_view scale = kMoneyScales[i];
        std::string_view suffix = currency.scaleSuffixes[i];
        if (!lowered.ends_with(suffix)) continue;
        std::string_view words = lowered.substr(0, lowered.size() - suffix.size());
        // "one billion two hundred million dollars" is one whole amount, read below, not a count of millions.
        if (cardinal::has_large_scale(words)) return std::nullopt;
        // The scale word as the user wrote it, carried back from the lower-cased text a character at a time.
        std::size_t scaleBegin = lowered.size() - suffix.size() + 1;
        // The +1 skips the leading space of the suffix: in "five Million dollars" the suffix
        // starts at 4, so the scale word spans 5 to 12 and comes back as "Million".
        std::string scaleWord(mapped.sourceRange(scaleBegin, scaleBegin + scale.size()));
        if (contains(words, " point ")) {
            auto value = point_amount(words);
            if (!value) return std::nullopt;
            return format("{}.{} {}", {amount(currency, std::to_string(value->first)), value->second, scaleWord});
        }
        auto n = words_to_int64(words);
        if (!n) return std::nullopt;
        return format("{} {}", {amount(currency, std::to_string(*n)), scaleWord});
    }
    return std::nullopt;
}

std::optional<std::string> with_point(const Currency& currency, std::string_view lowered) {
    if (lowered.size() < 8) return std::nullopt;
    // "three point one four dollars" gives "$3.14". Only the first " point " splits the words, so
    // a second one leaves "point" among the digits, which is no digit, and the reading fails.
    if (lowered.ends_with(currency.plural) && contains(lowered, " point ")) {
        std::string_view words = strip_trailing(lowered, currency.plural);
        std::size_t at = words.find(" point ");
        if (at != std::string_view::npos) {
            auto whole = words_to_int64(words.substr(0, at));
            if (!whole) return std::nullopt;
            auto digits = parse_decimal_digits(words.substr(at + 7));
            if (!digits || digits->empty()) return std::nullopt;
            return format("{}.{}", {amount(currency, std::to_string(*whole)), *digits});
        }
    }
    if (lowered.starts_with("point ") && lowered.ends_with(currency.plural) &&
        lowered.size() >= 6 + currency.plural.size()) {
        auto digits = parse_decimal_digits(lowered.substr(6, lowered.size() - 6 - currency.plural.size()));
        if (!digits || digits->empty()) return std::nullopt;
        // No figure is written before the point: "point five dollars" gives "$.5".
        return format("{}.{}", {currency.sign, *digits});
    }
    return std::nullopt;
}

std::optional<std::string> with_cents(const Currency& currency, std::string_view lowered) {
    // Connectors are tried in the Currency's order, and empty ones are skipped.
    for (std::string_view connector : currency.centsConnectors) {
        if (connector.empty()) continue;
        std::size_t at = lowered.find(connector);
        if (at == std::string_view::npos) continue;
        std::string_view tail = lowered.substr(at + connector.size());
        // A connector without a cents word at the end lets the next connector, then the reading
        // after " dollars ", have a go.
        if (!tail.ends_with(" cents") && !tail.ends_with(" cent")) continue;
        std::string_view cents = strip_trailing(strip_trailing(tail, " cents"), " cent");
        // "two dollars and fifty cents" gives the whole "two" and the cents "fifty", and so
        // "$2.50".
        auto written = whole_and_cents(lowered.substr(0, at), cents);
        // Once a connector and a cents word are both found, unreadable numbers end this reader; no
        // later connector is tried.
        if (!written) return std::nullopt;
        return amount(currency, *written);
    }
    // Without "and", the plural name must be followed by more words, as in "five dollars ten
    // cents" or "three euros fifty".
    std::size_t at = lowered.find(currency.pluralBefore);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view whole = lowered.substr(0, at);
    std::string_view tail = lowered.substr(at + currency.pluralBefore.size());
    // "five dollars ten cents" gives "$5.10".
    if (tail.size() >= 6 && tail.ends_with(" cents")) {
        auto written = whole_and_cents(whole, strip_trailing(tail, " cents"));
        if (!written) return std::nullopt;
        return amount(currency, *written);
    }
    // "three euros fifty": a bare count of cents after the whole amount.
    auto cents = words_to_int64(tail);
    auto units = words_to_int64(whole);
    // Unlike the other cents readings, a bare count of zero cents is refused: "three euros fifty"
    // gives "€3.50".
    if (!cents || *cents < 1 || *cents > 99 || !units) return std::nullopt;
    return amount(currency, format("{}.{}", {std::to_string(*units), cents_text(*cents)}));
}

std::optional<std::string> whole_amount(const Currency& currency, std::string_view lowered) {
    // Only the exact words "one dollar" or "one euro" take this path; other amounts go through
    // parse_money_number.
    if (lowered == currency.one) return amount(currency, "1");
    std::optional<long long> n;
    if (lowered.ends_with(currency.singular)) {
        // The singular name is accepted with any count, so "two dollar" still gives "$2".
        n = parse_money_number(strip_trailing(lowered, currency.singular));
    } else if (lowered.ends_with(currency.plural)) {
        n = parse_money_number(strip_trailing(lowered, currency.plural));
    }
    if (!n) return std::nullopt;
    return amount(currency, std::to_string(*n));
}

std::optional<std::string> cents_alone(std::string_view lowered) {
    // Cents alone are always dollar cents: "one cent" gives "$0.01", and "five cents" gives
    // "$0.05".
    if (lowered == "one cent") return "$0.01";
    if (!lowered.ends_with(" cents")) return std::nullopt;
    auto cents = words_to_int64(strip_trailing(lowered, " cents"));
    if (!cents || *cents < 0 || *cents > 99) return std::nullopt;
    return format("$0.{}", {cents_text(*cents)});
}

}  // namespace

// Every word must be a digit word, or there are no digits at all; callers reject an empty result.
std::optional<std::string> parse_decimal_digits(std::string_view text) {
    std::string digits;
    for (auto word : split_white_space(text)) {
        auto digit = decimal_digit(word);
        if (!digit) return std::nullopt;
        digits += *digit;
    }
    return digits;
}

// Tries forms with hundreds before the plain reading: a count followed by "hundred", then a
// leading digit word followed by ten to ninety-nine, then all the words as one number.
std::optional<long long> parse_money_number(std::string_view text) {
    auto words = split_white_space(text);
    if (words.size() >= 2) {
        if (words.back() == "hundred") {
            if (auto n = words_to_int64(join(words, 0, words.size() - 1))) {
                long long value = 0;
                // The count times 100 must fit in 64 bits, or there is no amount: "twelve hundred"
                // gives 1200.
                if (__builtin_mul_overflow(*n, 100LL, &value)) return std::nullopt;
                return value;
            }
        }
        if (is_leading_digit_word(words[0])) {
            auto d = words_to_int64(words[0]);
            auto b = words_to_int64(join(words, 1));
            // "five fifty" gives 5 * 100 + 50 = 550. The second part must be 10 to 99, so "five
            // five" is left to the plain reading.
            if (d && b && *b >= 10 && *b <= 99) return *d * 100 + *b;
        }
    }
    return words_to_int64(text);
}

std::optional<std::string> parse(std::string_view text) {
    std::string_view trimmed = trim(text);
    // The mapping keeps the source positions of the lower-cased text, which with_scale uses to
    // copy the scale word as written.
    platform::text::LowercasedText mapped(trimmed);
    std::string_view lowered = mapped.text();
    for (const auto& currency : kCurrencies) {
        // Rejected at once, since whole_amount would otherwise read "one dollars" as "$1".
        if (lowered == currency.onePlural) return std::nullopt;
    }
    if (auto result = asian_currency_with_scale(lowered)) return result;
    // All four readers run for dollars before any runs for euros, and the first result is
    // returned.
    for (const auto& currency : kCurrencies) {
        if (auto result = with_scale(currency, lowered, mapped)) return result;
        if (auto result = with_point(currency, lowered)) return result;
        if (auto result = with_cents(currency, lowered)) return result;
        if (auto result = whole_amount(currency, lowered)) return result;
    }
    // Reached only when no currency reader gave a result.
    return cents_alone(lowered);
}

}  // namespace textnorm::itn::en::money
