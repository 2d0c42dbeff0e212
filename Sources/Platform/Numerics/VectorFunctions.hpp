#pragma once

#include <span>

// Elementary functions applied to every element (the C library's functions, so results match std::exp and
// friends exactly). Output and input spans must have the same length (platform::InvalidValueError otherwise); the
// output may be the input.
namespace platform::numerics {

void exp(std::span<const float> a, std::span<float> out);
void exp(std::span<const double> a, std::span<double> out);
// Natural logarithm.
void log(std::span<const float> a, std::span<float> out);
void log(std::span<const double> a, std::span<double> out);
void log10(std::span<const float> a, std::span<float> out);
void log10(std::span<const double> a, std::span<double> out);
void sqrt(std::span<const float> a, std::span<float> out);
void sqrt(std::span<const double> a, std::span<double> out);
void tanh(std::span<const float> a, std::span<float> out);
void tanh(std::span<const double> a, std::span<double> out);

}  // namespace platform::numerics
