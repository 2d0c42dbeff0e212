/*
 * Turns catalogue entries and engines into what the models page shows: logo names, the word-timing
 * flag, a chip check, a size text and a folder reveal. Engine logos and timing flags come from the
 * engine family's presentation data, family logos from a fixed switch, and the size text prefers
 * the bytes on disk over the catalogue's approximate megabytes.
 */
#include "Quendel/UI/Models/ModelPresentation.hpp"

#include "Quendel/Core/Transcription/EngineRegistry.hpp"
#include "Quendel/Localization/Localization.hpp"
#include "Quendel/UI/Workspace.hpp"

#include "Platform/Text/ByteCountFormat.hpp"

namespace quendel::ui::ModelPresentation {

std::string logoName(const SpeechEngine& engine) {
    return std::string(engineFamily(engine.kind()).presentation.logo);
}

// Parakeet and Nemotron share one logo; `other` has no logo, and the nullopt after the switch also
// covers any value the cases do not name.
std::optional<std::string> logoName(ModelFamily family) {
    switch (family) {
    case ModelFamily::parakeet:
    case ModelFamily::nemotron: return "nvidia";
    case ModelFamily::gigaAM: return "sber";
    case ModelFamily::whisper: return "openai";
    case ModelFamily::other: break;
    }
    return std::nullopt;
}

bool hasWordTimings(const SpeechEngine& engine) { return engineFamily(engine.kind()).presentation.hasWordTimings; }

bool needsNewerChip(const ModelOption& option, int chipGeneration) {
    // A minimumChip of 0 means no requirement. For example, minimumChip 3 on generation 2 gives
    // true, and on generation 3 gives false.
    return option.minimumChip != 0 && chipGeneration < option.minimumChip;
}

std::string sizeLabel(std::optional<std::int64_t> installedBytes, std::int64_t approximateMB) {
    // An absent, zero or negative byte count falls back to the approximate label, so only a
    // positive count reaches the unsigned cast.
    if (installedBytes && *installedBytes > 0) {
        return platform::text::formatByteCount(static_cast<std::uint64_t>(*installedBytes),
                                               platform::text::ByteCountStyle::file,
                                               rawValue(Localization::shared().language()));
    }
    return L(Phrase::modelsApproximateSize, approximateMB);
}

std::string sizeLabel(const ModelOption& option) {
    return sizeLabel(option.installedBytes(), option.approximateMB);
}

void revealFiles(const ModelOption& option) {
    Workspace::reveal(option.cacheDirectory());
}

}  // namespace quendel::ui::ModelPresentation
