/*
 * Element-wise float and double vector operations, with one macro producing the same set of
 * functions for each element type. Most operations check operand lengths with requireVectorLength,
 * then run an index loop in unary or binary that applies a small lambda to each element. fill and
 * clear write directly, copy uses memmove, and copyStrided steps two pointers by element strides.
 * Each loop reads element i of its inputs before it writes element i of the output, so the output
 * span may be one of the inputs.
 */
#include "Platform/Numerics/VectorArithmetic.hpp"

#include "Platform/Concurrency/InvalidValueError.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace platform::numerics {

namespace {

// This length check is shared by every sized operation. It throws before any element is written,
// so a mismatch leaves the output unchanged.
void requireVectorLength(std::size_t expected, std::size_t actual) {
    if (expected != actual) throw platform::InvalidValueError("vector operation: operand lengths differ");
}

// Applies f to each element of a and writes the result into out. a must be exactly as long as out;
// an empty pair does nothing.
template <typename T, typename F>
void unary(std::span<const T> a, std::span<T> out, F f) {
    requireVectorLength(a.size(), out.size());
    const T* in = a.data();
    T* o = out.data();
    const std::size_t n = a.size();
    for (std::size_t i = 0; i < n; ++i) o[i] = f(in[i]);
}

// Combines a and b element by element into out. b and out are each checked against a before the
// loop, so any mismatch throws with nothing written.
template <typename T, typename F>
void binary(std::span<const T> a, std::span<const T> b, std::span<T> out, F f) {
    requireVectorLength(a.size(), b.size());
    requireVectorLength(a.size(), out.size());
    const T* x = a.data();
    const T* y = b.data();
    T* o = out.data();
    const std::size_t n = a.size();
    for (std::size_t i = 0; i < n; ++i) o[i] = f(x[i], y[i]);
}

// NaN must pass through unchanged, which std::clamp and std::max do not guarantee.
template <typename T>
T clipOne(T x, T low, T high) {
    // Every comparison with NaN is false, so a NaN x fails both tests and is returned unchanged.
    // For example, with low 0 and high 1, the value 1.5 gives 1, -2 gives 0 and NaN gives NaN.
    if (x < low) return low;
    if (x > high) return high;
    return x;
}

// Copies count elements, stepping each pointer by its own signed stride, so a negative stride
// walks backwards from element 0.
template <typename T>
void copyStridedImpl(const T* source, std::ptrdiff_t sourceStride, T* destination,
                     std::ptrdiff_t destinationStride, std::size_t count) {
    // Zero elements copy nothing, and null pointers are accepted in that case because the null
    // check below is never reached.
    if (count == 0) return;
    if (source == nullptr || destination == nullptr) throw platform::InvalidValueError("copyStrided: null pointer");
    // When both strides are 1 this is an ordinary contiguous copy, so it is handed to std::copy_n.
    if (sourceStride == 1 && destinationStride == 1) {
        std::copy_n(source, count, destination);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // The index is made signed before the multiply, so a negative stride gives a negative
        // offset. For count 3, sourceStride 2 and destinationStride -1, the writes are
        // destination[0] = source[0], destination[-1] = source[2] and destination[-2] = source[4].
        const auto k = static_cast<std::ptrdiff_t>(i);
        destination[k * destinationStride] = source[k * sourceStride];
    }
}

}  // namespace

