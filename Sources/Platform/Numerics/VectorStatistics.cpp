/*
 * Reductions over float and double vectors that accumulate in double and convert to the element
 * type once at the end. Sums of values and of squares go through accumulate, which keeps four
 * partial sums, and dot uses the same four-way pattern on products. Extremes with their index come
 * from one scan that skips NaN, and the magnitude extremes from a comparison loop. The macro at
 * the end instantiates everything for both types.
 */
#include "Platform/Numerics/VectorStatistics.hpp"

#include "Platform/Concurrency/InvalidValueError.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace platform::numerics {

namespace {

// Four independent accumulators keep the adds pipelined without reassociating within one chain.
template <typename T, typename F>
double accumulate(std::span<const T> a, F term) {
    const T* x = a.data();
    const std::size_t n = a.size();
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::size_t i = 0;
    // Each group of four elements feeds the four sums in turn. For n = 6, this loop covers indices
    // 0 to 3, and the tail loop then adds elements 4 and 5 to s0.
    for (; i + 4 <= n; i += 4) {
        s0 += term(x[i]);
        s1 += term(x[i + 1]);
        s2 += term(x[i + 2]);
        s3 += term(x[i + 3]);
    }
    for (; i < n; ++i) s0 += term(x[i]);
    return (s0 + s1) + (s2 + s3);
}

// identity and squared take a double, so float elements are widened first and each square is
// computed in double.
double identity(double v) { return v; }
double squared(double v) { return v * v; }

template <typename T>
T meanOf(std::span<const T> a, double total) {
    // An empty vector gives 0 instead of dividing 0 by 0.
    return a.empty() ? T(0) : static_cast<T>(total / static_cast<double>(a.size()));
}

template <typename T>
T dotImpl(std::span<const T> a, std::span<const T> b) {
    if (a.size() != b.size()) throw platform::InvalidValueError("dot: operand lengths differ");
    const T* x = a.data();
    const T* y = b.data();
    const std::size_t n = a.size();
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // Only x is cast; the multiplication then converts y to double as well, so each product
        // and each sum is in double.
        s0 += static_cast<double>(x[i]) * y[i];
        s1 += static_cast<double>(x[i + 1]) * y[i + 1];
        s2 += static_cast<double>(x[i + 2]) * y[i + 2];
        s3 += static_cast<double>(x[i + 3]) * y[i + 3];
    }
    for (; i < n; ++i) s0 += static_cast<double>(x[i]) * y[i];
    return static_cast<T>((s0 + s1) + (s2 + s3));
}

// `better(x, best)` must be false for NaN x, so NaN is never picked; strictness keeps the first index.
template <typename T, typename Better>
ValueAndIndex<T> extremeWithIndex(std::span<const T> a, T start, Better better) {
    // result starts at the sentinel with index 0, which is what an empty or all-NaN vector
    // returns.
    ValueAndIndex<T> result{start, 0};
    bool found = false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The first non-NaN element is taken even when better would reject it, so for [NaN,
        // -infinity] the maximum is reported at index 1. For [NaN, 3, 5, 5], the scan takes 3 at
        // index 1, then 5 at index 2, and keeps index 2 because 5 > 5 is false.
        if ((!found && !std::isnan(a[i])) || better(a[i], result.value)) {
            result = {a[i], i};
            found = true;
        }
    }
    return result;
}

template <typename T>
T maxMagnitudeImpl(std::span<const T> a) {
    // A comparison rather than fmax: the same answer (a NaN is never taken), without a library call per element.
    T best = 0;
    for (T v : a) {
        const T magnitude = std::fabs(v);
        // For a NaN element, magnitude > best is false, so best keeps its value. An empty vector
        // returns the initial 0.
        best = magnitude > best ? magnitude : best;
    }
    return best;
}

template <typename T>
T minMagnitudeImpl(std::span<const T> a) {
    T best = std::numeric_limits<T>::infinity();
    for (T v : a) {
        const T magnitude = std::fabs(v);
        // The same rule applies in reverse: NaN never replaces best, so an empty or all-NaN vector
        // returns +infinity.
        best = magnitude < best ? magnitude : best;
    }
    return best;
}

}  // namespace

// maximum and minimum return only the value from the with-index scans, so they follow the same NaN
// and empty rules.
#define QUENDEL_VECTOR_STATISTICS(T)                                                                         \
    T sum(std::span<const T> a) { return static_cast<T>(accumulate(a, identity)); }                          \
    T mean(std::span<const T> a) { return meanOf(a, accumulate(a, identity)); }                              \
    T sumOfSquares(std::span<const T> a) { return static_cast<T>(accumulate(a, squared)); }                  \
    T meanOfSquares(std::span<const T> a) { return meanOf(a, accumulate(a, squared)); }                      \
    T rootMeanSquare(std::span<const T> a) {                                                                 \
        return a.empty() ? T(0) : static_cast<T>(std::sqrt(accumulate(a, squared) / double(a.size())));      \
    }                                                                                                        \
    T dot(std::span<const T> a, std::span<const T> b) { return dotImpl(a, b); }                              \
    ValueAndIndex<T> maxWithIndex(std::span<const T> a) {                                                    \
        return extremeWithIndex(a, -std::numeric_limits<T>::infinity(), [](T x, T best) { return x > best; }); \
    }                                                                                                        \
    ValueAndIndex<T> minWithIndex(std::span<const T> a) {                                                    \
        return extremeWithIndex(a, std::numeric_limits<T>::infinity(), [](T x, T best) { return x < best; }); \
    }                                                                                                        \
    T maximum(std::span<const T> a) { return maxWithIndex(a).value; }                                        \
    T minimum(std::span<const T> a) { return minWithIndex(a).value; }                                        \
    T maxMagnitude(std::span<const T> a) { return maxMagnitudeImpl(a); }                                     \
    T minMagnitude(std::span<const T> a) { return minMagnitudeImpl(a); }

QUENDEL_VECTOR_STATISTICS(float)
QUENDEL_VECTOR_STATISTICS(double)

#undef QUENDEL_VECTOR_STATISTICS

}  // namespace platform::numerics
