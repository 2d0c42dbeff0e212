#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Platform/Numerics/Half.hpp"
#include "Platform/Numerics/VectorStatistics.hpp"

// Softmax family and top-K over one vector (a batch of one), the operations decoders apply to logits.
// All of them subtract the maximum first, so large logits (1e4, 1e30) neither overflow nor lose the
// distribution. Inputs are expected to be finite or -infinity; a vector that is entirely -infinity (every
// option ruled out) gives a uniform distribution rather than NaN. Output spans must match the input length
// (platform::InvalidValueError otherwise) and may be the input.
namespace platform::numerics {

// out[i] = exp(a[i]) / sum_j exp(a[j]).
void softmax(std::span<const float> a, std::span<float> out);
void softmax(std::span<const double> a, std::span<double> out);
// out[i] = a[i] - logSumExp(a).
void logSoftmax(std::span<const float> a, std::span<float> out);
void logSoftmax(std::span<const double> a, std::span<double> out);
// log(sum_i exp(a[i])); -infinity for an empty vector or one that is entirely -infinity.
float logSumExp(std::span<const float> a);
double logSumExp(std::span<const double> a);

// The k = topValues.size() largest values in descending order with their indices; equal values keep
// ascending index order and NaN ranks below every number. topIndices must have the same length as
// topValues. Returns how many entries were written: min(k, a.size()).
std::size_t topK(std::span<const float> a, std::span<float> topValues, std::span<std::int32_t> topIndices);
std::vector<ValueAndIndex<float>> topK(std::span<const float> a, std::size_t k);

// Half-precision logits: values are widened exactly, computed in single precision and rounded once to
// half where the result is half.
void softmax(std::span<const HalfBits> a, std::span<float> out);
// The linear activation: out = a * scale, each product rounded to half.
void multiplyScalar(std::span<const HalfBits> a, float scale, std::span<HalfBits> out);
void logSoftmax(std::span<const HalfBits> a, std::span<HalfBits> out);
HalfBits logSumExp(std::span<const HalfBits> a);
// Largest value (widened) with the lowest index among equals, as for float vectors.
ValueAndIndex<float> maxWithIndex(std::span<const HalfBits> a);

}  // namespace platform::numerics
