/*
 * Builds the starting noise for flow matching. Each duration in seconds becomes a count of latent
 * frames: samples, rounded toward zero, then divided by the chunk size and rounded up. The batch
 * is as long as the longest item. Every element is filled with Box-Muller normal noise from the
 * random source, and frames past an item's own length are set back to zero. A matching 0/1 mask
 * marks the valid frames.
 */
#include "Dorive/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.hpp"

#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

namespace dorive::Supertonic3LatentSampler {

namespace {

// Samples of a duration, toward zero, computed in single precision.
std::int64_t latentSampleCount(float seconds, std::int64_t sampleRate) {
    // The product is formed in float, so large durations lose precision before truncation. For
    // example, 1.5 s at 24000 Hz gives 36000 samples.
    const float product = seconds * static_cast<float>(sampleRate);
    // Rejects NaN, infinity and negative values, and anything that would not fit in int64 after
    // truncation.
    if (!std::isfinite(product) || product < 0.0f || product >= 9.2e18f) {
        throw platform::InvalidValueError("latent duration out of range: " + std::to_string(seconds) + " s");
    }
    return static_cast<std::int64_t>(product);
}

std::int64_t latentChunkCount(std::int64_t samples, std::int64_t chunkSize) {
    // Ceiling division: 1000 samples with a chunk of 512 give 1 + 1 = 2 frames, and 0 samples give
    // 0.
    return samples / chunkSize + (samples % chunkSize != 0 ? 1 : 0);
}

}  // namespace

RandomSource systemRandomSource() {
    return [] {
        // One generator per thread, seeded once from random_device, so threads never share
        // generator state.
        thread_local std::mt19937 generator{std::random_device{}()};
        // The top 24 bits divided by 2^24 land exactly on a float in [0, 1); the largest value is
        // 1 - 2^-24.
        return static_cast<float>(generator() >> 8) / 16777216.0f;
    };
}

std::vector<float> mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen) {
    // A negative maxLen counts as width 0, giving an empty result.
    const auto width = static_cast<std::size_t>(std::max<std::int64_t>(maxLen, 0));
    std::vector<float> result(platform::checkedMultiply(lengths.size(), width), 0.0f);
    for (std::size_t b = 0; b < lengths.size(); ++b) {
        // Lengths are clamped into [0, maxLen]. With lengths {3, 5} and maxLen 5, row 0 is
        // 1,1,1,0,0 and row 1 is all ones.
        const auto valid = static_cast<std::size_t>(std::clamp<std::int64_t>(lengths[b], 0, maxLen));
        std::fill_n(result.begin() + static_cast<std::ptrdiff_t>(b * width), valid, 1.0f);
    }
    return result;
}

NoisyLatent sampleNoisyLatent(const std::vector<float>& durations, std::int64_t sampleRate, std::int64_t baseChunkSize,
                              std::int64_t chunkCompress, std::int64_t latentDim, const RandomSource& rng) {
    if (sampleRate < 1 || baseChunkSize < 1 || chunkCompress < 1 || latentDim < 1) {
        throw platform::InvalidValueError("latent sizes must be positive");
    }
    // A chunk spans baseChunkSize times chunkCompress samples, and the channel count grows by the
    // same factor. The checked products throw rather than wrap.
    const auto chunkSize = platform::checkedMultiply(baseChunkSize, chunkCompress);
    const auto channels = platform::checkedMultiply(latentDim, chunkCompress);
    std::vector<std::int64_t> lengths;
    for (const float duration : durations) {
        lengths.push_back(latentChunkCount(latentSampleCount(duration, sampleRate), chunkSize));
    }
    // The longest duration sets the shared frame count; an empty batch gets length 0 and no noise
    // values.
    const float longest = durations.empty() ? 0.0f : *std::max_element(durations.begin(), durations.end());
    const std::int64_t length = latentChunkCount(latentSampleCount(longest, sampleRate), chunkSize);

    NoisyLatent result;
    result.dims = {static_cast<std::int64_t>(durations.size()), channels, length};
    const std::vector<std::int64_t> shape = {result.dims.bsz, channels, length};
    result.noisyLatent.resize(platform::checkedConvert<std::size_t>(platform::checkedElementCount(shape)));
    for (float& value : result.noisyLatent) {
        const float u1 = rng();
        const float u2 = rng();
        // Clamping u1 up to 0.0001 keeps log away from zero, which bounds each value's magnitude
        // at about 4.29.
        const float r = u1 <= 0.0001f ? 0.0001f : u1;
        value = std::cos(6.283185f * u2) * std::sqrt(-2.0f * std::log(r));
    }
    result.latentMask = mask(lengths, length);
    for (std::size_t b = 0; b < lengths.size(); ++b) {
        // The longest item fills every frame, so only shorter items need zeroing.
        if (lengths[b] >= length) continue;
        for (std::int64_t c = 0; c < channels; ++c) {
            const auto row = result.noisyLatent.begin() +
                             static_cast<std::ptrdiff_t>((static_cast<std::int64_t>(b) * channels + c) * length);
            std::fill(row + lengths[b], row + length, 0.0f);
        }
    }
    return result;
}

}  // namespace dorive::Supertonic3LatentSampler
