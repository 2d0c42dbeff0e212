#pragma once

#include <cstdint>
#include <optional>

namespace dorive {

// The Inflect latent noise: SplitMix64 feeding a Box-Muller transform in single precision, so a seed gives
// the same samples on every machine. Seed 0 is replaced by the golden-ratio constant.
class InflectNoise {
public:
    explicit InflectNoise(std::uint64_t seed) : state_(seed == 0 ? increment : seed) {}

    float nextGaussian();

private:
    static constexpr std::uint64_t increment = 0x9E3779B97F4A7C15ULL;
    // Only the top 24 bits, as a value in (0, 1].
    float nextUniform();

    std::uint64_t state_;
    std::optional<float> held_;
};

}  // namespace dorive
