#pragma once

#include "Platform/ML/Runtime/Kernels/Broadcast.hpp"
#include "Platform/ML/Runtime/Kernels/KernelSupport.hpp"

#include <cstdint>

// The softmax steps attention shares: its fused kernel normalises rows of scores it keeps in cache.
namespace platform::ml::runtime::kernels {

// Softmax of one contiguous row; `in` and `out` may be the same.
void softmaxContiguousRow(const float* in, float* out, std::int64_t length);

// out = aScale * a + bScale * b over a run whose operands step by 1 or 0 (or any other step, slowly).
void scaledSumRun(const float* a, std::int64_t aStep, const float* b, std::int64_t bStep, float* out, std::int64_t n, float aScale, float bScale);

// How a mask expanded to `shapeInput` (int64, one-dimensional) broadcasts against scores of shape `scores`.
Broadcast maskBroadcast(const Shape& scores, const Tensor& mask, const Tensor& shapeInput);

// softmax(scale * scores + maskScale * Expand(mask, shape)) over the last axis; without a mask, softmax(scale *
// scores).
Tensor maskedSoftmax(ExecutionContext& context, const Tensor& scores, const Tensor* mask, const Tensor* shapeInput, float scale, float maskScale);

}  // namespace platform::ml::runtime::kernels
