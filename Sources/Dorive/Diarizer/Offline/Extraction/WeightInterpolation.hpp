#pragma once

#include <cstdint>
#include <vector>

namespace dorive::WeightInterpolation {

// Linear resampling of a per-frame mask from one frame count to another, with half-sample centres: output i
// reads input position (i + 0.5) / scale - 0.5 (clamped), scale = outputLength / inputLength in 32-bit floats.
struct InterpolationCoefficients {
    // Both lengths positive.
    InterpolationCoefficients(std::int64_t inputLength, std::int64_t outputLength);

    std::vector<std::int64_t> lowerIndices;
    std::vector<std::int64_t> upperIndices;
    std::vector<float> lowerWeights;
    std::vector<float> upperWeights;
    std::int64_t maxIndex = 0;  // the largest input index any output reads
    std::int64_t outputLength = 0;

    // outputLength values; an empty list gives an empty list. The input must hold more than maxIndex values.
    std::vector<float> interpolate(const std::vector<float>& values) const;
};

}  // namespace dorive::WeightInterpolation
