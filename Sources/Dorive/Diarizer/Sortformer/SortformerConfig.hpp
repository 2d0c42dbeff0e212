#pragma once

#include "Dorive/Shared/ModelNames.hpp"

#include <cstdint>
#include <optional>

namespace dorive {

// The streaming Sortformer diarizer's configuration: chunk and context geometry, FIFO and speaker-cache sizes,
// the model's fixed dimensions and mel settings, and the thresholds of the speaker-cache compression. The
// model's dimensions are constants; the variant a configuration belongs to is fixed when it is made.
class SortformerConfig {
public:
    using Variant = ModelNames::Sortformer::Variant;
    using ModelPrecision = ModelNames::Sortformer::ModelPrecision;

    static constexpr std::int64_t numSpeakers = 4;       // speaker slots; every prediction row has this many values
    static constexpr std::int64_t preEncoderDims = 512;  // width of one pre-encoder embedding frame
    static constexpr std::int64_t subsamplingFactor = 8; // mel frames per model output frame
    static constexpr std::int64_t sampleRate = 16000;    // audio rate the model expects
    static constexpr std::int64_t melWindow = 400;       // mel analysis window in samples (25 ms)
    static constexpr std::int64_t melStride = 160;       // mel hop in samples (10 ms)
    static constexpr std::int64_t melFeatures = 128;     // mel bands per frame
    static constexpr std::int64_t maxIndex = 99999;      // marks a cache slot the compression left unfilled

    ModelPrecision precision = ModelPrecision::fp16;
    std::int64_t chunkLen = 6;               // output frames of new audio per chunk (the core)
    std::int64_t chunkLeftContext = 1;       // output frames of already-seen audio before the core
    std::int64_t chunkRightContext = 7;      // output frames of look-ahead after the core
    std::int64_t fifoLen = 40;               // FIFO capacity before it spills into the speaker cache
    std::int64_t spkcacheLen = 188;          // speaker-cache capacity after compression
    std::int64_t spkcacheUpdatePeriod = 31;  // least number of frames moved to the cache at one spill
    std::int64_t spkcacheSilFramesPerSpk = 3;  // silence rows reserved per speaker in a compressed cache
    bool debugMode = false;                  // diagnostic prints of the streaming diarizer
    float silenceThreshold = 0.2f;           // a frame whose probabilities sum below this is silence
    float predScoreThreshold = 0.25f;        // floor of p and 1 - p before the logarithms of the cache scores
    float scoresBoostLatest = 0.05f;         // bonus of the newest cache frames at a compression
    float strongBoostRate = 0.75f;           // share of a speaker's quota with the strong boost
    float weakBoostRate = 1.5f;              // share of a speaker's quota with the weak boost
    float minPosScoresRate = 0.5f;           // share of the quota a speaker fills with positive scores first

    // The default values, for no particular model bundle.
    SortformerConfig() = default;
    // The geometry is clamped: chunkLen at least 1, spkcacheLen at least (spkcacheSilFramesPerSpk + 1) x 4 and
    // spkcacheUpdatePeriod within [chunkLen, fifoLen + chunkLen]. Later assignments are stored unchanged.
    SortformerConfig(std::optional<Variant> modelVariant, ModelPrecision precision, std::int64_t chunkLen,
                     std::int64_t chunkLeftContext, std::int64_t chunkRightContext, std::int64_t fifoLen,
                     std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod, float silenceThreshold,
                     std::int64_t spkcacheSilFramesPerSpk, float predScoreThreshold, float scoresBoostLatest,
                     float strongBoostRate, float weakBoostRate, float minPosScoresRate, bool debugMode);

    // The bundle this configuration belongs to; none for a hand-made one.
    const std::optional<Variant>& modelVariant() const { return modelVariant_; }

    // The presets, one per model variant (defaultConfig() is fastV2_1()).
    static const SortformerConfig& defaultConfig();
    static const SortformerConfig& fastV2();
    static const SortformerConfig& fastV2_1();
    static const SortformerConfig& balancedV2();
    static const SortformerConfig& balancedV2_1();
    static const SortformerConfig& highContextV2();
    static const SortformerConfig& highContextV2_1();
    static const SortformerConfig& efficientV2_1();

    // subsamplingFactor x melStride / sampleRate in single precision: 0.08 s.
    float frameDurationSeconds() const;
    // (chunkLen + both contexts) x subsamplingFactor: the mel frames of one model window.
    std::int64_t chunkMelFrames() const;
    // subsamplingFactor x chunkLen: the mel frames of a chunk's core.
    std::int64_t coreFrames() const;
    // Equal window, FIFO and cache sizes: the values that fix the streaming model's input shapes.
    bool isCompatible(const SortformerConfig& other) const;

    // Refuses, with SortformerError configurationError, a geometry the streaming path cannot run: a core below
    // one frame, negative contexts or sizes, a cache-score threshold outside [0, 1], sizes beyond the model's
    // 32-bit length inputs, or a cache whose compression would index (frame, speaker) pairs up to maxIndex
    // (the marker of an unfilled slot, which would silently drop real frames).
    void validate() const;

    bool operator==(const SortformerConfig&) const = default;

private:
    std::optional<Variant> modelVariant_;
};

}  // namespace dorive
