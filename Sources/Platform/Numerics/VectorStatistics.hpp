#pragma once

#include <cstddef>
#include <span>

// Reductions over float and double vectors. Float sums are accumulated in double precision and rounded
// once, so long signals (minutes of audio) do not drift.
namespace platform::numerics {

template <typename T>
struct ValueAndIndex {
    T value;
    std::size_t index;
    bool operator==(const ValueAndIndex&) const = default;
};

// Sum, mean, sum of squares, mean of squares and root mean square; the means of an empty vector are 0.
float sum(std::span<const float> a);
double sum(std::span<const double> a);
float mean(std::span<const float> a);
double mean(std::span<const double> a);
float sumOfSquares(std::span<const float> a);
double sumOfSquares(std::span<const double> a);
float meanOfSquares(std::span<const float> a);
double meanOfSquares(std::span<const double> a);
float rootMeanSquare(std::span<const float> a);
double rootMeanSquare(std::span<const double> a);

// Dot product; both vectors must have the same length (platform::InvalidValueError otherwise).
float dot(std::span<const float> a, std::span<const float> b);
double dot(std::span<const double> a, std::span<const double> b);

// Largest / smallest value with its index. Among equal extremes the lowest index wins; NaN values are
// never chosen. An empty vector (or one holding only NaN) gives -infinity (largest) or +infinity
// (smallest) at index 0.
ValueAndIndex<float> maxWithIndex(std::span<const float> a);
ValueAndIndex<double> maxWithIndex(std::span<const double> a);
ValueAndIndex<float> minWithIndex(std::span<const float> a);
ValueAndIndex<double> minWithIndex(std::span<const double> a);
float maximum(std::span<const float> a);
double maximum(std::span<const double> a);
float minimum(std::span<const float> a);
double minimum(std::span<const double> a);

// Largest / smallest absolute value. Empty: 0 (largest) and +infinity (smallest).
float maxMagnitude(std::span<const float> a);
double maxMagnitude(std::span<const double> a);
float minMagnitude(std::span<const float> a);
double minMagnitude(std::span<const double> a);

}  // namespace platform::numerics
