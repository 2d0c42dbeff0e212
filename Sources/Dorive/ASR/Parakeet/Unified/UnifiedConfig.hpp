#pragma once

#include <cstdint>
#include <string>

namespace dorive {

// Frame geometry and decoder sizes of the Parakeet Unified model. Streaming windows hold leftFrames of past
// context, chunkFrames of new audio and rightFrames of look-ahead, in encoder frames of frameSamples samples.
struct UnifiedConfig {
    std::int64_t leftFrames = 70;
    std::int64_t chunkFrames = 13;
    std::int64_t rightFrames = 13;
    std::int64_t sampleRate = 16000;
    std::int64_t frameSamples = 1280;
    std::int64_t melFeatures = 128;
    std::int64_t decoderLayers = 2;
    std::int64_t decoderHidden = 640;
    std::int64_t blankIdx = 1024;
    std::int64_t maxSymbolsPerFrame = 10;

    // The shipped geometry with the given chunk and look-ahead frames (70 frames of left context, 16 kHz,
    // 1,280 samples per frame, 128 mel bins, a 2 x 640 LSTM state, blank 1024, 10 symbols per frame).
    static UnifiedConfig withContext(std::int64_t chunkFrames, std::int64_t rightFrames);

    // "<left>_<chunk>_<right>", e.g. "70_13_13".
    std::string contextSuffix() const;
    std::int64_t windowSamples() const { return (leftFrames + chunkFrames + rightFrames) * frameSamples; }
    std::int64_t latencyMs() const { return (chunkFrames + rightFrames) * frameSamples * 1000 / sampleRate; }
    std::int64_t chunkSamples() const { return chunkFrames * frameSamples; }
    std::int64_t rightSamples() const { return rightFrames * frameSamples; }

    bool operator==(const UnifiedConfig&) const = default;
};

}  // namespace dorive
