/*
 * Produces the seeded normal values. next adds a fixed increment to state and mixes the sum into
 * its output, nextUniform turns that into a double, and nextGaussian uses two uniforms per value.
 * state is the only state and every draw advances it, so a sequence depends on the seed and on the
 * order of calls. gaussian and nextGaussianArray just loop over nextGaussian.
 */
#include "Dorive/TTS/Shared/SeededGaussianNoise.hpp"

#include "Platform/Concurrency/InvalidValueError.hpp"

#include <cmath>
#include <stdexcept>

namespace dorive {

namespace {

constexpr double twoPi = 6.283185307179586;
// -2 ln of the smallest normal double: what a uniform draw of exactly 0 stands for under the root.
constexpr double zeroDrawRadiusSquared = 1416.7928370645282;
constexpr double smallestNormal = 0x1p-1022;

}  // namespace

std::uint64_t SeededGaussianNoise::next() {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double SeededGaussianNoise::nextUniform() {
    // The top 53 bits times 2^-53 give a double in [0, 1) that is exactly representable: 0 can
    // occur, 1 never can.
    return static_cast<double>(next() >> 11) * 0x1p-53;
}

float SeededGaussianNoise::nextGaussian() {
    const double u1 = nextUniform();
    const double u2 = nextUniform();
    // A u1 of 0 would make log infinite and the radius unbounded, so the fixed square keeps it
    // finite.
    const double radius = std::sqrt(u1 == 0 ? zeroDrawRadiusSquared : -2.0 * std::log(u1));
    const double angle = twoPi * (u2 == 0 ? smallestNormal : u2);
    return static_cast<float>(radius * std::cos(angle));
}

std::vector<float> SeededGaussianNoise::nextGaussianArray(int count) {
    // The check comes before the cast to size_t, where a negative count would turn into a huge
    // reservation.
    if (count < 0) throw platform::InvalidValueError("a negative count of noise values");
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) values.push_back(nextGaussian());
    return values;
}

std::vector<float> SeededGaussianNoise::gaussian(std::uint64_t seed, std::size_t count) {
    SeededGaussianNoise noise(seed);
    std::vector<float> values(count);
    for (float& value : values) value = noise.nextGaussian();
    return values;
}

}  // namespace dorive
