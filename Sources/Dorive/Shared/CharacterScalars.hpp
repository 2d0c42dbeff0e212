#pragma once

#include "Platform/Text/Unicode.hpp"

#include <string_view>

namespace dorive {

// Tests on the Unicode scalars of a character, given as the UTF-8 text of one user-perceived character.

// The first scalar of the character, U+0000 for the empty text.
inline char32_t firstScalar(std::string_view character) {
    const auto scalars = platform::text::codePoints(character);
    return scalars.empty() ? U'\0' : scalars.front();
}

// The first scalar is alphabetic or has a numeric type; false for the empty text.
inline bool isLetterOrNumber(std::string_view character) {
    const char32_t first = firstScalar(character);
    return platform::text::isAlphabetic(first) || platform::text::hasNumericType(first);
}

inline bool isAsciiLetter(char32_t scalar) {
    return (scalar >= U'A' && scalar <= U'Z') || (scalar >= U'a' && scalar <= U'z');
}

}  // namespace dorive
