/*
 * Maps each voice to its raw name and file path from the enum's position, and maps names back by
 * scanning all ten cases.
 */
#include "Dorive/TTS/Supertonic3/Assets/Supertonic3Voice.hpp"

#include "Platform/Text/Unicode.hpp"

namespace dorive::Supertonic3Voices {

std::string rawValue(Supertonic3Voice voice) {
    const auto index = static_cast<int>(voice);
    // For index 7 (m3): 7 is not below 5, so the letter is 'M', and 7 % 5 + 1 = 3, giving "M3".
    return std::string(1, index < 5 ? 'F' : 'M') + std::to_string(index % 5 + 1);
}

std::optional<Supertonic3Voice> fromRawValue(std::string_view raw) {
    for (const auto voice : allCases) {
        if (rawValue(voice) == raw) return voice;
    }
    return std::nullopt;
}

std::optional<Supertonic3Voice> fromName(std::string_view name) { return fromRawValue(platform::text::uppercased(name)); }

std::string fileName(Supertonic3Voice voice) { return "voice_styles/" + rawValue(voice) + ".json"; }

}  // namespace dorive::Supertonic3Voices
