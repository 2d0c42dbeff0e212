/*
 * Applies one C library function to each element of a float or double vector and writes the
 * results into an output span of the same length.
 */
#include "Platform/Numerics/VectorFunctions.hpp"

#include "Platform/Concurrency/InvalidValueError.hpp"

#include <cmath>
#include <stdexcept>

namespace platform::numerics {

namespace {

template <typename T, typename F>
void apply(std::span<const T> a, std::span<T> out, F f) {
    // A length mismatch throws before the loop, so out is never partly written. Empty spans pass
    // the check and do nothing.
    if (a.size() != out.size()) throw platform::InvalidValueError("vector function: operand lengths differ");
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = f(a[i]);
}

}  // namespace

// Defines both overloads of a function that has the same name as a std:: function. Each overload
// calls that function inside apply, and the float lambda picks the float overload.
#define QUENDEL_VECTOR_FUNCTION(name)                                                                        \
    void name(std::span<const float> a, std::span<float> out) {                                              \
        apply(a, out, [](float x) { return std::name(x); });                                                 \
    }                                                                                                        \
    void name(std::span<const double> a, std::span<double> out) {                                            \
        apply(a, out, [](double x) { return std::name(x); });                                                \
    }

QUENDEL_VECTOR_FUNCTION(exp)
QUENDEL_VECTOR_FUNCTION(log)
QUENDEL_VECTOR_FUNCTION(log10)
QUENDEL_VECTOR_FUNCTION(sqrt)
QUENDEL_VECTOR_FUNCTION(tanh)

#undef QUENDEL_VECTOR_FUNCTION

}  // namespace platform::numerics
