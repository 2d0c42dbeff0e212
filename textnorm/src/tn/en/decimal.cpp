/*
 * Reads a decimal number, which may be negative and may end in a scale word or a single scale
 * letter. find_decimal_scale first splits off the scale; parse then reads the head. The integer
 * part goes through number_to_words, the fraction is spelled digit by digit, and the scale is
 * appended as written.
 */
#include "tn/en/decimal.hpp"

#include <algorithm>
#include <array>

#include "text/int128.hpp"
#include "text/text.hpp"
#include "tn/en/number_words.hpp"

namespace textnorm::tn::en::decimal {

namespace {

// Result of find_decimal_scale: head is the number text with the scale and the space before it
// removed.
struct Split {
    std::string_view head;
    std::string_view scale;  // empty: no scale
};

// The scale word (or upper-case letter after a space) that ends the text, and the text before it.
Split find_decimal_scale(std::string_view t) {
    struct Word {
        std::string_view word;
        std::size_t minimum;  // the least text length for the test to be tried
    };
    static constexpr std::array<Word, 6> kWords = {{
        {"billion", 7}, {"million", 7}, {"trillion", 8}, {"quadrillion", 11}, {"quintillion", 11}, {"thousand", 8},
    }};
    // A scale word is taken only when some number text remains before it, so a bare "million"
    // stays whole.
    for (const auto& [word, minimum] : kWords) {
        if (t.size() < minimum || !t.ends_with(word)) continue;
        std::string_view head = trim_end(t.substr(0, t.size() - word.size()));
        if (!head.empty()) return {head, word};
    }
    // A single capital B, G, K, M or T counts as a scale only after a space: "2.5 B" splits,
    // "2.5B" does not.
    if (t.size() >= 2 && std::string_view("BGKMT").find(t.back()) != std::string_view::npos && t[t.size() - 2] == ' ') {
        std::string_view head = trim_end(t.substr(0, t.size() - 1));
        if (!head.empty()) return {head, t.substr(t.size() - 1)};
    }
    return {t, {}};
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    auto [head, scale] = find_decimal_scale(t);
    const std::string scaleTail = scale.empty() ? std::string() : " " + std::string(scale);
    std::size_t point = head.find('.');
    // Without a point a number is accepted only when it is scaled: "5 million" -> "five million",
    // while a plain "5" gives nullopt.
    if (point == std::string_view::npos) {
        if (scale.empty()) return std::nullopt;
        bool negative = head.starts_with('-');
        std::string_view digits = negative ? head.substr(1) : head;
        if (!all_ascii_digits(digits)) return std::nullopt;
        // Digit strings too large for 64 bits make narrow_to_64 fail, which gives nullopt.
        auto value = narrow_to_64(parse_digits(digits));
        if (!value) return std::nullopt;
        return (negative ? "minus " : "") + number_to_words(*value) + scaleTail;
    }
    std::string_view integer = head.substr(0, point);
    std::string_view fraction = head.substr(point + 1);
    bool negative = integer.starts_with('-');
    if (negative) integer.remove_prefix(1);
    // The integer part may be empty, as in ".5" or "-.5", but the fraction must be digits.
    if ((!integer.empty() && !all_ascii_digits(integer)) || !all_ascii_digits(fraction)) return std::nullopt;
    std::string out = negative ? "minus " : "";
    if (!integer.empty()) {
        auto value = narrow_to_64(parse_digits(integer));
        if (!value) return std::nullopt;
        out += number_to_words(*value) + " point ";
    } else {
        out += "point ";
    }
    // "-.5" -> "minus point five"; "1.5 million" -> "one point five million".
    return out + spell_digits(fraction) + scaleTail;
}

}  // namespace textnorm::tn::en::decimal
