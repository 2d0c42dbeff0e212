#pragma once

#include <cstdint>
#include <vector>

namespace dorive {

// The initial state of the LuxTts flow: SplitMix64 feeding a Box-Muller transform in double precision, one
// value per pair of draws, so a seed gives the same speech on every machine. Seed 0 is replaced by a fixed
// non-zero seed.
class LuxTtsNoise {
public:
    static constexpr std::uint64_t zeroSeedReplacement = 0xDEADBEEFCAFEBABEULL;

    explicit LuxTtsNoise(std::uint64_t seed) : state_(seed == 0 ? zeroSeedReplacement : seed) {}

    // The next SplitMix64 output.
    std::uint64_t next();
    // sqrt(-2 ln u1) cos(2 pi u2) from the next two outputs, each in [0, 1) with zero raised to the smallest
    // normal double.
    float nextGaussian();

    static std::vector<float> gaussian(std::uint64_t seed, std::size_t count);

private:
    std::uint64_t state_;
};

}  // namespace dorive
