#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// The starting point of flow matching: Gaussian noise sized to the predicted durations, with a mask of each
// item's valid latent frames.
namespace dorive::Supertonic3LatentSampler {

struct Dims {
    std::int64_t bsz = 0;
    std::int64_t channels = 0;
    std::int64_t length = 0;
};

struct NoisyLatent {
    std::vector<float> noisyLatent;  // [bsz][channels][length]
    std::vector<float> latentMask;   // [bsz][length]
    Dims dims;
};

// A uniform value in [0, 1).
using RandomSource = std::function<float()>;
// 24 random bits per value from the system's random source, unseeded.
RandomSource systemRandomSource();

// durations: seconds per item, finite and not negative; the four sizes positive. Each noise value takes
// two draws (Box-Muller, cosine branch); frames beyond an item's own length are zero. Throws
// std::invalid_argument for a duration or size outside that contract, or a latent too large to hold.
NoisyLatent sampleNoisyLatent(const std::vector<float>& durations, std::int64_t sampleRate, std::int64_t baseChunkSize,
                              std::int64_t chunkCompress, std::int64_t latentDim,
                              const RandomSource& rng = systemRandomSource());

// [lengths.size()][maxLen]: 1 at frame t of item b exactly when t < min(lengths[b], maxLen).
std::vector<float> mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen);

}  // namespace dorive::Supertonic3LatentSampler
