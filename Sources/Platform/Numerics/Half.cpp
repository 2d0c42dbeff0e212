#include "Platform/Numerics/Half.hpp"

#include <bit>
#include <cstring>
#include <stdexcept>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUENDEL_HALF_HAS_F16C_PATH 1
#endif

namespace platform::numerics {

float halfToFloat(HalfBits bits) {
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

HalfBits floatToHalf(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const auto sign = static_cast<HalfBits>((bits >> 16) & 0x8000u);
    const std::uint32_t exponent = (bits >> 23) & 0xFFu;
    const std::uint32_t mantissa = bits & 0x7FFFFFu;

    if (exponent == 0xFF) {
        if (mantissa == 0) return static_cast<HalfBits>(sign | 0x7C00u);
        return static_cast<HalfBits>(sign | 0x7E00u | (mantissa >> 13));  // quiet NaN, payload top bits
    }
    const int unbiased = static_cast<int>(exponent) - 127;
    if (unbiased > 15) return static_cast<HalfBits>(sign | 0x7C00u);

    std::uint32_t significand;  // with the implicit bit, as many low bits as the shift below drops
    int shift;                  // bits to drop from a 24-bit significand
    if (unbiased >= -14) {
        significand = mantissa | 0x800000u;
        shift = 13;
    } else {
        if (unbiased < -25) return sign;  // below half of the smallest subnormal (or zero / float subnormal)
        significand = mantissa | 0x800000u;
        shift = 13 + (-14 - unbiased);  // 14..24
    }
    std::uint32_t kept = significand >> shift;
    const std::uint32_t remainder = significand & ((1u << shift) - 1u);
    const std::uint32_t halfway = 1u << (shift - 1);
    if (remainder > halfway || (remainder == halfway && (kept & 1u) != 0)) ++kept;

    if (unbiased >= -14) {
        // kept holds 11 bits (implicit one included); a carry out of the significand bumps the exponent,
        // which the addition below does by itself, and may reach infinity (0x7C00) as it should.
        const std::uint32_t halfExponent = static_cast<std::uint32_t>(unbiased + 15);
        return static_cast<HalfBits>(sign | ((halfExponent << 10) + (kept - 0x400u)));
    }
    // Subnormal result; rounding up into the smallest normal gives exactly its pattern (0x0400).
    return static_cast<HalfBits>(sign | kept);
}

namespace {

void checkSameLength(std::size_t a, std::size_t b) {
    if (a != b) throw std::invalid_argument("half conversion: source and destination lengths differ");
}

#ifdef QUENDEL_HALF_HAS_F16C_PATH
bool hasF16C() {
    static const bool available = __builtin_cpu_supports("f16c") && __builtin_cpu_supports("avx");
    return available;
}

// The hardware conversions round to nearest even and quiet NaNs the same way as the scalar code.
__attribute__((target("avx,f16c"))) void halfToFloatF16C(const HalfBits* source, float* destination,
                                                          std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        _mm256_storeu_ps(destination + i, _mm256_cvtph_ps(packed));
    }
    for (; i < count; ++i) destination[i] = halfToFloat(source[i]);
}

__attribute__((target("avx,f16c"))) void floatToHalfF16C(const float* source, HalfBits* destination,
                                                          std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 values = _mm256_loadu_ps(source + i);
        const __m128i packed = _mm256_cvtps_ph(values, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), packed);
    }
    for (; i < count; ++i) destination[i] = floatToHalf(source[i]);
}
#endif

}  // namespace

void convertHalfToFloat(std::span<const HalfBits> source, std::span<float> destination) {
    checkSameLength(source.size(), destination.size());
#ifdef QUENDEL_HALF_HAS_F16C_PATH
    if (hasF16C()) {
        halfToFloatF16C(source.data(), destination.data(), source.size());
        return;
    }
#endif
    for (std::size_t i = 0; i < source.size(); ++i) destination[i] = halfToFloat(source[i]);
}

void convertFloatToHalf(std::span<const float> source, std::span<HalfBits> destination) {
    checkSameLength(source.size(), destination.size());
#ifdef QUENDEL_HALF_HAS_F16C_PATH
    if (hasF16C()) {
        floatToHalfF16C(source.data(), destination.data(), source.size());
        return;
    }
#endif
    for (std::size_t i = 0; i < source.size(); ++i) destination[i] = floatToHalf(source[i]);
}

}  // namespace platform::numerics
