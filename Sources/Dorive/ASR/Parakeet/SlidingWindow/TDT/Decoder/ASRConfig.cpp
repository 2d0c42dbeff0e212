/*
 * Builds the recognition engine's configuration with two clamped values, and serves one shared
 * default instance built from the member initialisers.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/Decoder/ASRConfig.hpp"

#include <algorithm>

namespace dorive {

// Clamps values as it stores them. A concurrency of 0 or -3 becomes 1, and a seam-gap minimum of
// 0.2 s becomes 0.5 s. Every other argument is stored as given, and tdtConfig is not validated
// here.
ASRConfig::ASRConfig(int sampleRate, TdtConfig tdtConfig, int encoderHiddenSize, int parallelChunkConcurrency,
                     bool streamingEnabled, int streamingThreshold, std::optional<bool> melChunkContext,
                     bool dualDecodeArbitration, bool seamGapRepair, double seamGapRepairMinGapSeconds)
    : sampleRate(sampleRate),
      tdtConfig(std::move(tdtConfig)),
      encoderHiddenSize(encoderHiddenSize),
      parallelChunkConcurrency(std::max(parallelChunkConcurrency, 1)),
      streamingEnabled(streamingEnabled),
      streamingThreshold(streamingThreshold),
      melChunkContextOverride(melChunkContext),
      dualDecodeArbitration(dualDecodeArbitration),
      seamGapRepair(seamGapRepair),
      seamGapRepairMinGapSeconds(std::max(seamGapRepairMinGapSeconds, 0.5)) {}

const ASRConfig& ASRConfig::defaultConfig() {
    // A function-local static: it is built once, on the first call, through the defaulted
    // constructor. That constructor skips the clamping above.
    static const ASRConfig config;
    return config;
}

}  // namespace dorive
