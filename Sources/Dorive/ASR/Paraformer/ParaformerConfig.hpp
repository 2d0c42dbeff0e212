#pragma once

#include <cstdint>
#include <vector>

namespace dorive {

struct ParaformerConfig {
    static constexpr std::int64_t featureDim = 560;
    static constexpr std::int64_t encoderDim = 512;
    static constexpr std::int64_t decoderEncFrames = 512;  // frames of one decoder run
    static constexpr std::int64_t decoderMaxTokens = 128;
    static constexpr std::int64_t blankId = 0;
    static constexpr std::int64_t sosId = 1;
    static constexpr std::int64_t eosId = 2;
    static constexpr float cifThreshold = 1.0f;
    static constexpr float cifTailThreshold = 0.45f;
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr float waveformScale = 32768.0f;
    static const std::vector<std::int64_t>& encoderBuckets();  // 128, 256, 512, 1024, 1800
    // The first bucket holding the frames; 1800 for more.
    static std::int64_t pickEncoderBucket(std::int64_t frames);
};

// Continuous integrate-and-fire: weighted encoder frames summed into one embedding per unit of weight.
struct ParaformerCif {
    struct Result {
        std::vector<std::vector<float>> embeds;
        std::vector<std::int64_t> fireFrames;
    };
    // Needs at least as many weights as rows; every row as long as the first.
    static Result integrateAndFireWithFireFrames(const std::vector<std::vector<float>>& encRows,
                                                 const std::vector<float>& alphas);
};

}  // namespace dorive
