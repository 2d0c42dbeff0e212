/*
 * Produces the seeded standard-normal noise that starts the flow. next advances a 64-bit state by
 * a fixed step and mixes it with shifts and multiplications. nextGaussian turns two uniforms into
 * one normal value with the Box–Muller cosine branch. gaussian starts from the seed on each call,
 * so equal seeds give equal vectors.
 */
#include "Dorive/TTS/LuxTts/LuxTtsNoise.hpp"

#include <cmath>
#include <limits>
#include <numbers>

namespace dorive {

std::uint64_t LuxTtsNoise::next() {
    state_ += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

float LuxTtsNoise::nextGaussian() {
    const auto uniform = [this] {
        // The top 53 bits scaled by 2^-53 give a uniform value in [0, 1) at full double precision.
        const double u = static_cast<double>(next() >> 11) * 0x1.0p-53;
        // ln(0) has no value; the smallest normal double keeps the radius finite.
        return u > 0.0 ? u : std::numeric_limits<double>::min();
    };
    const double u1 = uniform();
    const double u2 = uniform();
    return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2));
}

std::vector<float> LuxTtsNoise::gaussian(std::uint64_t seed, std::size_t count) {
    LuxTtsNoise noise(seed);
    std::vector<float> values(count);
    for (float& value : values) value = noise.nextGaussian();
    return values;
}

}  // namespace dorive
