#include "tn/en/money.hpp"

#include <algorithm>
#include <array>

#include "int128.hpp"
#include "text.hpp"
#include "tn/en/number_words.hpp"

namespace textnorm::tn::en::money {

namespace {

struct Currency {
    std::string_view prefix;
    std::string_view majorOne;
    std::string_view majorOther;
    std::string_view minorOne;
    std::string_view minorOther;
};

constexpr std::array<Currency, 6> kCurrencies = {{
    {"US$", "us dollar", "us dollars", "cent", "cents"},
    {"$", "dollar", "dollars", "cent", "cents"},
    {"\u20AC", "euro", "euros", "cent", "cents"},
    {"\u00A3", "pound", "pounds", "penny", "pence"},
    {"\u00A5", "yen", "yen", "sen", "sen"},
    {"\u20A9", "won", "won", "jeon", "jeon"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kRateUnits = {{
    {"d", "day"}, {"mo", "month"}, {"yr", "year"}, {"wk", "week"}, {"hr", "hour"}, {"sec", "second"}, {"min", "minute"},
}};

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

std::optional<std::string> read_scaled(const Scaled& scaled, const Currency& currency) {
    if (std::size_t point = scaled.head.find('.'); point != std::string_view::npos) {
        auto whole = digit_run(scaled.head.substr(0, point));
        if (!whole) return std::nullopt;
        return number_to_words(*whole) + " point " + spell_digits(scaled.head.substr(point + 1)) + " " +
               std::string(scaled.scale) + " " + std::string(currency.majorOther);
    }
    auto value = digit_run(without(scaled.head, ','));
    if (!value) return std::nullopt;
    return number_to_words(*value) + " " + std::string(scaled.scale) + " " + std::string(currency.majorOther);
}

// "one dollar", "five dollars"; nothing for 0.
std::optional<std::string> count_piece(std::int64_t count, std::string_view one, std::string_view other) {
    if (count == 0) return std::nullopt;
    if (count == 1) return "one " + std::string(one);
    return amount_words(count) + " " + std::string(other);
}

std::optional<std::string> read_plain(std::string_view amount, const Currency& currency) {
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
        if (integer.empty()) return "point " + tail;
        auto whole = digit_run(integer);
        if (!whole) return std::nullopt;
        return amount_words(*whole) + " point " + tail;
    }
    std::int64_t major = 0;
    if (!integer.empty()) {
        auto whole = digit_run(integer);
        if (!whole) return std::nullopt;
        major = *whole;
    }
    std::int64_t minor = 0;
    if (significant.size() == 1) {
        if (!is_ascii_digit(significant[0])) return std::nullopt;
        minor = (significant[0] - '0') * 10;
    } else if (significant.size() == 2) {
        auto value = digit_run(significant);
        if (!value) return std::nullopt;
        minor = *value;
    }
    auto majorPiece = count_piece(major, currency.majorOne, currency.majorOther);
    auto minorPiece = count_piece(minor, currency.minorOne, currency.minorOther);
    if (majorPiece && minorPiece) return *majorPiece + " " + *minorPiece;
    if (majorPiece) return majorPiece;
    if (minorPiece) return minorPiece;
    return "zero " + std::string(currency.majorOther);
}

}  // namespace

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
    if (std::size_t slash = t.find('/'); slash != std::string_view::npos) {
        std::string_view unit = trim(t.substr(slash + 1));
        for (const auto& [written, word] : kRateUnits) {
            if (unit != written) continue;
            if (auto left = parse(trim(t.substr(0, slash)))) return *left + " per " + std::string(word);
        }
    }
    const Currency* currency = nullptr;
    for (const auto& candidate : kCurrencies) {
        if (candidate.prefix == "US$" && t.size() <= 2) continue;
        if (t.starts_with(candidate.prefix)) {
            currency = &candidate;
            break;
        }
    }
    if (currency == nullptr) return std::nullopt;
    std::string_view amount = trim(t.substr(currency->prefix.size()));
    if (amount.empty()) return std::nullopt;
    if (auto scaled = find_money_scale(amount)) return read_scaled(*scaled, *currency);
    return read_plain(amount, *currency);
}

}  // namespace textnorm::tn::en::money
