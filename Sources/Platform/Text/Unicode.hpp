#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Unicode text helpers over ICU. Every function takes any byte sequence: invalid UTF-8 is replaced by U+FFFD
// first, never trusted.
namespace platform::text {

std::string sanitizeUtf8(std::string_view bytes);        // invalid sequences -> U+FFFD
bool isValidUtf8(std::string_view bytes);
std::vector<char32_t> codePoints(std::string_view text);
std::string fromCodePoints(const std::vector<char32_t>& codePoints);
std::string fromCodePoint(char32_t codePoint);

// Full (not ASCII-only) case mapping; locale "" is the root locale, "tr" gives Turkish dotted/dotless i.
std::string lowercased(std::string_view text, const char* locale = "");
std::string uppercased(std::string_view text, const char* locale = "");
std::string capitalized(std::string_view text, const char* locale = "");  // first letter of each word upper
std::string caseFolded(std::string_view text);                             // for case-insensitive comparison
bool equalsIgnoringCase(std::string_view a, std::string_view b);

enum class NormalizationForm { NFC, NFD, NFKC, NFKD };
std::string normalized(std::string_view text, NormalizationForm form);
// True when normalising would leave the (valid UTF-8) text as it is; checked without copying it.
bool isNormalized(std::string_view text, NormalizationForm form);

// User-perceived characters (extended grapheme clusters).
std::vector<std::string> graphemeClusters(std::string_view text);
std::size_t graphemeCount(std::string_view text);
// Sentences by Unicode sentence segmentation (ICU; "" is the root locale). Each piece keeps the spaces and
// line breaks that follow it, so the pieces joined give the (sanitised) text back.
std::vector<std::string> sentences(std::string_view text, const char* locale = "");

// UTF-16 code units, and conversions between UTF-16 offsets and UTF-8 byte offsets (clamped to the text; an
// offset inside a character rounds down to its start; an ill-formed byte sequence counts as one U+FFFD).
std::size_t utf16Length(std::string_view text);
std::size_t utf8OffsetFromUtf16(std::string_view text, std::size_t utf16Offset);
std::size_t utf16OffsetFromUtf8(std::string_view text, std::size_t utf8Offset);
std::u16string toUtf16(std::string_view text);
std::string fromUtf16(std::u16string_view text);

// Character classes by Unicode general category.
enum class GeneralCategory {
    uppercaseLetter, lowercaseLetter, titlecaseLetter, modifierLetter, otherLetter,
    nonspacingMark, spacingMark, enclosingMark,
    decimalNumber, letterNumber, otherNumber,
    connectorPunctuation, dashPunctuation, openPunctuation, closePunctuation, initialPunctuation,
    finalPunctuation, otherPunctuation,
    mathSymbol, currencySymbol, modifierSymbol, otherSymbol,
    spaceSeparator, lineSeparator, paragraphSeparator,
    control, format, surrogate, privateUse, unassigned,
};
GeneralCategory generalCategory(char32_t codePoint);
bool isLetter(char32_t codePoint);        // L*
bool isAlphabetic(char32_t codePoint);    // the Alphabetic property (letters, letter numbers, some marks)
bool isMark(char32_t codePoint);          // M*
bool isNumber(char32_t codePoint);        // N*
bool isPunctuation(char32_t codePoint);   // P*
bool isSymbol(char32_t codePoint);        // S*
bool isWhitespace(char32_t codePoint);    // White_Space property (spaces, tabs, line breaks, NBSP, ...)
bool isNewline(char32_t codePoint);       // LF, VT, FF, CR, NEL, LS, PS
bool isAlphanumeric(char32_t codePoint);  // letters, marks and numbers
bool hasNumericType(char32_t codePoint);  // Numeric_Type is not None (digits, fractions, Roman and Han numerals)
// The Numeric_Value property (5 for "5", "٥" and "五", 0.5 for "½"), or none.
std::optional<double> numericValue(char32_t codePoint);
bool isEmoji(char32_t codePoint);              // Emoji property (note: also the ASCII digits, '#' and '*')
bool isEmojiPresentation(char32_t codePoint);  // Emoji_Presentation property

// Trims white space (and line breaks) from both ends.
std::string trimmed(std::string_view text);
// Space separators (Zs) and tabs: white space that is not a line break.
bool isHorizontalWhitespace(char32_t codePoint);
// Trims space separators and tabs from both ends; line breaks stay.
std::string trimmedHorizontalWhitespace(std::string_view text);

}  // namespace platform::text
