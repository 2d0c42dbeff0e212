#include "tn/en/roman.hpp"

#include <array>
#include <cstdint>

#include "text.hpp"
#include "tn/en/number_words.hpp"
#include "tn/en/ordinal.hpp"

namespace textnorm::tn::en::roman {

namespace {

constexpr std::array<std::string_view, 6> kSectionWords = {"part",  "chapter",   "article",
                                                           "class", "section", "paragraph"};

int letter_value(char c) {
    switch (ascii_upper(c)) {
        case 'I': return 1;
        case 'V': return 5;
        case 'X': return 10;
        case 'L': return 50;
        case 'C': return 100;
        case 'D': return 500;
        case 'M': return 1000;
        default: return 0;
    }
}

// Read from the last letter to the first: a letter below the largest seen so far is subtracted. Not checked for
// well-formedness ("IIII" is 4). The numeral's length bounds the value, so 64 bits cannot overflow for any text
// a span can hold.
std::optional<std::int64_t> numeral_value(std::string_view numeral) {
    std::int64_t value = 0;
    int largest = 0;
    for (auto it = numeral.rbegin(); it != numeral.rend(); ++it) {
        int letter = letter_value(*it);
        if (letter == 0) return std::nullopt;
        if (letter < largest) {
            value -= letter;
        } else {
            value += letter;
            largest = letter;
        }
    }
    return value;
}

bool is_name(std::string_view word) {
    if (word.size() < 2 || word[0] < 'A' || word[0] > 'Z') return false;
    for (char c : word.substr(1)) {
        if (c < 'a' || c > 'z') return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    std::string_view trimmed = trim(text);
    std::size_t blank = trimmed.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    std::string_view word = trimmed.substr(0, blank);
    std::string_view numeral = trim(trimmed.substr(blank + 1));
    if (numeral.empty()) return std::nullopt;
    auto value = numeral_value(numeral);
    if (!value) return std::nullopt;
    std::string lower = to_lower(word);
    for (auto section : kSectionWords) {
        if (lower == section) return std::string(word) + " " + number_to_words(*value);
    }
    if (numeral.size() < 2 || !is_name(word)) return std::nullopt;
    return std::string(word) + " " + ordinal::number_to_ordinal_words(*value);
}

}  // namespace textnorm::tn::en::roman
