/*
 * Converts whole vectors between half and float. Both directions check that the spans have equal
 * lengths, then call through function pointers chosen once per program run. On x86, any road other
 * than Generic gets F16C loops that convert eight values per step, with the scalar loops finishing
 * the remainder. All other cases use the scalar loops throughout.
 */
#include "Platform/Numerics/Half.hpp"

#include "Platform/Concurrency/InvalidValueError.hpp"

#include <stdexcept>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// The F16C path is compiled only for x86 targets; elsewhere only the scalar loops exist.
#define QUENDEL_HALF_HAS_F16C_PATH 1
#endif

namespace platform::numerics {

namespace {

void checkSameLength(std::size_t a, std::size_t b) {
    if (a != b) throw platform::InvalidValueError("half conversion: source and destination lengths differ");
}

void halfToFloatLoop(const HalfBits* source, float* destination, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) destination[i] = halfToFloat(source[i]);
}

void floatToHalfLoop(const float* source, HalfBits* destination, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) destination[i] = floatToHalf(source[i]);
}

#ifdef QUENDEL_HALF_HAS_F16C_PATH
// The hardware conversions round to nearest even and quiet NaNs the same way as the scalar code.
__attribute__((target("avx,f16c"))) void halfToFloatF16C(const HalfBits* source, float* destination,
                                                          std::size_t count) {
    std::size_t i = 0;
    // Eight values per step, with the scalar loop taking the rest: a count of 19 runs two blocks
    // and then three scalar conversions.
    for (; i + 8 <= count; i += 8) {
        const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        _mm256_storeu_ps(destination + i, _mm256_cvtph_ps(packed));
    }
    halfToFloatLoop(source + i, destination + i, count - i);
}

__attribute__((target("avx,f16c"))) void floatToHalfF16C(const float* source, HalfBits* destination,
                                                          std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 values = _mm256_loadu_ps(source + i);
        // Rounds to nearest with ties to even, matching floatToHalf, and raises no floating-point
        // exceptions.
        const __m128i packed = _mm256_cvtps_ph(values, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), packed);
    }
    floatToHalfLoop(source + i, destination + i, count - i);
}
#endif

// The loops of one road, and the road they belong to.
struct HalfConversions {
    VectorRoad road;
    void (*toFloat)(const HalfBits*, float*, std::size_t);
    void (*toHalf)(const float*, HalfBits*, std::size_t);
};

// Chosen once by the program's road: both fast roads have F16C; the plain road takes the scalar loops, as a
// processor without it must.
const HalfConversions& halfConversions() {
    // A function-local static is initialised once, even when several threads make the first call
    // at the same time.
    static const HalfConversions chosen = [] {
#ifdef QUENDEL_HALF_HAS_F16C_PATH
        // Every road other than Generic takes the F16C loops.
        if (VectorRoad road = vectorRoad(); road != VectorRoad::Generic) return HalfConversions{road, halfToFloatF16C, floatToHalfF16C};
#endif
        return HalfConversions{VectorRoad::Generic, halfToFloatLoop, floatToHalfLoop};
    }();
    return chosen;
}

}  // namespace

VectorRoad halfConversionRoad() { return halfConversions().road; }

void convertHalfToFloat(std::span<const HalfBits> source, std::span<float> destination) {
    checkSameLength(source.size(), destination.size());
    // Empty spans pass a count of 0, so the loops convert nothing.
    halfConversions().toFloat(source.data(), destination.data(), source.size());
}

void convertFloatToHalf(std::span<const float> source, std::span<HalfBits> destination) {
    checkSameLength(source.size(), destination.size());
    halfConversions().toHalf(source.data(), destination.data(), source.size());
}

}  // namespace platform::numerics