// Expands to the public overloads for element type T. Each arithmetic function only supplies a
// lambda to unary or binary, with scalars captured by value. addScaled passes y both as an input
// and as the output, which works because element i of y is read before it is overwritten.
// threshold leaves NaN unchanged because NaN < low is false. copy checks lengths and skips memmove
// for empty spans, so their data pointers are never passed on; memmove then copies size_bytes()
// and allows overlapping spans.
#define QUENDEL_VECTOR_ARITHMETIC(T)                                                                         \
    void add(std::span<const T> a, std::span<const T> b, std::span<T> out) {                                 \
        binary(a, b, out, [](T x, T y) { return x + y; });                                                   \
    }                                                                                                        \
    void subtract(std::span<const T> a, std::span<const T> b, std::span<T> out) {                            \
        binary(a, b, out, [](T x, T y) { return x - y; });                                                   \
    }                                                                                                        \
    void multiply(std::span<const T> a, std::span<const T> b, std::span<T> out) {                            \
        binary(a, b, out, [](T x, T y) { return x * y; });                                                   \
    }                                                                                                        \
    void divide(std::span<const T> a, std::span<const T> b, std::span<T> out) {                              \
        binary(a, b, out, [](T x, T y) { return x / y; });                                                   \
    }                                                                                                        \
    void addScalar(std::span<const T> a, T s, std::span<T> out) {                                            \
        unary(a, out, [s](T x) { return x + s; });                                                           \
    }                                                                                                        \
    void multiplyScalar(std::span<const T> a, T s, std::span<T> out) {                                       \
        unary(a, out, [s](T x) { return x * s; });                                                           \
    }                                                                                                        \
    void divideScalar(std::span<const T> a, T s, std::span<T> out) {                                         \
        unary(a, out, [s](T x) { return x / s; });                                                           \
    }                                                                                                        \
    void multiplyScalarAdd(std::span<const T> a, T s, std::span<const T> c, std::span<T> out) {              \
        binary(a, c, out, [s](T x, T y) { return x * s + y; });                                              \
    }                                                                                                        \
    void multiplyScalarAddScaled(std::span<const T> a, T s, std::span<const T> c, T t, std::span<T> out) {   \
        binary(a, c, out, [s, t](T x, T y) { return x * s + y * t; });                                      \
    }                                                                                                        \
    void addScaled(T alpha, std::span<const T> x, std::span<T> y) {                                          \
        binary(x, std::span<const T>(y), y, [alpha](T u, T v) { return alpha * u + v; });                    \
    }                                                                                                        \
    void square(std::span<const T> a, std::span<T> out) {                                                    \
        unary(a, out, [](T x) { return x * x; });                                                            \
    }                                                                                                        \
    void absolute(std::span<const T> a, std::span<T> out) {                                                  \
        unary(a, out, [](T x) { return std::fabs(x); });                                                     \
    }                                                                                                        \
    void negate(std::span<const T> a, std::span<T> out) {                                                    \
        unary(a, out, [](T x) { return -x; });                                                               \
    }                                                                                                        \
    void clip(std::span<const T> a, T low, T high, std::span<T> out) {                                       \
        unary(a, out, [low, high](T x) { return clipOne(x, low, high); });                                   \
    }                                                                                                        \
    void threshold(std::span<const T> a, T low, std::span<T> out) {                                          \
        unary(a, out, [low](T x) { return x < low ? low : x; });                                             \
    }                                                                                                        \
    void fill(std::span<T> out, T value) { std::fill(out.begin(), out.end(), value); }                       \
    void clear(std::span<T> out) { std::fill(out.begin(), out.end(), T(0)); }                                \
    void copy(std::span<const T> source, std::span<T> destination) {                                         \
        requireVectorLength(source.size(), destination.size());                                              \
        if (!source.empty()) std::memmove(destination.data(), source.data(), source.size_bytes());           \
    }                                                                                                        \
    void copyStrided(const T* source, std::ptrdiff_t sourceStride, T* destination,                           \
                     std::ptrdiff_t destinationStride, std::size_t count) {                                  \
        copyStridedImpl(source, sourceStride, destination, destinationStride, count);                        \
    }

// Instantiates every operation for float and for double. The macro is undefined right after, so
// its name stays local to this file.
QUENDEL_VECTOR_ARITHMETIC(float)
QUENDEL_VECTOR_ARITHMETIC(double)

#undef QUENDEL_VECTOR_ARITHMETIC

}  // namespace platform::numerics
