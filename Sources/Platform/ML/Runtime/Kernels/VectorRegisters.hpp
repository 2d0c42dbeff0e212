#pragma once

#include "Platform/ML/Runtime/Kernels/VectorRoad.hpp"

#include <immintrin.h>

#include <cstdint>

// The vector registers of the fast roads, as one set of operations per instruction set, so that a kernel is
// written once and compiled for each road: a kernel source (without include guard) is included between
// QUENDEL_BEGIN_AVX512_ROAD and QUENDEL_END_ROAD, then between QUENDEL_BEGIN_AVX2_ROAD and QUENDEL_END_ROAD,
// at the kernels' namespace scope, which compiles it in the namespaces road512 and road256, where these
// operations are found unqualified. Such a source uses only these operations, plain arithmetic and its own
// helpers, so that no template of the library is compiled for a road (one copy of it serves the whole
// program, which may run on any road).

// What each road's loops may use (the processor's support is checked once, in widestRoad()).
#define QUENDEL_AVX512_ISA "avx512f,avx512vl,avx512bw,avx512dq,avx2,fma,f16c"
#define QUENDEL_AVX2_ISA "avx2,fma,f16c"
#define QUENDEL_ROAD_PRAGMA(text) _Pragma(#text)
#define QUENDEL_ROAD_TARGET(isa) QUENDEL_ROAD_PRAGMA(GCC target(isa))

#define QUENDEL_BEGIN_AVX512_ROAD \
    _Pragma("GCC push_options") QUENDEL_ROAD_TARGET(QUENDEL_AVX512_ISA) namespace road512 {
#define QUENDEL_BEGIN_AVX2_ROAD \
    _Pragma("GCC push_options") QUENDEL_ROAD_TARGET(QUENDEL_AVX2_ISA) namespace road256 {
#define QUENDEL_END_ROAD \
    }                    \
    _Pragma("GCC pop_options")

// `function` as built for this process's fast road (vectorRoad() is Avx512 or Avx2).
#define QUENDEL_ON_FAST_ROAD(function)                                                                                              \
    (::platform::ml::runtime::kernels::vectorRoad() == ::platform::ml::runtime::kernels::VectorRoad::Avx512 ? road512::function \
                                                                                                              : road256::function)

#define QUENDEL_REGISTER_OPERATION inline __attribute__((always_inline))

namespace platform::ml::runtime::kernels {

QUENDEL_BEGIN_AVX512_ROAD

using Vector = __m512;
using Lanes = __mmask16;  // which lanes a load or store touches
constexpr int lanes = 16;
// Rows of A a product's micro-kernel takes at once: 8 rows by up to 3 registers of B is 24 of the 32 registers.
constexpr int productRows = 8;
constexpr int productVectors = 3;

QUENDEL_REGISTER_OPERATION Vector zero() { return _mm512_setzero_ps(); }
QUENDEL_REGISTER_OPERATION Vector broadcast(float value) { return _mm512_set1_ps(value); }
QUENDEL_REGISTER_OPERATION Vector load(const float* p) { return _mm512_loadu_ps(p); }
QUENDEL_REGISTER_OPERATION void store(float* p, Vector v) { _mm512_storeu_ps(p, v); }
// `lanes` half-precision values widened (exactly); the masked form, as GCC 12's unmasked one warns.
QUENDEL_REGISTER_OPERATION Vector widenHalves(const std::uint16_t* p) { return _mm512_maskz_cvtph_ps(0xFFFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))); }
QUENDEL_REGISTER_OPERATION Vector multiplyAdd(Vector a, Vector b, Vector c) { return _mm512_fmadd_ps(a, b, c); }
QUENDEL_REGISTER_OPERATION Vector add(Vector a, Vector b) { return _mm512_add_ps(a, b); }
// The lanes' maxima (b where either is NaN); the masked form, as GCC 12's unmasked one starts from an
// undefined register and warns of it.
QUENDEL_REGISTER_OPERATION Vector maximum(Vector a, Vector b) { return _mm512_maskz_max_ps(0xFFFF, a, b); }

// Lanes i with first <= i < end.
QUENDEL_REGISTER_OPERATION Lanes lanesBetween(std::int64_t first, std::int64_t end) {
    auto below = [](std::int64_t count) { return count <= 0 ? 0u : count >= 16 ? 0xFFFFu : (1u << count) - 1u; };
    return static_cast<Lanes>(below(end) & ~below(first));
}
QUENDEL_REGISTER_OPERATION Lanes firstLanes(std::int64_t count) { return lanesBetween(0, count); }

