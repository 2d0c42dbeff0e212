#pragma once

#include "Platform/System/VectorRoad.hpp"

#include <bit>
#include <cstdint>
#include <span>

namespace platform::numerics {

// IEEE 754 binary16 values travel as their raw bit patterns, exactly as model arrays store them.
using HalfBits = std::uint16_t;

// Bit patterns callers write directly (logit suppression uses negative infinity).
inline constexpr HalfBits halfPositiveInfinity = 0x7C00;
inline constexpr HalfBits halfNegativeInfinity = 0xFC00;
inline constexpr HalfBits halfLargest = 0x7BFF;  // 65504

// The scalar conversions are inline: the model runtime's element loops and the test fixtures use them
// without a call per element.

// Exact widening: every half value, subnormals and infinities included, has a float image; NaN stays NaN
// (quiet, sign and payload kept).
inline float halfToFloat(HalfBits bits) {
    const std::uint32_t sign = static_cast<std::uint32_t>(bits & 0x8000u) << 16;
    const std::uint32_t exponent = (bits >> 10) & 0x1Fu;
    std::uint32_t mantissa = bits & 0x3FFu;
    std::uint32_t result;
    if (exponent == 0x1F) {
        // Infinity, or NaN: quietened (as a conversion must) with its payload kept.
        result = sign | 0x7F800000u | (mantissa << 13) | (mantissa != 0 ? 0x400000u : 0u);
    } else if (exponent != 0) {
        result = sign | ((exponent + 112u) << 23) | (mantissa << 13);  // rebias 15 -> 127
    } else if (mantissa == 0) {
        result = sign;
    } else {
        // Subnormal half: normalise into a float, which has the range to hold it exactly.
        int shift = 0;
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            ++shift;
        }
        mantissa &= 0x3FFu;
        result = sign | (static_cast<std::uint32_t>(113 - shift) << 23) | (mantissa << 13);
    }
    return std::bit_cast<float>(result);
}

// Narrowing with round to nearest, ties to even (adding just under half a step, plus one when the kept part
// is odd, carries exactly when rounding goes up; no branch on the dropped bits). Magnitudes of 65520 and more become infinity, magnitudes
// of at most 2^-25 (half the smallest subnormal) become signed zero, and NaN stays NaN (quiet, sign and the
// top payload bits kept).
inline HalfBits floatToHalf(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const auto sign = static_cast<HalfBits>((bits >> 16) & 0x8000u);
    const std::uint32_t magnitude = bits & 0x7FFFFFFFu;

    if (magnitude >= 0x7F800000u) {
        if (magnitude == 0x7F800000u) return static_cast<HalfBits>(sign | 0x7C00u);
        return static_cast<HalfBits>(sign | 0x7E00u | ((magnitude >> 13) & 0x3FFu));  // quiet NaN, payload top bits
    }
    if (magnitude >= 0x477FF000u) return static_cast<HalfBits>(sign | 0x7C00u);  // 65520 and more
    if (magnitude < 0x38800000u) {
        // Below the smallest normal half (2^-14): a subnormal result in steps of 2^-24, or signed zero for at
        // most half a step (2^-25 itself ties to the even zero). Rounding up out of the subnormals gives
        // exactly the smallest normal's pattern (0x0400).
        if (magnitude <= 0x33000000u) return sign;
        const std::uint32_t significand = (magnitude & 0x7FFFFFu) | 0x800000u;
        const std::uint32_t shift = 126u - (magnitude >> 23);  // 14..24 bits to drop
        const std::uint32_t odd = (significand >> shift) & 1u;
        return static_cast<HalfBits>(sign | ((significand + (1u << (shift - 1u)) - 1u + odd) >> shift));
    }
    // Normal: rebias the exponent (127 -> 15) and drop 13 significand bits. A carry out of the significand
    // bumps the exponent by itself, up to infinity (0x7C00) as it should.
    const std::uint32_t odd = (magnitude >> 13) & 1u;
    return static_cast<HalfBits>(sign | ((magnitude - 0x38000000u + 0x0FFFu + odd) >> 13));
}

// Whole-vector conversions, the planar forms model outputs and caches go through. Both spans must have the
// same length (platform::InvalidValueError otherwise); results equal the scalar functions value for value.
void convertHalfToFloat(std::span<const HalfBits> source, std::span<float> destination);
void convertFloatToHalf(std::span<const float> source, std::span<HalfBits> destination);

// The road whose loops the whole-vector conversions run: the program's (vectorRoad()), the processor's
// conversion instructions on AVX2 and AVX-512, plain loops on the plain road.
VectorRoad halfConversionRoad();

}  // namespace platform::numerics
