#pragma once

#include <cstdint>

// Activation loops over contiguous floats, each built for the processor it runs on (the plain x86-64 build
// of the exponential's polynomial measured sixteen times slower than the AVX-512 one). `x` and `y` may be
// the same.
namespace platform::ml::runtime::kernels {

void sigmoidRun(const float* x, float* y, std::int64_t count);
void tanhRun(const float* x, float* y, std::int64_t count);
void erfRun(const float* x, float* y, std::int64_t count);
void sinRun(const float* x, float* y, std::int64_t count);
void cosRun(const float* x, float* y, std::int64_t count);
// y = x < 0 ? slope * x : x: a Relu (slope 0) or LeakyRelu, without a branch per element (the signs of a
// signal are random).
void leakyReluRun(const float* x, float* y, std::int64_t count, float slope);
// x where x >= 0, alpha (e^x - 1) below.
void eluRun(const float* x, float* y, std::int64_t count, float alpha);

// y = x + 1/alpha * sin(alpha * x)^2: the snake activation of speech vocoders, for one channel's alpha.
void snakeRun(const float* x, float* y, std::int64_t count, float alpha);

// y = x/2 * (1 + erf(x / sqrt(2))): the exact GELU of transformer feed-forward blocks.
void geluRun(const float* x, float* y, std::int64_t count);

// What a product does to its sum once the folded bias is added.
enum class FoldedActivation { none, swish, gelu };

// y = y + bias, then the activation: what a product's folded bias and activation do to a row.
void biasRun(float* y, const float* bias, std::int64_t count, FoldedActivation activation);

}  // namespace platform::ml::runtime::kernels
