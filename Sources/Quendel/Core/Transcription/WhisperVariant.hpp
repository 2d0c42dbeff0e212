#pragma once

#include "Quendel/Core/Support/RawValue.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

namespace quendel {

// The selectable Whisper models. The raw value is the model's folder name.
enum class WhisperVariant {
    tiny, tinyEnglish, base, baseEnglish, small, smallEnglish, medium, mediumEnglish, largeV2, largeV2Compact,
    largeV3, largeV3Compact, largeV3Turbo, largeV3TurboCompact, largeV3TurboANE, russianPodlodka,
};

inline constexpr std::array<WhisperVariant, 16> allWhisperVariants{
    WhisperVariant::tiny,          WhisperVariant::tinyEnglish,     WhisperVariant::base,
    WhisperVariant::baseEnglish,   WhisperVariant::small,           WhisperVariant::smallEnglish,
    WhisperVariant::medium,        WhisperVariant::mediumEnglish,   WhisperVariant::largeV2,
    WhisperVariant::largeV2Compact, WhisperVariant::largeV3,        WhisperVariant::largeV3Compact,
    WhisperVariant::largeV3Turbo,  WhisperVariant::largeV3TurboCompact, WhisperVariant::largeV3TurboANE,
    WhisperVariant::russianPodlodka};

std::string_view rawValue(WhisperVariant variant);
template <>
std::optional<WhisperVariant> fromRawValue<WhisperVariant>(std::string_view raw);
std::string_view caseName(WhisperVariant variant);  // "tiny", "largeV3Turbo", ...

// Where each variant lives and whether it is complete on disk.
struct WhisperModels {
    static constexpr std::string_view mainRepository = "vaderudizu/dozoduz-coreml";
    static constexpr std::string_view russianRepository = "drevmo/whisper-podlodka-turbo-coreml";

    static std::string_view repository(WhisperVariant variant);
    static bool isEnglishOnly(WhisperVariant variant);

    // Support folder + "dozoduz": where the Whisper pipeline keeps its downloads.
    static std::filesystem::path downloadBase();
    // downloadBase + "models" + the repository id's components + the raw value.
    static std::filesystem::path cacheDirectory(WhisperVariant variant);
    // The three compiled models and "config.json" are all in the variant's folder.
    static bool isInstalled(WhisperVariant variant);
    // Deletes the shared tokenizer folder (downloadBase + "models/openai") once no variant is installed;
    // a failed deletion is ignored.
    static void discardTokenizersIfUnused();
};

}  // namespace quendel
