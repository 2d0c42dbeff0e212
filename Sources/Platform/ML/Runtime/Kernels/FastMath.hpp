#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// Branch-free exp/sigmoid/tanh for activation loops (a few ulp from the library functions, and loops of
// them vectorise).
namespace platform::ml::runtime::kernels {

inline float fastExp(float x) {
    x = std::min(std::max(x, -87.3f), 88.3f);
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

inline float fastSigmoid(float x) { return 1.0f / (1.0f + fastExp(-x)); }

inline float fastTanh(float x) {
    float a = std::fabs(x);
    if (a < 0.125f) {
        float x2 = x * x;
        return x * (1.0f + x2 * (-0.333333333f + x2 * 0.133333333f));
    }
    float t = 1.0f - 2.0f / (fastExp(2.0f * a) + 1.0f);
    return std::copysign(t, x);
}

}  // namespace platform::ml::runtime::kernels
