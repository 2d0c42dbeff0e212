#pragma once

#include <cstdint>
#include <span>

namespace platform::numerics {

// IEEE 754 binary16 values travel as their raw bit patterns, exactly as model arrays store them.
using HalfBits = std::uint16_t;

// Bit patterns callers write directly (logit suppression uses negative infinity).
inline constexpr HalfBits halfPositiveInfinity = 0x7C00;
inline constexpr HalfBits halfNegativeInfinity = 0xFC00;
inline constexpr HalfBits halfLargest = 0x7BFF;  // 65504

// Exact widening: every half value, subnormals and infinities included, has a float image; NaN stays NaN
// (quiet, sign and payload kept).
float halfToFloat(HalfBits bits);

// Narrowing with round to nearest, ties to even. Magnitudes of 65520 and more become infinity, magnitudes
// of at most 2^-25 (half the smallest subnormal) become signed zero, and NaN stays NaN (quiet, sign and the
// top payload bits kept).
HalfBits floatToHalf(float value);

// Whole-vector conversions, the planar forms model outputs and caches go through. Both spans must have the
// same length (std::invalid_argument otherwise); results equal the scalar functions value for value.
void convertHalfToFloat(std::span<const HalfBits> source, std::span<float> destination);
void convertFloatToHalf(std::span<const float> source, std::span<HalfBits> destination);

}  // namespace platform::numerics
