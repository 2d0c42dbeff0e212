#include "tn/en/cardinal.hpp"

#include "text/int128.hpp"
#include "text/text.hpp"
#include "tn/en/number_words.hpp"

namespace textnorm::tn::en::cardinal {

namespace {

// Ungrouped digits that name rather than count: a leading zero ("007"), or ten digits and more (telephone, card
// and account numbers), unless the run ends in six zeros or more, as a round count written out in full does, and
// stays within the quintillions.
bool is_ungrouped_code(std::string_view digits) {
    if (digits.size() < 2) return false;
    if (digits[0] == '0') return true;
    if (digits.size() < 10) return false;
    return digits.size() > 21 || !digits.ends_with("000000");
}

}  // namespace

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
    if (!negative && !comma && is_ungrouped_code(digits)) return spell_digits(digits);
    auto value = parse_unsigned_digits(digits);
    if (!value) return std::nullopt;
    std::string words = number_to_words_and(*value);
    return negative ? "minus " + words : words;
}

}  // namespace textnorm::tn::en::cardinal