// Loads and stores that never touch the memory of the lanes left out (loaded as zero).
QUENDEL_REGISTER_OPERATION Vector loadLanes(Lanes which, const float* p) { return _mm512_maskz_loadu_ps(which, p); }
QUENDEL_REGISTER_OPERATION void storeLanes(float* p, Lanes which, Vector v) { _mm512_mask_storeu_ps(p, which, v); }

// v < 0 ? v * slope : v, lane by lane.
QUENDEL_REGISTER_OPERATION Vector rectified(Vector v, Vector slope) {
    return _mm512_mask_mul_ps(v, _mm512_cmp_ps_mask(v, _mm512_setzero_ps(), _CMP_LT_OQ), v, slope);
}

// The sum of the lanes. The zero-masked shuffles stand in for the plain ones, whose GCC 12 forms read an
// undefined register and warn.
QUENDEL_REGISTER_OPERATION float total(Vector v) {
    constexpr __mmask16 all = 0xFFFF;
    v = _mm512_add_ps(v, _mm512_maskz_shuffle_f32x4(all, v, v, 0x4E));
    v = _mm512_add_ps(v, _mm512_maskz_shuffle_f32x4(all, v, v, 0xB1));
    v = _mm512_add_ps(v, _mm512_maskz_permute_ps(all, v, 0x4E));
    v = _mm512_add_ps(v, _mm512_maskz_permute_ps(all, v, 0xB1));
    return _mm512_cvtss_f32(v);
}

// Lane i: the larger of elements 2i and 2i + 1 of a followed by b.
QUENDEL_REGISTER_OPERATION Vector pairMaxima(Vector a, Vector b) {
    const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    return maximum(_mm512_permutex2var_ps(a, odds, b), _mm512_permutex2var_ps(a, evens, b));
}

// out row j (outStride apart) = column j of the lanes x lanes square whose rows start inStride apart at in.
QUENDEL_REGISTER_OPERATION void transposeSquare(const float* in, std::int64_t inStride, float* out, std::int64_t outStride) {
    Vector r[16], t[16];
    for (int i = 0; i < 16; ++i) r[i] = load(in + i * inStride);
    // (The masked forms, as GCC 12's unmasked ones start from an undefined register and warn of it.)
    // Pairs of rows interleaved, then fours: within each quarter, t[4q + m] holds element m of that quarter of
    // the rows 4q .. 4q + 3. Then the quarters gathered: column 4k + m is quarter k of t[m], t[4 + m], ...
    for (int i = 0; i < 16; i += 2) {
        t[i] = _mm512_maskz_unpacklo_ps(0xFFFF, r[i], r[i + 1]);
        t[i + 1] = _mm512_maskz_unpackhi_ps(0xFFFF, r[i], r[i + 1]);
    }
    for (int q = 0; q < 4; ++q) {
        const Vector* u = t + 4 * q;
        r[4 * q] = _mm512_maskz_shuffle_ps(0xFFFF, u[0], u[2], 0x44);
        r[4 * q + 1] = _mm512_maskz_shuffle_ps(0xFFFF, u[0], u[2], 0xEE);
        r[4 * q + 2] = _mm512_maskz_shuffle_ps(0xFFFF, u[1], u[3], 0x44);
        r[4 * q + 3] = _mm512_maskz_shuffle_ps(0xFFFF, u[1], u[3], 0xEE);
    }
    for (int m = 0; m < 4; ++m) {
        Vector front = _mm512_maskz_shuffle_f32x4(0xFFFF, r[m], r[4 + m], 0x88), back = _mm512_maskz_shuffle_f32x4(0xFFFF, r[m], r[4 + m], 0xDD);
        Vector lowerFront = _mm512_maskz_shuffle_f32x4(0xFFFF, r[8 + m], r[12 + m], 0x88), lowerBack = _mm512_maskz_shuffle_f32x4(0xFFFF, r[8 + m], r[12 + m], 0xDD);
        store(out + m * outStride, _mm512_maskz_shuffle_f32x4(0xFFFF, front, lowerFront, 0x88));
        store(out + (4 + m) * outStride, _mm512_maskz_shuffle_f32x4(0xFFFF, back, lowerBack, 0x88));
        store(out + (8 + m) * outStride, _mm512_maskz_shuffle_f32x4(0xFFFF, front, lowerFront, 0xDD));
        store(out + (12 + m) * outStride, _mm512_maskz_shuffle_f32x4(0xFFFF, back, lowerBack, 0xDD));
    }
}

