#pragma once

#include <span>
#include <vector>

namespace dorive::VDSPOperations {

// The vector scaled to unit Euclidean length: each value times 1 / max(|v|, 1e-12), so a zero vector stays zero
// and an empty one stays empty.
std::vector<float> l2Normalize(std::span<const float> vector);

// ln(sum(exp(v))) computed around the maximum so that large values do not overflow; -infinity for an empty vector.
float logSumExp(std::span<const float> vector);

}  // namespace dorive::VDSPOperations
