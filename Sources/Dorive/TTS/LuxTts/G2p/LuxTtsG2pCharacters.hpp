#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Character-level helpers of the LuxTts phoneme converter. A character is a user-perceived character (a
// grapheme cluster) held as its UTF-8 text, so that a phoneme with a combining mark stays one unit.
namespace dorive::luxtts_g2p {

inline constexpr std::string_view primaryStress = "\u02C8";
inline constexpr std::string_view secondaryStress = "\u02CC";
inline constexpr std::string_view linkingR = "\u0279";
inline constexpr std::string_view flap = "\u027E";

std::vector<std::string> characters(std::string_view text);
std::optional<std::string> lastCharacter(std::string_view text);
// The text without its last character.
std::string droppingLastCharacter(std::string_view text);

bool isStressMark(std::string_view character);
bool isVowel(std::string_view character);
bool isLetterCharacter(std::string_view character);
// Upper-case: changed by lower-casing and left alone by upper-casing; lower-case the other way round. Digits and
// marks are neither.
bool isUppercaseCharacter(std::string_view character);
bool isLowercaseCharacter(std::string_view character);
// All characters are letters.
bool isAllLetters(std::string_view text);
bool isAllUppercase(std::string_view text);

std::string lowercased(std::string_view text);
// Lower-cased, with the typographic apostrophe made plain.
std::string lowercasedWord(std::string_view word);
std::string plainApostrophes(std::string_view text);

}  // namespace dorive::luxtts_g2p