QUENDEL_END_ROAD

QUENDEL_BEGIN_AVX2_ROAD

using Vector = __m256;
using Lanes = __m256i;
constexpr int lanes = 8;
// 6 rows by 2 registers of B is 12 accumulators, with 2 registers of B and a broadcast: 15 of the 16.
constexpr int productRows = 6;
constexpr int productVectors = 2;

QUENDEL_REGISTER_OPERATION Vector zero() { return _mm256_setzero_ps(); }
QUENDEL_REGISTER_OPERATION Vector broadcast(float value) { return _mm256_set1_ps(value); }
QUENDEL_REGISTER_OPERATION Vector load(const float* p) { return _mm256_loadu_ps(p); }
QUENDEL_REGISTER_OPERATION void store(float* p, Vector v) { _mm256_storeu_ps(p, v); }
QUENDEL_REGISTER_OPERATION Vector widenHalves(const std::uint16_t* p) { return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
QUENDEL_REGISTER_OPERATION Vector multiplyAdd(Vector a, Vector b, Vector c) { return _mm256_fmadd_ps(a, b, c); }
QUENDEL_REGISTER_OPERATION Vector add(Vector a, Vector b) { return _mm256_add_ps(a, b); }
QUENDEL_REGISTER_OPERATION Vector maximum(Vector a, Vector b) { return _mm256_max_ps(a, b); }

QUENDEL_REGISTER_OPERATION Lanes lanesBetween(std::int64_t first, std::int64_t end) {
    auto clamped = [](std::int64_t v) { return static_cast<int>(v < -1 ? -1 : v > 8 ? 8 : v); };
    const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_and_si256(_mm256_cmpgt_epi32(index, _mm256_set1_epi32(clamped(first) - 1)),
                            _mm256_cmpgt_epi32(_mm256_set1_epi32(clamped(end)), index));
}
QUENDEL_REGISTER_OPERATION Lanes firstLanes(std::int64_t count) { return lanesBetween(0, count); }

QUENDEL_REGISTER_OPERATION Vector loadLanes(Lanes which, const float* p) { return _mm256_maskload_ps(p, which); }
QUENDEL_REGISTER_OPERATION void storeLanes(float* p, Lanes which, Vector v) { _mm256_maskstore_ps(p, which, v); }

QUENDEL_REGISTER_OPERATION Vector rectified(Vector v, Vector slope) {
    return _mm256_blendv_ps(v, _mm256_mul_ps(v, slope), _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_LT_OQ));
}

QUENDEL_REGISTER_OPERATION float total(Vector v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

QUENDEL_REGISTER_OPERATION Vector pairMaxima(Vector a, Vector b) {
    // Within each half: a0 a2 b0 b2 | a4 a6 b4 b6 against the odd ones; then the halves' middle quarters swapped.
    Vector pairs = _mm256_max_ps(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)), _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(pairs), _MM_SHUFFLE(3, 1, 2, 0)));
}

QUENDEL_REGISTER_OPERATION void transposeSquare(const float* in, std::int64_t inStride, float* out, std::int64_t outStride) {
    Vector r[8], t[8];
    for (int i = 0; i < 8; ++i) r[i] = load(in + i * inStride);
    // As on the wider road, with two halves in place of four quarters.
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
    }
    for (int q = 0; q < 2; ++q) {
        const Vector* u = t + 4 * q;
        r[4 * q] = _mm256_shuffle_ps(u[0], u[2], 0x44);
        r[4 * q + 1] = _mm256_shuffle_ps(u[0], u[2], 0xEE);
        r[4 * q + 2] = _mm256_shuffle_ps(u[1], u[3], 0x44);
        r[4 * q + 3] = _mm256_shuffle_ps(u[1], u[3], 0xEE);
    }
    for (int m = 0; m < 4; ++m) {
        store(out + m * outStride, _mm256_permute2f128_ps(r[m], r[4 + m], 0x20));
        store(out + (4 + m) * outStride, _mm256_permute2f128_ps(r[m], r[4 + m], 0x31));
    }
}

QUENDEL_END_ROAD

}  // namespace platform::ml::runtime::kernels
