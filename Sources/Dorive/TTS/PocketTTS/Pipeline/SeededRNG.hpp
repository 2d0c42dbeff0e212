#pragma once

#include <array>
#include <cstdint>

namespace dorive {

// xoshiro256** seeded by SplitMix64: a small, reproducible generator for the flow decoder's noise. Equal seeds
// and equal call sequences give equal noise, which makes synthesis repeatable.
class SeededRNG {
public:
    explicit SeededRNG(std::uint64_t seed);

    std::uint64_t next();
    // Uniform in [0, bound), bound > 0, by Lemire's multiply-and-reject.
    std::uint32_t next(std::uint32_t upperBound);

    const std::array<std::uint64_t, 4>& state() const { return state_; }

    // One frame's 32 Gaussian noise values for the flow decoder, scaled by the square root of the temperature.
    // Always draws at least 64 values, whatever the temperature.
    std::array<float, 32> frameNoise(float temperature);

private:
    std::array<std::uint64_t, 4> state_{};
};

}  // namespace dorive
