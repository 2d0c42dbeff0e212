/*
 * Element-wise float loops behind the activation operators and behind the bias-plus-activation
 * step of fused products, with the arithmetic done by the fast approximations from FastMath. Sine,
 * cosine and snake examine each 256-element block before choosing either the fast sine or the
 * library one, so every value in a block comes from the same method.
 */
#include "Platform/ML/Runtime/Kernels/Activations.hpp"

#include "Platform/ML/Runtime/Kernels/FastMath.hpp"
#include "Platform/ML/Runtime/Kernels/KernelSupport.hpp"

namespace platform::ml::runtime::kernels {

QUENDEL_VECTOR_BUILDS(void, sigmoidRun, (const float* x, float* y, std::int64_t count), (x, y, count)) {
    for (std::int64_t i = 0; i < count; ++i) y[i] = fastSigmoid(x[i]);
}

QUENDEL_VECTOR_BUILDS(void, tanhRun, (const float* x, float* y, std::int64_t count), (x, y, count)) {
    for (std::int64_t i = 0; i < count; ++i) y[i] = fastTanh(x[i]);
}

QUENDEL_VECTOR_BUILDS(void, erfRun, (const float* x, float* y, std::int64_t count), (x, y, count)) {
    for (std::int64_t i = 0; i < count; ++i) y[i] = fastErf(x[i]);
}

// A block at a time: a block with any argument past the fast reduction's range (or not finite) takes the
// library's sine, so a lone large argument leaves the rest of the run vectorised. `x` and `y` may be the same.
QUENDEL_VECTOR_BUILDS(void, sineRun, (const float* x, float* y, std::int64_t count, bool cosine), (x, y, count, cosine)) {
    // Example: a count of 600 gives the blocks [0,256), [256,512) and [512,600), the last one
    // clamped by the min below; a single out-of-range value at index 300 sends only the middle
    // block to the library sine.
    constexpr std::int64_t block = 256;
    for (std::int64_t start = 0; start < count; start += block) {
        std::int64_t end = std::min(count, start + block);
        bool inRange = true;
        // The check is accumulated with &= rather than left by an early break, so the loop has no
        // exit branch; a NaN or infinity fails the comparison and so forces the fallback.
        for (std::int64_t i = start; i < end; ++i) inRange &= std::fabs(x[i]) <= fastSineLimit;
        if (inRange) {
            for (std::int64_t i = start; i < end; ++i) y[i] = fastSine(x[i], cosine);
        } else {
            for (std::int64_t i = start; i < end; ++i) y[i] = cosine ? std::cos(x[i]) : std::sin(x[i]);
        }
    }
}

// A block at a time like the sine above, and with the same sine, so it matches the steps it replaces.
QUENDEL_VECTOR_BUILDS(void, snakeRun, (const float* x, float* y, std::int64_t count, float alpha), (x, y, count, alpha)) {
    constexpr std::int64_t block = 256;
    const float inverse = 1.0f / alpha;
    for (std::int64_t start = 0; start < count; start += block) {
        std::int64_t end = std::min(count, start + block);
        bool inRange = true;
        // The range is tested on alpha * x, the argument the sine actually receives, not on x
        // itself.
        for (std::int64_t i = start; i < end; ++i) inRange &= std::fabs(alpha * x[i]) <= fastSineLimit;
        if (inRange) {
            for (std::int64_t i = start; i < end; ++i) {
                float s = fastSine(alpha * x[i], false);
                y[i] = x[i] + inverse * (s * s);
            }
        } else {
            for (std::int64_t i = start; i < end; ++i) {
                float s = std::sin(alpha * x[i]);
                y[i] = x[i] + inverse * (s * s);
            }
        }
    }
}

// Both wrappers share sineRun; the flag selects the cosine, either inside the fast sine or as
// std::cos in the fallback.
void sinRun(const float* x, float* y, std::int64_t count) { sineRun(x, y, count, false); }
void cosRun(const float* x, float* y, std::int64_t count) { sineRun(x, y, count, true); }

QUENDEL_VECTOR_BUILDS(void, leakyReluRun, (const float* x, float* y, std::int64_t count, float slope), (x, y, count, slope)) {
    for (std::int64_t i = 0; i < count; ++i) {
        float v = x[i];
        // NaN and -0.0 both fail v < 0, so they pass through unchanged.
        y[i] = v < 0.0f ? slope * v : v;
    }
}

QUENDEL_VECTOR_BUILDS(void, eluRun, (const float* x, float* y, std::int64_t count, float alpha), (x, y, count, alpha)) {
    for (std::int64_t i = 0; i < count; ++i) {
        float v = x[i];
        // This uses the same comparison as above, so NaN and -0.0 pass through unchanged.
        y[i] = v < 0.0f ? alpha * fastExpm1(v) : v;
    }
}

QUENDEL_VECTOR_BUILDS(void, geluRun, (const float* x, float* y, std::int64_t count), (x, y, count)) {
    for (std::int64_t i = 0; i < count; ++i) y[i] = fastGelu(x[i]);
}

QUENDEL_VECTOR_BUILDS(void, biasRun, (float* y, const float* bias, std::int64_t count, FoldedActivation activation), (y, bias, count, activation)) {
    // The switch sits outside the loops, so no element loop branches on the activation; bias holds
    // count values, one for each element of the row.
    switch (activation) {
    case FoldedActivation::swish:
        for (std::int64_t i = 0; i < count; ++i) {
            // The bias is added before the activation: a biased sum of v = 1 gives 1 * sigmoid(1),
            // about 0.731.
            float v = y[i] + bias[i];
            y[i] = v * fastSigmoid(v);
        }
        break;
    case FoldedActivation::gelu:
        for (std::int64_t i = 0; i < count; ++i) y[i] = fastGelu(y[i] + bias[i]);
        break;
    case FoldedActivation::none:
        for (std::int64_t i = 0; i < count; ++i) y[i] += bias[i];
        break;
    }
}

}  // namespace platform::ml::runtime::kernels
