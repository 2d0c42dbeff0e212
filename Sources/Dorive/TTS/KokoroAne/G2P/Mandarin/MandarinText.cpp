/*
 * Thin wrappers over the platform Unicode helpers: NFC composition, first-scalar decoding,
 * grapheme splitting and joining a run of characters.
 */
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"

#include "Platform/Text/Unicode.hpp"

namespace dorive::MandarinText {

namespace text = platform::text;

std::string canonical(std::string_view value) {
    // Checked first to skip the normalizer for already composed text.
    if (text::isNormalized(value, text::NormalizationForm::NFC)) return std::string(value);
    return text::normalized(value, text::NormalizationForm::NFC);
}

char32_t firstScalar(std::string_view character) {
    if (character.empty()) return 0;
    const auto lead = static_cast<unsigned char>(character.front());
    if (lead < 0x80) return lead;
    // Four bytes hold the longest UTF-8 sequence; if nothing decodes, the result is 0.
    const auto scalars = text::codePoints(character.substr(0, std::min<std::size_t>(4, character.size())));
    return scalars.empty() ? 0 : scalars.front();
}

std::vector<std::string> characters(std::string_view value) { return text::graphemeClusters(value); }

std::string joined(const std::vector<std::string>& characters, std::size_t from, std::size_t count) {
    std::string result;
    // Stops at the end of the vector, so a range past it yields only what exists, possibly
    // nothing.
    for (std::size_t i = from; i < from + count && i < characters.size(); ++i) result += characters[i];
    return result;
}

}  // namespace dorive::MandarinText
