#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Character tests of the synthesis front ends. A "character" is one user-perceived character (an extended
// grapheme cluster) given as its UTF-8 text; a property of a character is the property of its first scalar.
namespace dorive::TextCharacters {

bool isLetter(std::string_view character);      // a letter (general category L*)
bool isAlphabetic(std::string_view character);  // the Alphabetic property
bool isNumber(std::string_view character);      // the Unicode numeric property (digits, fractions, numerals)
bool isWhitespace(std::string_view character);  // White_Space, line breaks included
bool isAsciiDigit(std::string_view character);  // exactly one of "0" ... "9"
// True when any scalar of the character has the Emoji or the Emoji_Presentation property.
bool isEmoji(std::string_view character);

// True when any character of the text has the numeric property.
bool containsNumber(std::string_view text);

// The text without leading and trailing spaces and tabs (line breaks stay).
std::string strippingSpacesAndTabs(std::string_view text);

// An optional "+" or "-" and one or more ASCII digits, within 64-bit signed range; else none.
std::optional<std::int64_t> parseInteger(std::string_view text);

// The pieces between separators, empty ones dropped.
std::vector<std::string> splitDroppingEmpty(std::string_view text, char separator);
// The pieces with the separator between them.
std::string joined(const std::vector<std::string>& pieces, std::string_view separator);

// The user-perceived characters of the text (invalid UTF-8 becomes U+FFFD).
std::vector<std::string> characters(std::string_view text);

}  // namespace dorive::TextCharacters
