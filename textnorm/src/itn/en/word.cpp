/*
 * Reads number words inside two short forms. The first is single letters followed by one number
 * word, which are glued together. The second is a number reading followed by one ASCII punctuation
 * mark, which is kept after a space.
 */
#include "itn/en/word.hpp"

#include <algorithm>

#include "itn/en/cardinal.hpp"
#include "text/text.hpp"

namespace textnorm::itn::en::word {

namespace {

bool is_ascii_punctuation(char c) {
    return c >= 0x21 && c <= 0x7E && !is_ascii_letter(c) && !is_ascii_digit(c);
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    auto words = split_white_space(text);
    // "a hundred" is a number with its article, not the letter a with one.
    if (words.size() >= 2 && !cardinal::words_to_number(text)) {
        // Only the last word is read as a number, so "b twenty five" declines here: "twenty" is
        // not a single letter.
        bool letters = std::all_of(words.begin(), words.end() - 1,
                                   [](std::string_view w) { return w.size() == 1 && is_ascii_letter(w[0]); });
        if (letters) {
            if (auto n = cardinal::words_to_int64(words.back())) {
                std::string out;
                // Letters are joined without spaces and keep their case.
                for (std::size_t i = 0; i + 1 < words.size(); ++i) out += words[i];
                return out + std::to_string(*n);
            }
        }
    }
    // Only the last byte is tested, and the text must hold something in front of it.
    if (text.size() > 1 && is_ascii_punctuation(text.back())) {
        if (auto number = cardinal::parse_with_reading(text.substr(0, text.size() - 1), cardinal::words_to_number)) {
            return *number + " " + text.back();
        }
    }
    return std::nullopt;
}

}  // namespace textnorm::itn::en::word
