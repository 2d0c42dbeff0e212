/*
 * Precomputes, for every output frame, the two neighbouring input indices and their linear
 * weights, so a mask can be resampled from inputLength to outputLength many times without
 * recomputing positions. interpolate then only blends values through these tables.
 */
#include "Dorive/Diarizer/Offline/Extraction/WeightInterpolation.hpp"

#include <algorithm>
#include <cmath>

namespace dorive::WeightInterpolation {

InterpolationCoefficients::InterpolationCoefficients(std::int64_t inputLength, std::int64_t outputLength)
    : outputLength(outputLength) {
    // Example: inputLength 4, outputLength 8 gives scale 2. Output 0 maps to 0.5 / 2 - 0.5 =
    // -0.25, clamped to 0. Output 1 maps to 0.25, giving lower 0, upper 1 and weights 0.75 and
    // 0.25.
    const float scale = static_cast<float>(outputLength) / static_cast<float>(inputLength);
    const auto last = static_cast<float>(inputLength - 1);
    const auto count = static_cast<std::size_t>(std::max<std::int64_t>(0, outputLength));
    lowerIndices.reserve(count);
    upperIndices.reserve(count);
    lowerWeights.reserve(count);
    upperWeights.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float x = std::clamp((static_cast<float>(i) + 0.5f) / scale - 0.5f, 0.0f, last);
        const float floor = std::floor(x);
        const auto lower = static_cast<std::int64_t>(floor);
        // The clamp keeps the last position (x == last) paired with itself, where its upper weight
        // is 0.
        const std::int64_t upper = std::min(lower + 1, inputLength - 1);
        lowerIndices.push_back(lower);
        upperIndices.push_back(upper);
        lowerWeights.push_back(1.0f - (x - floor));
        upperWeights.push_back(x - floor);
        maxIndex = std::max(maxIndex, upper);
    }
}

std::vector<float> InterpolationCoefficients::interpolate(const std::vector<float>& values) const {
    if (values.empty()) return {};
    std::vector<float> out(lowerIndices.size());
    const auto size = static_cast<std::int64_t>(values.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        // An input shorter than the coefficients expect reads its last value instead of past its end.
        const auto lower = static_cast<std::size_t>(std::min(lowerIndices[i], size - 1));
        const auto upper = static_cast<std::size_t>(std::min(upperIndices[i], size - 1));
        out[i] = values[lower] * lowerWeights[i] + values[upper] * upperWeights[i];
    }
    return out;
}

}  // namespace dorive::WeightInterpolation
