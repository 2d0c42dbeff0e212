#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dorive {

// Seeded standard normal values for the synthesis engines: SplitMix64 uniform draws turned into normals by
// Box-Muller in double precision (cosine branch only, two draws per value), so a seed gives the same speech on
// every machine. One implementation for every engine, so their sequences cannot drift apart. A value: a copy
// continues from the same position.
struct SeededGaussianNoise {
    // A seed of 0 stands for this one.
    static constexpr std::uint64_t zeroSeedReplacement = 0xDEADBEEFCAFEBABEull;

    explicit SeededGaussianNoise(std::uint64_t seed) : state(seed == 0 ? zeroSeedReplacement : seed) {}

    // The next SplitMix64 output.
    std::uint64_t next();
    float nextGaussian();
    // The next `count` values in order. Throws platform::InvalidValueError for a negative count.
    std::vector<float> nextGaussianArray(int count);

    // The first `count` values of a fresh source.
    static std::vector<float> gaussian(std::uint64_t seed, std::size_t count);

    std::uint64_t state;

private:
    double nextUniform();
};

}  // namespace dorive
