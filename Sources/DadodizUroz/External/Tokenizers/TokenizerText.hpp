#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Text helpers on the tokenizers' hot paths. Texts are valid UTF-8 (the tokenizer cleans its input once).
namespace dadodizuroz::tokenizertext {

// The user-perceived characters (extended grapheme clusters) as views into `text`.
std::vector<std::string_view> characters(std::string_view text);
std::size_t characterCount(std::string_view text);

// A form under which canonically equivalent texts are equal (NFC); texts that are certainly in that form
// already come back unchanged without a call into the normaliser.
std::string canonicalKey(std::string_view text);
bool canonicallyEqual(std::string_view a, std::string_view b);
// Whether every scalar lies below U+0300: then each scalar is one character (CR LF aside) and the text is NFC.
bool isSimpleText(std::string_view text);

// The first Unicode scalar of a text (0 for the empty text), and the UTF-8 length of the scalar at `at`.
char32_t firstScalar(std::string_view text);
std::size_t scalarLength(std::string_view text, std::size_t at);
char32_t scalarAt(std::string_view text, std::size_t at);
void appendScalar(std::string& out, char32_t scalar);

// Every regular-expression metacharacter of the text preceded by a backslash, so the text matches literally.
std::string escapedPattern(std::string_view text);

}  // namespace dadodizuroz::tokenizertext
