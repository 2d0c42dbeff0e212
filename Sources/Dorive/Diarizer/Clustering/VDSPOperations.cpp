/*
 * Vector helpers for embeddings: scaling to unit length, and a log-sum-exp that does not overflow.
 */
#include "Dorive/Diarizer/Clustering/VDSPOperations.hpp"

#include "Platform/Numerics/VectorArithmetic.hpp"
#include "Platform/Numerics/VectorStatistics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dorive::VDSPOperations {

std::vector<float> l2Normalize(std::span<const float> vector) {
    std::vector<float> result(vector.begin(), vector.end());
    if (result.empty()) return result;
    const float norm = std::sqrt(platform::numerics::sumOfSquares(vector));
    // Example: [3,4] has norm 5, so the scale is 0.2 and the result is [0.6,0.8].
    const float scale = 1.0f / std::max(norm, 1e-12f);
    platform::numerics::multiplyScalar(vector, scale, result);
    return result;
}

float logSumExp(std::span<const float> vector) {
    if (vector.empty()) return -std::numeric_limits<float>::infinity();
    const float maximum = *std::max_element(vector.begin(), vector.end());
    // An infinite maximum is returned directly, because subtracting it from itself would give NaN.
    if (std::isinf(maximum)) return maximum;
    float sum = 0;
    for (float value : vector) sum += std::exp(value - maximum);
    return maximum + std::log(sum);
}

}  // namespace dorive::VDSPOperations
