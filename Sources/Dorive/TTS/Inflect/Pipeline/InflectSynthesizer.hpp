#pragma once

#include "Dorive/TTS/Inflect/InflectVariant.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace dorive {

class InflectModelStore;

// The identifiers of one phoneme chunk to 24 kHz samples: the encoder gives priors and log durations, the
// durations pick a frame bucket, seeded noise expands the priors to frames, the bucket's synthesizer writes
// audio, which is trimmed to the spoken frames, faded at both ends and clamped. Holds nothing between calls.
class InflectSynthesizer {
public:
    InflectSynthesizer(std::shared_ptr<InflectModelStore> store, InflectVariant variant);

    // Samples in [-1, 1]. Throws InflectError: inputProcessingFailed (token count outside 1...512, zero total
    // duration, speed not positive or finite), notInitialized, durationOverflow, predictionFailed (a failed
    // model, a missing or short output, a non-finite duration); the store's load errors pass on.
    std::vector<float> synthesize(const std::vector<std::int32_t>& tokens, float noiseScale, float speed,
                                  std::uint64_t noiseSeed) const;

    // The fade over min(N / 2, 120) samples at each end, gain i / L; fewer than 2 samples stay as they are.
    static void edgeFade(std::vector<float>& samples);

private:
    std::shared_ptr<InflectModelStore> store_;
    InflectVariant variant_;
};

}  // namespace dorive
