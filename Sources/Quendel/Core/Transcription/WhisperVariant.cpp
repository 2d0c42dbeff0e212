/*
 * Maps each Whisper variant to its case name and raw folder name through one table. From the raw
 * value it derives where the variant's files live and whether they are complete. Only
 * russianPodlodka comes from the second repository. discardTokenizersIfUnused checks every
 * variant's folder before deleting the shared tokenizer folder.
 */
#include "Quendel/Core/Transcription/WhisperVariant.hpp"

#include "Quendel/Core/Support/Support.hpp"
#include "Quendel/Core/Transcription/RepositoryFolder.hpp"
#include "Quendel/Core/Transcription/SpeechSdk.hpp"

namespace quendel {

namespace fs = std::filesystem;

namespace {

struct VariantNames {
    std::string_view caseName;
    std::string_view rawValue;
};

// Indexed by the enum's underlying value, so the rows must stay in the order of the WhisperVariant
// declaration; both have 16 entries.
constexpr std::array<VariantNames, 16> variantNames{{
    {"tiny", "openai_whisper-tiny"},
    {"tinyEnglish", "openai_whisper-tiny.en"},
    {"base", "openai_whisper-base"},
    {"baseEnglish", "openai_whisper-base.en"},
    {"small", "openai_whisper-small"},
    {"smallEnglish", "openai_whisper-small.en"},
    {"medium", "openai_whisper-medium"},
    {"mediumEnglish", "openai_whisper-medium.en"},
    {"largeV2", "openai_whisper-large-v2"},
    {"largeV2Compact", "openai_whisper-large-v2_949MB"},
    {"largeV3", "openai_whisper-large-v3"},
    {"largeV3Compact", "openai_whisper-large-v3_947MB"},
    {"largeV3Turbo", "openai_whisper-large-v3-v20240930"},
    {"largeV3TurboCompact", "openai_whisper-large-v3-v20240930_626MB"},
    {"largeV3TurboANE", "openai_whisper-large-v3-v20240930_turbo_632MB"},
    {"russianPodlodka", "whisper-podlodka-turbo"},
}};

}  // namespace

std::string_view rawValue(WhisperVariant variant) { return variantNames[static_cast<std::size_t>(variant)].rawValue; }

std::string_view caseName(WhisperVariant variant) { return variantNames[static_cast<std::size_t>(variant)].caseName; }

template <>
std::optional<WhisperVariant> fromRawValue<WhisperVariant>(std::string_view raw) {
    // Looks the raw value up among allWhisperVariants through caseWithRawValue.
    return caseWithRawValue(allWhisperVariants, raw);
}

std::string_view WhisperModels::repository(WhisperVariant variant) {
    return variant == WhisperVariant::russianPodlodka ? russianRepository : mainRepository;
}

bool WhisperModels::isEnglishOnly(WhisperVariant variant) {
    return variant == WhisperVariant::tinyEnglish || variant == WhisperVariant::baseEnglish ||
           variant == WhisperVariant::smallEnglish || variant == WhisperVariant::mediumEnglish;
}

fs::path WhisperModels::downloadBase() { return quendelSupport() / "dozoduz"; }

fs::path WhisperModels::cacheDirectory(WhisperVariant variant) {
    // For example, tiny resolves to downloadBase/models, then the main repository's path
    // components, then openai_whisper-tiny.
    return appendingRepository(downloadBase() / "models", repository(variant)) / fs::path(rawValue(variant));
}

bool WhisperModels::isInstalled(WhisperVariant variant) {
    // Only the presence of these four names is checked, not their contents.
    return speechsdk::allExist(cacheDirectory(variant), {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc",
                                                         "TextDecoder.mlmodelc", "config.json"});
}

void WhisperModels::discardTokenizersIfUnused() {
    for (WhisperVariant variant : allWhisperVariants) {
        // Any installed variant keeps the tokenizers, so the loop stops at the first one.
        if (isInstalled(variant)) return;
    }
    std::error_code ignored;
    // The error_code overload keeps a failed deletion from throwing.
    fs::remove_all(downloadBase() / "models" / "openai", ignored);
}

}  // namespace quendel
