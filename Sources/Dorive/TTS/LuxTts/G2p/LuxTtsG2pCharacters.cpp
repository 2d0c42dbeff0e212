/*
 * Splits UTF-8 text into user-perceived characters and answers per-character questions about them.
 * characters, isAllUppercase and lowercased take an ASCII fast path that avoids the Unicode
 * library whenever every byte is below 0x80. lastCharacter and droppingLastCharacter are built on
 * characters, so they agree with it on where one character ends. lowercasedWord chains lowercased
 * and plainApostrophes, so words that differ only in case or in the curly versus plain apostrophe
 * end up with one spelling.
 */
#include "Dorive/TTS/LuxTts/G2p/LuxTtsG2pCharacters.hpp"

#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <array>

namespace dorive::luxtts_g2p {

namespace {

// True for empty text as well, so empty input takes the ASCII branches below.
bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::vector<std::string> characters(std::string_view text) {
    if (isAscii(text)) {
        std::vector<std::string> result;
        // In ASCII every character is one byte, except that CR LF joins two, so text.size() is an
        // upper bound on the count.
        result.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            // CR LF is one character.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                result.emplace_back("\r\n");
                // Skips the LF already taken, so "a\r\nb" yields "a", "\r\n", "b".
                ++i;
            } else {
                result.emplace_back(1, text[i]);
            }
        }
        return result;
    }
    return platform::text::graphemeClusters(text);
}

std::optional<std::string> lastCharacter(std::string_view text) {
    if (text.empty()) return std::nullopt;
    auto all = characters(text);
    // Relies on characters returning at least one element for non-empty text, which makes back()
    // valid.
    return std::move(all.back());
}

std::string droppingLastCharacter(std::string_view text) {
    const auto last = lastCharacter(text);
    // Cuts by the byte length of the last character, so "cat" gives "ca" and empty text gives
    // empty text.
    return std::string(text.substr(0, text.size() - (last ? last->size() : 0)));
}

bool isStressMark(std::string_view character) { return character == primaryStress || character == secondaryStress; }

bool isVowel(std::string_view character) {
    static const std::array<std::string_view, 19> vowels = {
        "a", "e", "i", "o", "u", "\u00E6", "\u0251", "\u0250", "\u0254", "\u0259",
        "\u025B", "\u025C", "\u026A", "\u028A", "\u028C", "\u0289", "\u0252", "\u025A", "\u1D7B"};
    // A linear scan that compares whole characters, so a cluster adding a combining mark to a
    // listed vowel is a different string and does not match.
    return std::find(vowels.begin(), vowels.end(), character) != vowels.end();
}

bool isLetterCharacter(std::string_view character) {
    const auto scalars = platform::text::codePoints(character);
    // Only the first code point decides, so a letter followed by combining marks counts as a
    // letter; an empty character is never one.
    return !scalars.empty() && platform::text::isLetter(scalars.front());
}

bool isUppercaseCharacter(std::string_view character) {
    // A single byte is judged by the ASCII range alone; any other lone byte is not upper-case.
    if (character.size() == 1) return character[0] >= 'A' && character[0] <= 'Z';
    return platform::text::lowercased(character) != character && platform::text::uppercased(character) == character;
}

bool isLowercaseCharacter(std::string_view character) {
    if (character.size() == 1) return character[0] >= 'a' && character[0] <= 'z';
    return platform::text::uppercased(character) != character && platform::text::lowercased(character) == character;
}

bool isAllLetters(std::string_view text) {
    const auto all = characters(text);
    // Empty text has no characters, so it counts as all letters.
    return std::all_of(all.begin(), all.end(), [](const std::string& c) { return isLetterCharacter(c); });
}

bool isAllUppercase(std::string_view text) {
    // On ASCII, text with no a–z byte passes, so digits, punctuation and empty text all count as
    // upper-case.
    if (isAscii(text)) return std::none_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    return platform::text::uppercased(text) == text;
}

std::string lowercased(std::string_view text) {
    if (isAscii(text)) {
        std::string result(text);
        for (char& c : result) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return result;
    }
    return platform::text::lowercased(text);
}

std::string plainApostrophes(std::string_view text) {
    static constexpr std::string_view curly = "\u2019";
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // substr clips at the end of the text, so a partial sequence there fails the match and its
        // bytes are copied unchanged.
        if (text.substr(i, curly.size()) == curly) {
            result += '\'';
            i += curly.size();
        } else {
            result += text[i++];
        }
    }
    return result;
}

std::string lowercasedWord(std::string_view word) { return plainApostrophes(lowercased(word)); }

}  // namespace dorive::luxtts_g2p
