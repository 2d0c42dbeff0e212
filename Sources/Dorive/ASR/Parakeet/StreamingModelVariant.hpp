#pragma once

#include "Dorive/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "Dorive/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "Dorive/ASR/Parakeet/Streaming/StreamingChunkSize.hpp"
#include "Dorive/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "Dorive/Shared/ModelNames.hpp"
#include "Platform/ML/MLModel.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dorive {

// The ready-made engine set-ups of the chunk-based engines: engine family, repository and chunk latency.
enum class StreamingModelVariant {
    parakeetEou160ms,
    parakeetEou320ms,
    parakeetEou1280ms,
    nemotron2240ms,
    nemotron1120ms,
    nemotron560ms,
    parakeetUnified2080ms,
    parakeetUnified1120ms,
    parakeetUnified320ms,
    parakeetUnified640ms,
    parakeetUnifiedOffline15s,
};

enum class StreamingEngineFamily { parakeetEou, nemotron, parakeetUnified };

namespace StreamingModelVariants {
inline constexpr std::array<StreamingModelVariant, 11> allCases{
    StreamingModelVariant::parakeetEou160ms,      StreamingModelVariant::parakeetEou320ms,
    StreamingModelVariant::parakeetEou1280ms,     StreamingModelVariant::nemotron2240ms,
    StreamingModelVariant::nemotron1120ms,        StreamingModelVariant::nemotron560ms,
    StreamingModelVariant::parakeetUnified2080ms, StreamingModelVariant::parakeetUnified1120ms,
    StreamingModelVariant::parakeetUnified320ms,  StreamingModelVariant::parakeetUnified640ms,
    StreamingModelVariant::parakeetUnifiedOffline15s,
};
}

std::string rawValue(StreamingModelVariant variant);
std::string displayName(StreamingModelVariant variant);
StreamingEngineFamily engineFamily(StreamingModelVariant variant);
Repo repo(StreamingModelVariant variant);
// Set for the end-of-utterance cases only.
std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant);
// Set for the Nemotron cases only.
std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant);
// Set for the four unified streaming cases only (the offline batch case has none).
std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant);
// Exactly one of the raw values (case-sensitive, whole text).
std::optional<StreamingModelVariant> streamingModelVariant(std::string_view raw);

std::string rawValue(StreamingEngineFamily family);
std::optional<StreamingEngineFamily> streamingEngineFamily(std::string_view raw);

// Builds the variant's engine, not yet loaded; without a configuration a default one is made.
std::unique_ptr<StreamingAsrManager> createManager(
    StreamingModelVariant variant, std::optional<platform::ml::MLModelConfiguration> configuration = std::nullopt);

}  // namespace dorive
