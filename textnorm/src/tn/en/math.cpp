/*
 * Reads an equation as words. Operators are padded with spaces so "2+3=5" splits into tokens. Each
 * token then becomes an operator word, number words, or a letter token kept as written. Any other
 * token, or a number too large for 64 bits, rejects the whole text. A leading '-' is read as the
 * operator: "-3=x" -> "minus three equals x".
 */
#include "tn/en/math.hpp"

#include <algorithm>

#include "text/int128.hpp"
#include "text/text.hpp"
#include "tn/en/number_words.hpp"

namespace textnorm::tn::en::math {

namespace {

std::optional<std::string_view> operator_word(char c) {
    switch (c) {
        case '+': return "plus";
        case '-': return "minus";
        case '*': return "times";
        case '/': return "divided by";
        case '=': return "equals";
        default: return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    std::string_view t = trim(text);
    // Without an "=" the text is left for other readers.
    if (!contains(t, "=")) return std::nullopt;
    std::string spaced;
    for (char c : t) {
        if (operator_word(c)) {
            spaced += ' ';
            spaced += c;
            spaced += ' ';
        } else {
            spaced += c;
        }
    }
    std::string out;
    // "x=2*3" -> "x equals two times three".
    for (std::string_view token : split_white_space(spaced)) {
        std::string piece;
        if (token.size() == 1 && operator_word(token[0])) {
            piece = *operator_word(token[0]);
        } else if (std::all_of(token.begin(), token.end(), is_ascii_digit)) {
            auto value = narrow_to_64(parse_digits(token));
            if (!value) return std::nullopt;
            piece = number_to_words(*value);
        } else if (std::all_of(token.begin(), token.end(), is_ascii_letter)) {
            piece = token;
        } else {
            return std::nullopt;
        }
        if (!out.empty()) out += ' ';
        out += piece;
    }
    return out;
}

}  // namespace textnorm::tn::en::math
