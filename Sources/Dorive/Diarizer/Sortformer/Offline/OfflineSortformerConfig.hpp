#pragma once

#include "Dorive/Shared/ModelNames.hpp"

#include <cstdint>

namespace dorive {

// The whole-file Sortformer model's geometry: fixed windows of 3072 mel frames (384 output frames of 80 ms) that
// overlap by overlapOutputFrames output frames.
struct OfflineSortformerConfig {
    static constexpr std::int64_t windowOutputFrames = 384;
    static constexpr std::int64_t subsamplingFactor = 8;
    static constexpr std::int64_t numSpeakers = 4;
    static constexpr std::int64_t melFeatures = 128;
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t melWindow = 400;
    static constexpr std::int64_t melStride = 160;

    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    // Output frames shared by consecutive windows; clamped to [0, windowOutputFrames - 1] where it is used.
    std::int64_t overlapOutputFrames = 100;

    OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision precision, std::int64_t overlapOutputFrames)
        : precision(precision), overlapOutputFrames(overlapOutputFrames) {}

    // fp16 weights, 100 frames of overlap.
    static OfflineSortformerConfig offlineV2_1() { return {ModelNames::Sortformer::ModelPrecision::fp16, 100}; }

    static float frameDurationSeconds() {
        return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
    }
    static constexpr std::int64_t windowMelFrames() { return windowOutputFrames * subsamplingFactor; }

    bool operator==(const OfflineSortformerConfig&) const = default;
};

}  // namespace dorive
