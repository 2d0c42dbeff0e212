/*
 * Implements the character helpers on platform::text. The property tests look only at the first
 * scalar of a cluster, through firstScalar, and return false for an empty string. isEmoji and
 * containsNumber scan every scalar instead. Parsing, stripping and splitting work on bytes.
 */
#include "Dorive/TTS/Shared/TextCharacters.hpp"

#include "Dorive/Shared/CharacterScalars.hpp"
#include "Platform/Text/NumberFormat.hpp"
#include "Platform/Text/Unicode.hpp"


namespace dorive::TextCharacters {

namespace text = platform::text;

bool isLetter(std::string_view character) { return !character.empty() && text::isLetter(firstScalar(character)); }
bool isAlphabetic(std::string_view character) {
    return !character.empty() && text::isAlphabetic(firstScalar(character));
}
bool isNumber(std::string_view character) { return !character.empty() && text::hasNumericType(firstScalar(character)); }
bool isWhitespace(std::string_view character) {
    return !character.empty() && text::isWhitespace(firstScalar(character));
}
bool isAsciiDigit(std::string_view character) {
    // A byte-size test, so a multi-scalar cluster such as a keycap one fails here even though
    // isNumber, which reads the first scalar, accepts it.
    return character.size() == 1 && character[0] >= '0' && character[0] <= '9';
}

bool isEmoji(std::string_view character) {
    for (char32_t scalar : text::codePoints(character)) {
        if (text::isEmoji(scalar) || text::isEmojiPresentation(scalar)) return true;
    }
    return false;
}

bool containsNumber(std::string_view value) {
    for (char32_t scalar : text::codePoints(value)) {
        if (text::hasNumericType(scalar)) return true;
    }
    return false;
}

std::string strippingSpacesAndTabs(std::string_view value) {
    const auto begin = value.find_first_not_of(" \t");
    // A text made only of spaces and tabs becomes empty. Example: "  7 \t" becomes "7", and a
    // trailing "\n" would stay.
    if (begin == std::string_view::npos) return {};
    const auto end = value.find_last_not_of(" \t");
    return std::string(value.substr(begin, end - begin + 1));
}

std::optional<std::int64_t> parseInteger(std::string_view value) { return platform::text::parseDecimalInteger(value); }

std::vector<std::string> splitDroppingEmpty(std::string_view value, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // The <= bound visits the piece after a trailing separator. Example: "a,,b," with ',' gives
    // ["a", "b"], and an empty text gives no pieces.
    while (start <= value.size()) {
        const auto at = value.find(separator, start);
        const auto piece = value.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (!piece.empty()) pieces.emplace_back(piece);
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return pieces;
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // The separator goes only between pieces, so an empty list gives "" and a single piece
        // comes back as is.
        if (i) out += separator;
        out += pieces[i];
    }
    return out;
}

std::vector<std::string> characters(std::string_view value) { return text::graphemeClusters(value); }

}  // namespace dorive::TextCharacters
