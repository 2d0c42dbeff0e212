/*
 * Builds the fixed model catalogue and answers questions about each entry's files on disk.
 * makeCatalogue lists every option; all() builds the list on first use and keeps it for the
 * process, and option() looks entries up by id. Questions about folders, installation and removal
 * go through engineFamily for the option's engine kind, so this file holds no paths of its own.
 * The std::hash specialization at the end mixes every field, so options equal field by field hash
 * alike.
 */
#include "Quendel/Core/Transcription/ModelOption.hpp"

#include "Platform/Files/Files.hpp"
#include "Quendel/Core/Transcription/EngineRegistry.hpp"
#include "Quendel/Localization/Localization.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>

namespace quendel {

namespace fs = std::filesystem;
using speechsdk::AsrModelVersion;

namespace {

// The numeric and flag columns of one catalogue row, in the order the brace lists in makeCatalogue
// give them: size in MB, license, accuracy, speed, measured flag, Russian flag, minimum chip.
struct Scores {
    std::int64_t approximateMB;
    const char* license;
    std::int64_t accuracy;
    std::int64_t speed;
    bool isMeasured;
    bool speaksRussian;
    std::int64_t minimumChip;
};

// Reorders its arguments into ModelOption's field order, in which languagesKey precedes the scores
// and the language set comes next to last.
ModelOption entry(std::string id, SpeechEngine engine, std::string catalogueName, std::optional<Phrase> nameKey,
                  Phrase summaryKey, Phrase strengthKey, const Scores& scores, const std::set<std::string>& languages,
                  Phrase languagesKey) {
    // Aggregate initialization, so this order must match ModelOption's declared fields exactly.
    return ModelOption{std::move(id),       engine,          std::move(catalogueName), nameKey,
                       summaryKey,          strengthKey,     languagesKey,             scores.speaksRussian,
                       scores.approximateMB, scores.license,  scores.accuracy,          scores.speed,
                       scores.isMeasured,   languages,       scores.minimumChip};
}

// This list's order is the catalogue's order, and its first row is what option() returns for an
// unknown id.
std::vector<ModelOption> makeCatalogue() {
    // Language sets shared by several rows below; each row names the one it supports.
    const std::set<std::string> nemotronLanguages{"en", "es", "de", "fr", "it", "pt", "zh", "ja", "ru"};
    const std::set<std::string> asianLanguages{"zh", "yue", "en", "ja", "ko"};
    const std::set<std::string> cohereLanguages{"en", "fr", "de", "es", "it", "pt", "nl",
                                                "pl", "el", "ar", "ja", "zh", "vi", "ko"};
    const std::set<std::string> russianOnly{"ru"};
    const std::set<std::string> englishOnly{"en"};
    const std::set<std::string> japaneseOnly{"ja"};
    const auto& european = ModelOption::europeanLanguages();
    const auto& whisper = ModelOption::whisperLanguages();
    using P = Phrase;
    using E = SpeechEngine;
    using W = WhisperVariant;
    return {
        entry("v3", E::tdt(AsrModelVersion::v3), "Parakeet TDT v3", {}, P::modelV3Summary, P::modelV3Strength,
              {740, "cc-by-4.0", 98, 87, true, true, 0}, european, P::langs25),
        entry("gigaAM", E::gigaAM(GigaAMVariant::v3EndToEndCTC), "GigaAM v3", {}, P::modelGigaAMSummary,
              P::modelGigaAMStrength, {450, "mit", 96, 92, true, true, 0}, russianOnly, P::langsRussian),
        entry("nemotronMultilingual", E::nemotronMultilingual(), "Nemotron Multilingual 0.6B", {},
              P::modelNemotronMultilingualSummary, P::modelNemotronMultilingualStrength,
              {660, "openmdw-1.1", 91, 81, true, true, 0}, nemotronLanguages, P::langs8AndRussian),
        entry("unified", E::unified(), "Parakeet Unified 0.6B", {}, P::modelUnifiedSummary, P::modelUnifiedStrength,
              {600, "cc-by-4.0", 96, 74, false, false, 0}, englishOnly, P::langsEnglish),
        entry("v2", E::tdt(AsrModelVersion::v2), "Parakeet TDT v2", {}, P::modelV2Summary, P::modelV2Strength,
              {600, "cc-by-4.0", 90, 78, false, false, 0}, englishOnly, P::langsEnglish),
        entry("nemotronEnglish", E::nemotronEnglish(), "Nemotron Streaming 0.6B", {}, P::modelNemotronEnglishSummary,
              P::modelNemotronEnglishStrength, {620, "nvidia-open-model", 89, 73, false, false, 0}, englishOnly,
              P::langsEnglish),
        entry("eou", E::eou(), "Parakeet EOU 120M", {}, P::modelEouSummary, P::modelEouStrength,
              {230, "nvidia-open-model", 70, 98, false, false, 0}, englishOnly, P::langsEnglish),
        entry("tdtJa", E::tdt(AsrModelVersion::tdtJa), "Parakeet TDT ja", {}, P::modelTdtJaSummary,
              P::modelTdtJaStrength, {600, "cc-by-4.0", 86, 78, false, false, 0}, japaneseOnly, P::langsJapanese),
        entry("whisperLargeV3Turbo", E::whisper(W::largeV3Turbo), "Whisper large-v3-turbo", {},
              P::modelWhisperLargeV3TurboSummary, P::modelWhisperLargeV3TurboStrength,
              {1550, "apache-2.0", 98, 39, true, true, 0}, whisper, P::langs99),
        entry("whisperTurboCompact", E::whisper(W::largeV3TurboCompact), "Whisper turbo, сжатая",
              P::modelWhisperTurboCompactName, P::modelWhisperTurboCompactSummary,
              P::modelWhisperTurboCompactStrength, {630, "apache-2.0", 98, 38, true, true, 0}, whisper, P::langs99),
        // The rebuilt encoder was laid out for another platform's accelerator, which asked for a newer chip there.
        // Our runtime runs its files on the processor like every other Whisper, so it asks for no chip here.
        entry("whisperTurboANE", E::whisper(W::largeV3TurboANE), "Whisper turbo, пересобранный энкодер",
              P::modelWhisperTurboANEName, P::modelWhisperTurboANESummary, P::modelWhisperTurboANEStrength,
              {650, "apache-2.0", 98, 44, true, true, 0}, whisper, P::langs99),
        entry("whisperLargeV3", E::whisper(W::largeV3), "Whisper large-v3", {}, P::modelWhisperLargeV3Summary,
              P::modelWhisperLargeV3Strength, {2950, "apache-2.0", 89, 23, false, true, 0}, whisper, P::langs99),
        entry("whisperRussian", E::whisper(W::russianPodlodka), "Whisper turbo, русский", P::modelWhisperRussianName,
              P::modelWhisperRussianSummary, P::modelWhisperRussianStrength, {1630, "apache-2.0", 98, 45, true, true, 0},
              russianOnly, P::langsRussian),
        entry("whisperLargeV3Compact", E::whisper(W::largeV3Compact), "Whisper large-v3, сжатая",
              P::modelWhisperLargeV3CompactName, P::modelWhisperLargeV3CompactSummary,
              P::modelWhisperLargeV3CompactStrength, {950, "apache-2.0", 88, 27, false, true, 0}, whisper, P::langs99),
        entry("whisperLargeV2Compact", E::whisper(W::largeV2Compact), "Whisper large-v2, сжатая",
              P::modelWhisperLargeV2CompactName, P::modelWhisperLargeV2CompactSummary,
              P::modelWhisperLargeV2CompactStrength, {950, "apache-2.0", 86, 27, false, true, 0}, whisper, P::langs99),
        entry("whisperLargeV2", E::whisper(W::largeV2), "Whisper large-v2", {}, P::modelWhisperLargeV2Summary,
              P::modelWhisperLargeV2Strength, {2950, "apache-2.0", 87, 23, false, true, 0}, whisper, P::langs99),
        entry("whisperMedium", E::whisper(W::medium), "Whisper medium", {}, P::modelWhisperMediumSummary,
              P::modelWhisperMediumStrength, {1460, "apache-2.0", 94, 33, true, true, 0}, whisper, P::langs99),
        entry("whisperSmall", E::whisper(W::small), "Whisper small", {}, P::modelWhisperSmallSummary,
              P::modelWhisperSmallStrength, {465, "apache-2.0", 88, 56, true, true, 0}, whisper, P::langs99),
        entry("whisperBase", E::whisper(W::base), "Whisper base", {}, P::modelWhisperBaseSummary,
              P::modelWhisperBaseStrength, {140, "apache-2.0", 78, 75, true, true, 0}, whisper, P::langs99),
        entry("whisperTiny", E::whisper(W::tiny), "Whisper tiny", {}, P::modelWhisperTinySummary,
              P::modelWhisperTinyStrength, {75, "apache-2.0", 60, 80, true, true, 0}, whisper, P::langs99),
        entry("whisperMediumEn", E::whisper(W::mediumEnglish), "Whisper medium.en", {}, P::modelWhisperMediumEnSummary,
              P::modelWhisperMediumEnStrength, {1460, "apache-2.0", 85, 42, false, false, 0}, englishOnly,
              P::langsEnglish),
        entry("whisperSmallEn", E::whisper(W::smallEnglish), "Whisper small.en", {}, P::modelWhisperSmallEnSummary,
              P::modelWhisperSmallEnStrength, {465, "apache-2.0", 82, 78, false, false, 0}, englishOnly,
              P::langsEnglish),
        entry("whisperBaseEn", E::whisper(W::baseEnglish), "Whisper base.en", {}, P::modelWhisperBaseEnSummary,
              P::modelWhisperBaseEnStrength, {140, "apache-2.0", 73, 99, false, false, 0}, englishOnly,
              P::langsEnglish),
        entry("whisperTinyEn", E::whisper(W::tinyEnglish), "Whisper tiny.en", {}, P::modelWhisperTinyEnSummary,
              P::modelWhisperTinyEnStrength, {146, "apache-2.0", 63, 100, false, false, 0}, englishOnly,
              P::langsEnglish),
        entry("canary", E::canary(), "Canary 1B v2", {}, P::modelCanarySummary, P::modelCanaryStrength,
              {570, "cc-by-4.0", 92, 40, false, true, 0}, european, P::langs25),
        entry("senseVoice", E::senseVoice(), "SenseVoice Small", {}, P::modelSenseVoiceSummary,
              P::modelSenseVoiceStrength, {240, "sensevoice-upstream", 76, 94, false, false, 0}, asianLanguages,
              P::langsAsian),
        entry("cohere", E::cohere(), "Cohere Transcribe", {}, P::modelCohereSummary, P::modelCohereStrength,
              {2200, "apache-2.0", 91, 12, false, false, 0}, cohereLanguages, P::langs14),
    };
}

}  // namespace

// Built on first call and kept; the 25 codes used by the rows labelled langs25.
const std::set<std::string>& ModelOption::europeanLanguages() {
    static const std::set<std::string> codes{"ru", "en", "de", "fr", "es", "it", "pt", "pl", "uk",
                                             "nl", "cs", "sk", "sv", "da", "fi", "mt", "hu", "ro",
                                             "bg", "hr", "sl", "lt", "lv", "et", "el"};
    return codes;
}

// Built on first call and kept; the codes shared by every multilingual Whisper row.
const std::set<std::string>& ModelOption::whisperLanguages() {
    static const std::set<std::string> codes{
        "af", "am", "ar", "as", "az", "ba", "be", "bg", "bn", "bo", "br", "bs", "ca", "cs", "cy", "da", "de",
        "el", "en", "es", "et", "eu", "fa", "fi", "fo", "fr", "gl", "gu", "ha", "haw", "he", "hi", "hr", "ht",
        "hu", "hy", "id", "is", "it", "ja", "jw", "ka", "kk", "km", "kn", "ko", "la", "lb", "ln", "lo", "lt",
        "lv", "mg", "mi", "mk", "ml", "mn", "mr", "ms", "mt", "my", "ne", "nl", "nn", "no", "oc", "pa", "pl",
        "ps", "pt", "ro", "ru", "sa", "sd", "si", "sk", "sl", "sn", "so", "sq", "sr", "su", "sv", "sw", "ta",
        "te", "tg", "th", "tk", "tl", "tr", "tt", "uk", "ur", "uz", "vi", "yi", "yo", "yue", "zh"};
    return codes;
}

// Function-local static: built once with thread-safe initialization, so references into it stay
// valid for the whole process.
const std::vector<ModelOption>& ModelOption::all() {
    static const std::vector<ModelOption> catalogue = makeCatalogue();
    return catalogue;
}

// A linear search by id. An unknown id falls back to the first row instead of failing, so callers
// always get an option.
const ModelOption& ModelOption::option(std::string_view id) {
    const auto& catalogue = all();
    for (const auto& candidate : catalogue) {
        if (candidate.id == id) return candidate;
    }
    return catalogue.front();
}

// A row with a name key shows that translated name, looked up at each call; otherwise the fixed
// catalogue name.
std::string ModelOption::displayName() const { return nameKey ? L(*nameKey) : catalogueName; }

ModelFamily ModelOption::family() const {
    // The engine family's presentation group is parsed as a ModelFamily raw value; a group that
    // matches none becomes other.
    return fromRawValue<ModelFamily>(engineFamily(engine.kind()).presentation.group).value_or(ModelFamily::other);
}

fs::path ModelOption::cacheDirectory() const { return engineFamily(engine.kind()).folder(engine.variantName()); }

bool ModelOption::isInstalled() const { return engineFamily(engine.kind()).isInstalled(engine.variantName()); }

// Sums allocated space, not file lengths: st_blocks counts 512-byte units, so a 1-byte file on a
// file system with 4096-byte blocks counts as 4096. Nothing is returned when the model is not
// installed or its folder cannot be opened.
std::optional<std::int64_t> ModelOption::installedBytes() const {
    if (!isInstalled()) return std::nullopt;
    std::error_code error;
    fs::recursive_directory_iterator walk(cacheDirectory(), error);
    // A folder that cannot be opened gives no size at all rather than 0.
    if (error) return std::nullopt;
    std::int64_t total = 0;
    for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (error) break;  // an unreadable part of the tree adds nothing
        struct stat status {};
        // Folders add nothing of their own; links are counted as themselves, not followed.
        if (::lstat(walk->path().c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
            total += static_cast<std::int64_t>(status.st_blocks) * 512;
        }
    }
    return total;
}

// A missing folder is reported as a FileError with ENOENT rather than passing silently. The engine
// family's afterRemoval hook runs only after the removal has succeeded.
void ModelOption::removeFromDisk() const {
    const fs::path folder = cacheDirectory();
    std::error_code error;
    // symlink_status checks the entry itself, so a link standing in place of the folder counts as
    // present.
    if (!fs::exists(fs::symlink_status(folder, error))) {
        throw platform::files::FileError("remove", folder, std::strerror(ENOENT));
    }
    fs::remove_all(folder, error);
    if (error) throw platform::files::FileError("remove", folder, error.message());
    if (const auto& family = engineFamily(engine.kind()); family.afterRemoval) family.afterRemoval();
}

}  // namespace quendel

