#pragma once

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtConfig.hpp"

#include <optional>

namespace dorive {

// The recognition engine's configuration. Built through the constructor, which clamps the worker count to at
// least 1 and the seam-gap minimum to at least 0.5 s.
struct ASRConfig {
    int sampleRate = 16000;
    TdtConfig tdtConfig = TdtConfig::defaultConfig();
    int encoderHiddenSize = 1024;  // the engine uses the loaded model version's width instead
    int parallelChunkConcurrency = 4;
    bool streamingEnabled = true;
    int streamingThreshold = 480000;  // samples above which a file is transcribed from disk
    std::optional<bool> melChunkContextOverride;
    bool dualDecodeArbitration = false;
    bool seamGapRepair = true;
    double seamGapRepairMinGapSeconds = 1.5;

    ASRConfig() = default;
    ASRConfig(int sampleRate, TdtConfig tdtConfig, int encoderHiddenSize, int parallelChunkConcurrency,
              bool streamingEnabled, int streamingThreshold, std::optional<bool> melChunkContext,
              bool dualDecodeArbitration, bool seamGapRepair, double seamGapRepairMinGapSeconds);

    // The override when set, otherwise true.
    bool melChunkContext() const { return melChunkContextOverride.value_or(true); }

    static const ASRConfig& defaultConfig();
};

}  // namespace dorive
