#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// Branch-free exp/sigmoid/tanh for activation loops (a few ulp from the library functions, and loops of
// them vectorise).
namespace platform::ml::runtime::kernels {

// e^x for -87.3 <= x <= 88.3; beyond, the result is wrong (fastExp clamps first).
inline float fastExpInRange(float x) {
    // x = n ln2 + r with |r| <= ln2/2; e^r by a degree-6 polynomial. n is rounded by adding and removing
    // 1.5 * 2^23 (plain float additions, which vectorise where a rounding instruction may not exist).
    float n = (x * 1.44269504088896341f + 12582912.0f) - 12582912.0f;
    float r = x - n * 0.693359375f;
    r = r + n * 2.12194440e-4f;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * r * r + r + 1.0f;
    // 2^n from the bits of n + 127 + 1.5 * 2^23, whose low mantissa bits hold n + 127 (no float-to-int
    // conversion, which would be undefined for NaN).
    float biased = n + (127.0f + 12582912.0f);
    std::uint32_t bits;
    std::memcpy(&bits, &biased, sizeof bits);
    bits = (bits & 0x3fffffu) << 23;
    float scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return p * scale;
}

// The range fastExp clamps its argument to, -87.3 and 88.3, defined out of line: with the bounds in view GCC
// computes the exponential of each bound ahead and blends three cases in masked registers, which made the
// Swish and the sigmoid loops two to three times as slow as with a plain clamp.
extern const float fastExpLowest;
extern const float fastExpHighest;

inline float fastExp(float x) { return fastExpInRange(std::min(std::max(x, fastExpLowest), fastExpHighest)); }

// e^x - 1 keeping its relative precision near 0: the series there (its first omitted term below 6e-8 of the
// result), e^x - 1 beyond, both computed and one chosen.
inline float fastExpm1(float x) {
    float series = x * (1.0f + x * (0.5f + x * (1.0f / 6.0f + x * (1.0f / 24.0f + x * (1.0f / 120.0f + x * (1.0f / 720.0f))))));
    float beyond = fastExp(x) - 1.0f;
    return std::fabs(x) < 0.25f ? series : beyond;
}

// erf without the library's branches: the odd series near zero, Numerical Recipes' erfc fit (fractional
// error below 1.2e-7) beyond; both are computed and one chosen, so loops of it vectorise.
inline float fastErf(float x) {
    float z = std::min(std::fabs(x), 4.0f);  // erf(4) is 1 in float
    float z2 = z * z;
    float series =
        z * (1.1283791671f + z2 * (-0.3761263890f + z2 * (0.1128379167f + z2 * (-0.0268661706f + z2 * (0.0052239776f + z2 * (-0.0008548327f + z2 * 0.0001205533f))))));
    float t = 1.0f / (1.0f + 0.5f * z);
    float fit = -1.26551223f +
                t * (1.00002368f + t * (0.37409196f + t * (0.09678418f + t * (-0.18628806f + t * (0.27886807f + t * (-1.13520398f + t * (1.48851587f + t * (-0.82215223f + t * 0.17087277f))))))));
    float tail = 1.0f - t * fastExpInRange(fit - z2);  // z <= 4: the argument is above -18
    return std::copysign(z < 0.5f ? series : tail, x);
}

// The exact (erf) GELU, x/2 * (1 + erf(x / sqrt(2))), as the five steps of its usual export compute it. Here
// erfc(z) = 1 / (1 + a1 z + ... + a6 z^6)^16 (Abramowitz and Stegun 7.1.28, absolute error below 3e-7), so
// the GELU's error stays below |x| * 1.5e-7 plus rounding, with neither the exponential nor a branch: the
// folded GELU behind a product ran several times slower with fastErf, whose clamps GCC turns into masks.
inline float fastGelu(float x) {
    float z = std::fabs(x) * 0.70710678118654752f;
    float p = 1.0f + z * (0.0705230784f + z * (0.0422820123f + z * (0.0092705272f + z * (0.0001520143f + z * (0.0002765672f + z * 0.0000430638f)))));
    p = p * p;
    p = p * p;
    p = p * p;
    p = p * p;
    float erfAbove = 1.0f - 1.0f / p;  // erf(|x| / sqrt 2); p is infinite far out, and this exactly 1
    return 0.5f * x * (1.0f + std::copysign(erfAbove, x));
}

// sin(x), or cos(x) with `cosine`, for |x| <= fastSineLimit (a few ulp from the library's): x = j pi/2 + r with
// |r| <= pi/4, pi/2 in three parts short enough that j times each is exact, then the sine or cosine polynomial
// of r as the quadrant j mod 4 asks. Beyond the limit the reduction loses digits: callers take the library's.
inline constexpr float fastSineLimit = 8192.0f;

inline float fastSine(float x, bool cosine) {
    // j rounded as in fastExp; its low mantissa bits hold j mod 4 (2^22 below them is a multiple of 4).
    float shifted = x * 0.636619772367581343f + 12582912.0f;
    float j = shifted - 12582912.0f;
    std::uint32_t bits;
    std::memcpy(&bits, &shifted, sizeof bits);
    std::uint32_t quadrant = (bits + (cosine ? 1u : 0u)) & 3u;
    float r = ((x - j * 1.5703125f) - j * 4.837512969970703125e-4f) - j * 7.54978995489188216e-8f;
    float r2 = r * r;
    float sine = r + r * r2 * (-1.6666654611e-1f + r2 * (8.3321608736e-3f + r2 * -1.9515295891e-4f));
    float cosineValue = 1.0f - 0.5f * r2 + r2 * r2 * (4.166664568298827e-2f + r2 * (-1.388731625493765e-3f + r2 * 2.443315711809948e-5f));
    float value = (quadrant & 1u) ? cosineValue : sine;
    return (quadrant & 2u) ? -value : value;
}

inline float fastSigmoid(float x) { return 1.0f / (1.0f + fastExp(-x)); }

inline float fastTanh(float x) {
    float a = std::fabs(x);
    if (a < 0.125f) {
        float x2 = x * x;
        return x * (1.0f + x2 * (-0.333333333f + x2 * 0.133333333f));
    }
    // Beyond 10 the result rounds to 1, and e^20 needs no clamp.
    float t = 1.0f - 2.0f / (fastExpInRange(2.0f * std::min(a, 10.0f)) + 1.0f);
    return std::copysign(t, x);
}

}  // namespace platform::ml::runtime::kernels