// Mixes the fields in a fixed order. nameKey becomes its value plus one, so an absent name, hashed
// as 0, differs from the phrase whose value is 0.
std::size_t std::hash<quendel::ModelOption>::operator()(const quendel::ModelOption& option) const {
    const auto combined = quendel::hashCombined;
    std::size_t seed = std::hash<std::string>{}(option.id);
    seed = combined(seed, option.engine.hashValue());
    seed = combined(seed, std::hash<std::string>{}(option.catalogueName));
    seed = combined(seed, option.nameKey ? static_cast<std::size_t>(*option.nameKey) + 1 : 0);
    // Mixed in a fixed order, so swapping the summary and strength keys changes the hash.
    for (quendel::Phrase key : {option.summaryKey, option.strengthKey, option.languagesKey}) {
        seed = combined(seed, static_cast<std::size_t>(key));
    }
    seed = combined(seed, option.speaksRussian);
    seed = combined(seed, static_cast<std::size_t>(option.approximateMB));
    seed = combined(seed, std::hash<std::string>{}(option.license));
    seed = combined(seed, static_cast<std::size_t>(option.accuracy));
    seed = combined(seed, static_cast<std::size_t>(option.speed));
    seed = combined(seed, option.isMeasured);
    // Each language code is mixed in the set's iteration order.
    for (const auto& code : option.supportedLanguages) seed = combined(seed, std::hash<std::string>{}(code));
    return combined(seed, static_cast<std::size_t>(option.minimumChip));
}
