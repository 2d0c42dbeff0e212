#pragma once

#include "Platform/ML/MLMultiArray.hpp"

#include <span>

// What the filters and the sampler compute over one step's logits, once per token over the whole vocabulary.
namespace dozoduz::LogitsArithmetic {

// The logits (optionally scaled, each product rounded to half as the model's half values are) widened to
// float, in a buffer reused by every call on this thread: a vocabulary of 51,865 values would otherwise be
// allocated and released, page by page, on every token. Valid until the thread's next call.
std::span<const float> widened(const platform::ml::MLMultiArray& logits, float scale = 1.0f);

// The softmax's parts: the largest value and the sum of exp(value - largest), in single-precision
// exponentials summed in double. p_i = exp(v_i - maximum) / sum.
struct ExpSum {
    float maximum;
    double sum;
    float logProbability(float value) const;  // log p of one value
};
ExpSum expSum(std::span<const float> values);

}  // namespace dozoduz::LogitsArithmetic
