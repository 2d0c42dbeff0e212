#include "Platform/Numerics/Half.hpp"

#include "Platform/Concurrency/InvalidValueError.hpp"

#include <stdexcept>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUENDEL_HALF_HAS_F16C_PATH 1
#endif

namespace platform::numerics {

namespace {

void checkSameLength(std::size_t a, std::size_t b) {
    if (a != b) throw platform::InvalidValueError("half conversion: source and destination lengths differ");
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
