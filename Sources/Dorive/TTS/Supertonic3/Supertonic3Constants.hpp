#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The fixed numbers and language tables of the Supertonic3 engine.
namespace dorive::Supertonic3Constants {

inline constexpr std::int64_t sampleRate = 44100;
inline constexpr std::int64_t baseChunkSize = 512;       // audio samples per latent frame
inline constexpr std::int64_t chunkCompressFactor = 6;   // latent frames folded into one flow-matching step
inline constexpr std::int64_t latentDim = 24;
inline constexpr std::int64_t ttlStyleTokens = 50;
inline constexpr std::int64_t ttlStyleDim = 256;
inline constexpr std::int64_t dpStyleTokens = 8;
inline constexpr std::int64_t dpStyleDim = 16;
inline constexpr std::int64_t textEmbDim = 256;
inline constexpr std::int64_t textTFixed = 128;  // identifiers and mask entries per text
inline constexpr std::int64_t defaultTotalSteps = 8;
inline constexpr float defaultSpeed = 1.05f;
inline constexpr float defaultSilenceDuration = 0.05f;
inline constexpr std::int64_t maxChunkLengthLatin = 70;
inline constexpr std::int64_t maxChunkLengthCJK = 57;

// In the order the unsupported-language message lists them; compared case-sensitively.
inline constexpr std::array<std::string_view, 32> availableLanguages = {
    "en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et", "fi", "fr", "hi", "hr", "hu",
    "id", "it", "lt", "lv", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na"};

// Languages whose chunks are cut shorter: their characters spell out into more scalars.
inline constexpr std::array<std::string_view, 2> cjkLanguages = {"ko", "ja"};

bool isAvailableLanguage(std::string_view code);
bool isCJKLanguage(std::string_view code);

}  // namespace dorive::Supertonic3Constants
