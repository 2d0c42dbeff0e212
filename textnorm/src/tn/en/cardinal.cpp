#include "tn/en/cardinal.hpp"

#include "int128.hpp"
#include "text.hpp"
#include "tn/en/number_words.hpp"

namespace textnorm::tn::en::cardinal {

std::optional<std::string> parse(std::string_view text) {
    std::string_view trimmed = trim(text);
    if (trimmed.empty()) return std::nullopt;
    const bool negative = trimmed[0] == '-';
    std::string_view body = negative ? trimmed.substr(1) : trimmed;
    bool comma = false;
    std::string digits;
    for (char c : body) {
        if (c == ',') {
            comma = true;
        } else if (is_ascii_digit(c)) {
            digits += c;
        } else {
            return std::nullopt;
        }
    }
    if (digits.empty()) return std::nullopt;
    // Codes and identifiers (a leading zero, or five digits and more written without grouping) are spelled.
    const bool asNumber =
        negative || comma || digits.size() < 2 || (digits[0] != '0' && digits.size() < 5);
    if (!asNumber) return spell_digits(digits);
    auto value = parse_unsigned_digits(digits);
    if (!value) return std::nullopt;
    std::string words = number_to_words_and(*value);
    return negative ? "minus " + words : words;
}

}  // namespace textnorm::tn::en::cardinal
