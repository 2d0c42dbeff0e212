#pragma once

#include <cstdint>
#include <vector>

namespace dorive {

// The seeded source of standard normal values for the style diffusion: SplitMix64 uniform draws turned
// into normals by Box-Muller (cosine branch only, two draws per value). A value: a copy continues from the
// same position.
struct StyleTTS2NoiseSource {
    // A seed of 0 stands for this one.
    static constexpr std::uint64_t zeroSeedReplacement = 0xDEADBEEFCAFEBABEull;

    explicit StyleTTS2NoiseSource(std::uint64_t seed) : state(seed == 0 ? zeroSeedReplacement : seed) {}

    float nextGaussian();
    // The next `count` values in order. Throws std::invalid_argument for a negative count.
    std::vector<float> nextGaussianArray(int count);

    std::uint64_t state;

private:
    double nextUniform();
};

}  // namespace dorive
