/*
 * Speaks one token that mixes letters, digits and symbols. `parse` walks the token as runs:
 * letters are kept, each digit run is spelled digit by digit, and listed symbols are named, all
 * joined by spaces. The result is kept only when a symbol was named, or when digits appear beside
 * a lower-case letter. "a&b" gives "a and b" and "mp3" gives "mp three", while "ABC123" and "abc"
 * give nothing.
 */
#include "tn/en/word.hpp"

#include <algorithm>
#include <array>

#include "text/text.hpp"
#include "tn/en/number_words.hpp"

namespace textnorm::tn::en::word {

namespace {

// Matched as a prefix at the current byte, first entry first. Non-ASCII entries are UTF-8
// sequences.
constexpr std::array<std::pair<std::string_view, std::string_view>, 23> kWordSymbols = {{
    {"#", "hash"},
    {"$", "dollar"},
    {"%", "percent"},
    {"&", "and"},
    {"*", "asterisk"},
    {"+", "plus"},
    {"/", "slash"},
    {"=", "equal sign"},
    {"@", "at"},
    {"^", "circumflex"},
    {"_", "underscore"},
    {"|", "vertical bar"},
    {"~", "tilde"},
    {"\u00A3", "pound"},
    {"\u00A5", "yen"},
    {"\u00A7", "section"},
    {"\u00A9", "copyright"},
    {"\u00AE", "registered trademark"},
    {"\u00B0", "degree"},
    {"\u00BA", "degree"},
    {"\u20A9", "won"},
    {"\u20AC", "euro"},
    {"\u2122", "trademark"},
}};

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    // Anything split by white space is more than one word and is left alone.
    if (split_white_space(t).size() != 1) return std::nullopt;
    // "and/or" is kept as written in any letter case, rather than read with "slash".
    if (equals_ignoring_ascii_case(t, "and/or")) return std::nullopt;
    std::string out;
    bool digits = false;
    bool symbol = false;
    bool lowerCase = false;
    const auto append = [&](std::string_view piece) {
        if (!out.empty()) out += ' ';
        out += piece;
    };
    for (std::size_t i = 0; i < t.size();) {
        std::size_t end = i;
        if (is_ascii_letter(t[i])) {
            while (end < t.size() && is_ascii_letter(t[end])) ++end;
            std::string_view letters = t.substr(i, end - i);
            // One lower-case letter anywhere in the token is enough for the digits rule below.
            lowerCase = lowerCase || std::any_of(letters.begin(), letters.end(), [](char c) { return c >= 'a' && c <= 'z'; });
            append(letters);
        } else if (is_ascii_digit(t[i])) {
            while (end < t.size() && is_ascii_digit(t[end])) ++end;
            append(spell_digits(t.substr(i, end - i)));
            digits = true;
        } else {
            auto found = std::find_if(kWordSymbols.begin(), kWordSymbols.end(),
                                      [&](const auto& entry) { return t.substr(i).starts_with(entry.first); });
            // Any unlisted character, such as "." or "-", rejects the whole token.
            if (found == kWordSymbols.end()) return std::nullopt;
            append(found->second);
            end = i + found->first.size();
            symbol = true;
        }
        i = end;
    }
    if (!symbol && !(digits && lowerCase)) return std::nullopt;
    // A result identical to the token counts as no match.
    if (out == t) return std::nullopt;
    return out;
}

}  // namespace textnorm::tn::en::word
