/*
 * Picks the encoder input length for a run and performs continuous integrate-and-fire over the
 * encoder rows. Weights accumulate frame by frame, and each time their sum reaches the threshold,
 * one weighted embedding is emitted together with the frame index where it fired.
 */
#include "Dorive/ASR/Paraformer/ParaformerConfig.hpp"

#include <algorithm>

namespace dorive {

const std::vector<std::int64_t>& ParaformerConfig::encoderBuckets() {
    static const std::vector<std::int64_t> buckets{128, 256, 512, 1024, 1800};
    return buckets;
}

// Walks the ascending buckets, so 300 frames give 512 and exactly 1800 gives 1800. Anything above
// 1800 still returns the last bucket, 1800.
std::int64_t ParaformerConfig::pickEncoderBucket(std::int64_t frames) {
    for (const auto bucket : encoderBuckets()) {
        if (bucket >= frames) return bucket;
    }
    return encoderBuckets().back();
}

ParaformerCif::Result ParaformerCif::integrateAndFireWithFireFrames(const std::vector<std::vector<float>>& encRows,
                                                                    const std::vector<float>& alphas) {
    // With no rows the loop never runs and the tail weight of 0.45 stays below the threshold of 1,
    // so the result is empty.
    const std::size_t width = encRows.empty() ? 512 : encRows.front().size();
    const std::size_t frames = std::min(encRows.size(), alphas.size());
    std::vector<float> accumulator(width, 0.0f);
    float integral = 0;
    Result result;
    for (std::size_t t = 0; t < frames; ++t) {
        const float a = alphas[t];
        const auto& h = encRows[t];
        const std::size_t d = std::min(width, h.size());
        integral += a;
        if (integral < ParaformerConfig::cifThreshold) {
            for (std::size_t i = 0; i < d; ++i) accumulator[i] += a * h[i];
        } else {
            // The overshoot r carries into the next embedding. With an integral of 0.7 before a
            // frame weighing 0.5, 0.3 of the frame closes the current embedding and 0.2 starts the
            // next one.
            const float r = integral - ParaformerConfig::cifThreshold;
            for (std::size_t i = 0; i < d; ++i) accumulator[i] += (a - r) * h[i];
            result.embeds.push_back(accumulator);
            result.fireFrames.push_back(static_cast<std::int64_t>(t));
            std::fill(accumulator.begin(), accumulator.end(), 0.0f);
            for (std::size_t i = 0; i < d; ++i) accumulator[i] = r * h[i];
            integral = r;
        }
    }
    // The tail weight lets a trailing partial sum of at least 0.55 fire once more, recorded at
    // index frames, one past the last frame.
    integral += ParaformerConfig::cifTailThreshold;
    if (integral >= ParaformerConfig::cifThreshold) {
        result.embeds.push_back(accumulator);
        result.fireFrames.push_back(static_cast<std::int64_t>(frames));
    }
    return result;
}

}  // namespace dorive
