/*
 * Describes every ready-made variant through one table indexed by the enum, and maps a variant to
 * its engine's chunk settings and to a built engine. rawValue and streamingModelVariant convert
 * both ways by exact string comparison over allCases. createManager tries the end-of-utterance,
 * Nemotron and unified streaming settings in that order and builds the first engine that matches.
 */
#include "Dorive/ASR/Parakeet/StreamingModelVariant.hpp"

#include "Dorive/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "Dorive/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "Dorive/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"

namespace dorive {

namespace {

// One row per variant: its raw identifier, display name, engine family and model repository.
struct StreamingVariantRow {
    const char* raw;
    const char* display;
    StreamingEngineFamily family;
    Repo repo;
};

const StreamingVariantRow& streamingVariantRow(StreamingModelVariant variant) {
    using F = StreamingEngineFamily;
    // Rows are looked up by the enum's integer value, so they must stay in the exact order of
    // StreamingModelVariant, one row per case. The four unified streaming cases and the offline
    // case share one repository.
    static const std::array<StreamingVariantRow, 11> rows{{
        {"parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", F::parakeetEou, Repo::parakeetEou160},
        {"parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", F::parakeetEou, Repo::parakeetEou320},
        {"parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", F::parakeetEou, Repo::parakeetEou1280},
        {"nemotron-2240ms", "Nemotron 0.6B (2240ms)", F::nemotron, Repo::nemotronStreaming2240},
        {"nemotron-1120ms", "Nemotron 0.6B (1120ms)", F::nemotron, Repo::nemotronStreaming1120},
        {"nemotron-560ms", "Nemotron 0.6B (560ms)", F::nemotron, Repo::nemotronStreaming560},
        {"parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)", F::parakeetUnified, Repo::parakeetUnified},
        {"parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)", F::parakeetUnified, Repo::parakeetUnified},
        {"parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)", F::parakeetUnified, Repo::parakeetUnified},
        {"parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)", F::parakeetUnified, Repo::parakeetUnified},
        {"parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)", F::parakeetUnified,
         Repo::parakeetUnified},
    }};
    return rows[static_cast<std::size_t>(variant)];
}

}  // namespace

std::string rawValue(StreamingModelVariant variant) { return streamingVariantRow(variant).raw; }
std::string displayName(StreamingModelVariant variant) { return streamingVariantRow(variant).display; }
StreamingEngineFamily engineFamily(StreamingModelVariant variant) { return streamingVariantRow(variant).family; }
Repo repo(StreamingModelVariant variant) { return streamingVariantRow(variant).repo; }

std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant) {
    switch (variant) {
        case StreamingModelVariant::parakeetEou160ms: return StreamingChunkSize::ms160;
        case StreamingModelVariant::parakeetEou320ms: return StreamingChunkSize::ms320;
        case StreamingModelVariant::parakeetEou1280ms: return StreamingChunkSize::ms1280;
        default: return std::nullopt;
    }
}

std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant) {
    switch (variant) {
        case StreamingModelVariant::nemotron2240ms: return NemotronChunkSize::ms2240;
        case StreamingModelVariant::nemotron1120ms: return NemotronChunkSize::ms1120;
        case StreamingModelVariant::nemotron560ms: return NemotronChunkSize::ms560;
        default: return std::nullopt;
    }
}

std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant) {
    switch (variant) {
        case StreamingModelVariant::parakeetUnified2080ms: return UnifiedConfig::withContext(13, 13);
        case StreamingModelVariant::parakeetUnified1120ms: return UnifiedConfig::withContext(7, 7);
        case StreamingModelVariant::parakeetUnified320ms: return UnifiedConfig::withContext(2, 2);
        case StreamingModelVariant::parakeetUnified640ms: return UnifiedConfig::withContext(7, 1);
        // parakeetUnifiedOffline15s has no streaming configuration, so createManager reaches its
        // final branch for it.
        default: return std::nullopt;
    }
}

std::optional<StreamingModelVariant> streamingModelVariant(std::string_view raw) {
    // Linear search comparing the whole text, case-sensitive; an unknown string gives nullopt.
    for (const auto variant : StreamingModelVariants::allCases) {
        if (raw == streamingVariantRow(variant).raw) return variant;
    }
    return std::nullopt;
}

std::string rawValue(StreamingEngineFamily family) {
    switch (family) {
        case StreamingEngineFamily::parakeetEou: return "parakeet-eou";
        case StreamingEngineFamily::nemotron: return "nemotron";
        case StreamingEngineFamily::parakeetUnified: return "parakeet-unified";
    }
    // An empty string comes back only for a value outside the three families.
    return {};
}

// Inverts rawValue by trying each family in turn.
std::optional<StreamingEngineFamily> streamingEngineFamily(std::string_view raw) {
    for (const auto family : {StreamingEngineFamily::parakeetEou, StreamingEngineFamily::nemotron,
                              StreamingEngineFamily::parakeetUnified}) {
        if (raw == rawValue(family)) return family;
    }
    return std::nullopt;
}

std::unique_ptr<StreamingAsrManager> createManager(StreamingModelVariant variant,
                                                   std::optional<platform::ml::MLModelConfiguration> configuration) {
    // Without a configuration, a default-constructed one is used for every engine kind.
    const auto config = configuration.value_or(platform::ml::MLModelConfiguration{});
    if (const auto chunk = eouChunkSize(variant)) {
        // The three end-of-utterance variants differ only in chunk size; the other two arguments
        // are the same for all of them.
        return std::make_unique<StreamingEouAsrManager>(config, *chunk, 1280, false);
    }
    if (const auto chunk = nemotronChunkSize(variant)) {
        return std::make_unique<StreamingNemotronAsrManager>(config, *chunk);
    }
    if (const auto unified = unifiedConfig(variant)) {
        return std::make_unique<StreamingUnifiedAsrManager>(config, *unified, UnifiedEncoderPrecision::int8);
    }
    // Reached only by parakeetUnifiedOffline15s, since each of the other ten cases matches one of
    // the branches above.
    return std::make_unique<UnifiedAsrManager>(config, UnifiedConfig::withContext(13, 13), UnifiedEncoderPrecision::int8);
}

}  // namespace dorive
