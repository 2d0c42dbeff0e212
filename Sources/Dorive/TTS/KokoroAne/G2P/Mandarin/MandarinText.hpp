#pragma once

#include <string>
#include <string_view>
#include <vector>

// Text helpers of the Mandarin front end. Characters are user-perceived characters (grapheme clusters);
// texts used as keys compare by canonical equivalence, so every key is stored and looked up composed (NFC).
namespace dorive::MandarinText {

// The composed form of the text; the text itself when it is already composed (the common case, no copy
// beyond the returned string).
std::string canonical(std::string_view text);

// The first Unicode scalar of a character, or 0 for the empty text.
char32_t firstScalar(std::string_view character);

// The user-perceived characters of the text.
std::vector<std::string> characters(std::string_view text);

// The texts joined without separator.
std::string joined(const std::vector<std::string>& characters, std::size_t from, std::size_t count);

}  // namespace dorive::MandarinText
