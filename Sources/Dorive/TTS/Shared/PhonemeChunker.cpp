/*
 * Splits text into chunks for speech, working on grapheme clusters from TextCharacters::characters
 * so that maxLength counts user-perceived characters, not bytes. A text that fits is trimmed and
 * returned whole. Otherwise a window of maxLength characters moves forward from the first
 * non-whitespace character, and each cut piece is trimmed and kept only when something remains.
 */
#include "Dorive/TTS/Shared/PhonemeChunker.hpp"

#include "Dorive/TTS/Shared/TextCharacters.hpp"
#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/Text/Unicode.hpp"

#include <stdexcept>

namespace dorive::PhonemeChunker {

namespace {

// Concatenates the characters in [from, to) and trims the result with platform::text::trimmed.
std::string trimmedPiece(const std::vector<std::string>& characters, std::size_t from, std::size_t to) {
    std::string piece;
    for (std::size_t i = from; i < to; ++i) piece += characters[i];
    return platform::text::trimmed(piece);
}

}  // namespace

const std::set<std::string, std::less<>>& defaultBoundaryPunctuation() {
    static const std::set<std::string, std::less<>> marks = {",", ".", ";", ":", "!", "?", "\u2026", "\u2014"};
    return marks;
}

std::vector<std::string> chunk(std::string_view text, int maxLength,
                               const std::set<std::string, std::less<>>& boundaryPunctuation) {
    if (maxLength < 1) throw platform::InvalidValueError("PhonemeChunker.chunk needs a maxLength of at least 1");
    const auto characters = TextCharacters::characters(text);
    const std::size_t count = characters.size();
    const auto limit = static_cast<std::size_t>(maxLength);
    std::vector<std::string> chunks;
    if (count == 0) return chunks;
    if (count <= limit) {
        std::string only = trimmedPiece(characters, 0, count);
        if (!only.empty()) chunks.push_back(std::move(only));
        return chunks;
    }
    const auto skipWhitespace = [&](std::size_t position) {
        while (position < count && TextCharacters::isWhitespace(characters[position])) ++position;
        return position;
    };
    std::size_t start = skipWhitespace(0);
    // Example with maxLength 8 and "hello world foo": the last whitespace in the first window is
    // at index 5, so the cut is 6 and the chunk is "hello". The next start is 6, which gives
    // "world" with a cut at 12, and the remaining 3 characters fit and become "foo".
    while (start < count && count - start > limit) {
        const std::size_t end = start + limit;
        std::size_t cut = end;
        // The scan stops above start, so a cut lies at least two characters past start or at end,
        // and the loop always advances. A boundary mark stays at the end of the chunk it closes.
        for (std::size_t j = end - 1; j > start; --j) {
            if (TextCharacters::isWhitespace(characters[j]) || boundaryPunctuation.contains(characters[j])) {
                cut = j + 1;
                break;
            }
        }
        std::string piece = trimmedPiece(characters, start, cut);
        if (!piece.empty()) chunks.push_back(std::move(piece));
        start = skipWhitespace(cut);
    }
    if (start < count) {
        std::string rest = trimmedPiece(characters, start, count);
        if (!rest.empty()) chunks.push_back(std::move(rest));
    }
    return chunks;
}

}  // namespace dorive::PhonemeChunker
