#pragma once

#include <cstddef>
#include <span>

// Element-wise vector arithmetic over float and double vectors.
//
// Every operation writes element i of the output from element i of the inputs, so the output may be one of
// the inputs (in-place use). Input and output spans must all have the same length; a mismatch throws
// platform::InvalidValueError before anything is written.
namespace platform::numerics {

// out = a + b, a - b, a * b, a / b (note the order: a is the dividend).
void add(std::span<const float> a, std::span<const float> b, std::span<float> out);
void add(std::span<const double> a, std::span<const double> b, std::span<double> out);
void subtract(std::span<const float> a, std::span<const float> b, std::span<float> out);
void subtract(std::span<const double> a, std::span<const double> b, std::span<double> out);
void multiply(std::span<const float> a, std::span<const float> b, std::span<float> out);
void multiply(std::span<const double> a, std::span<const double> b, std::span<double> out);
void divide(std::span<const float> a, std::span<const float> b, std::span<float> out);
void divide(std::span<const double> a, std::span<const double> b, std::span<double> out);

// out = a + s, a * s, a / s.
void addScalar(std::span<const float> a, float s, std::span<float> out);
void addScalar(std::span<const double> a, double s, std::span<double> out);
void multiplyScalar(std::span<const float> a, float s, std::span<float> out);
void multiplyScalar(std::span<const double> a, double s, std::span<double> out);
void divideScalar(std::span<const float> a, float s, std::span<float> out);
void divideScalar(std::span<const double> a, double s, std::span<double> out);

// out = a * s + c (scalar multiply then vector add).
void multiplyScalarAdd(std::span<const float> a, float s, std::span<const float> c, std::span<float> out);
void multiplyScalarAdd(std::span<const double> a, double s, std::span<const double> c, std::span<double> out);
// out = a * s + c * t (two scaled vectors summed).
void multiplyScalarAddScaled(std::span<const float> a, float s, std::span<const float> c, float t,
                             std::span<float> out);
void multiplyScalarAddScaled(std::span<const double> a, double s, std::span<const double> c, double t,
                             std::span<double> out);
// y = alpha * x + y, in place on y.
void addScaled(float alpha, std::span<const float> x, std::span<float> y);
void addScaled(double alpha, std::span<const double> x, std::span<double> y);

// out = a * a.
void square(std::span<const float> a, std::span<float> out);
void square(std::span<const double> a, std::span<double> out);
// out = |a|, -a.
void absolute(std::span<const float> a, std::span<float> out);
void absolute(std::span<const double> a, std::span<double> out);
void negate(std::span<const float> a, std::span<float> out);
void negate(std::span<const double> a, std::span<double> out);

// out = a limited to [low, high]. NaN inputs stay NaN.
void clip(std::span<const float> a, float low, float high, std::span<float> out);
void clip(std::span<const double> a, double low, double high, std::span<double> out);
// out = a, with every value below `low` raised to `low` (a one-sided clip). NaN inputs stay NaN.
void threshold(std::span<const float> a, float low, std::span<float> out);
void threshold(std::span<const double> a, double low, std::span<double> out);

void fill(std::span<float> out, float value);
void fill(std::span<double> out, double value);
void clear(std::span<float> out);
void clear(std::span<double> out);
// Overlapping source and destination are fine (the copy behaves as if through a temporary).
void copy(std::span<const float> source, std::span<float> destination);
void copy(std::span<const double> source, std::span<double> destination);

// destination[i * destinationStride] = source[i * sourceStride] for i in [0, count). Strides are in elements
// and may be negative (the pointers then address element 0, not the lowest address). The regions must not
// overlap unless they are the same with the same stride.
void copyStrided(const float* source, std::ptrdiff_t sourceStride, float* destination,
                 std::ptrdiff_t destinationStride, std::size_t count);
void copyStrided(const double* source, std::ptrdiff_t sourceStride, double* destination,
                 std::ptrdiff_t destinationStride, std::size_t count);

}  // namespace platform::numerics
