/*
 * Generates reproducible pseudo-random numbers for synthesis noise. The constructor spreads one
 * seed over four state words. next() advances that shared state and returns 64 bits. The bounded
 * next() takes the low 32 bits of each draw and maps them into a range. frameNoise() turns pairs
 * of bounded draws into Gaussian values.
 */
#include "Dorive/TTS/PocketTTS/Pipeline/SeededRNG.hpp"

#include <cmath>

namespace dorive {

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

constexpr std::uint64_t mix(std::uint64_t z) {
    z ^= z >> 30;
    z *= 0xBF58476D1CE4E5B9ull;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBull;
    z ^= z >> 31;
    return z;
}

constexpr std::uint32_t noiseBound = (1u << 24) + 1u;

}  // namespace

SeededRNG::SeededRNG(std::uint64_t seed) {
    // Each word is derived from a different offset of the seed, so nearby seeds still give
    // unrelated states.
    for (std::uint64_t k = 1; k <= 4; ++k) state_[k - 1] = mix(seed + k * 0x9E3779B97F4A7C15ull);
}

std::uint64_t SeededRNG::next() {
    auto& s = state_;
    // The output is taken from s[1] before the state changes, and t is saved first because s[1] is
    // overwritten below.
    const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

std::uint32_t SeededRNG::next(std::uint32_t bound) {
    auto draw = [&] { return static_cast<std::uint64_t>(static_cast<std::uint32_t>(next())) * bound; };
    std::uint64_t m = draw();
    if (static_cast<std::uint32_t>(m) < bound) {
        // 0u - bound wraps to 2^32 - bound, whose remainder is 2^32 mod bound; for bound 3 that is
        // 1, so only a low word of 0 is redrawn.
        const std::uint32_t threshold = (0u - bound) % bound;
        while (static_cast<std::uint32_t>(m) < threshold) m = draw();
    }
    return static_cast<std::uint32_t>(m >> 32);
}

std::array<float, 32> SeededRNG::frameNoise(float temperature) {
    // The default temperature 0.7 gives a scale of about 0.837; a temperature of 0 makes every
    // value zero but still advances the state.
    const float scale = std::sqrt(temperature);
    std::array<float, 32> noise{};
    for (float& value : noise) {
        const auto r1 = next(noiseBound);
        const auto r2 = next(noiseBound);
        // The smallest subnormal keeps u1 above zero, so the logarithm stays finite.
        const float u1 = static_cast<float>(r1) * 0x1p-24f + 0x1p-149f;
        const float u2 = static_cast<float>(r2) * 0x1p-24f;
        // This is the Box–Muller transform; r1 = 0 gives u1 = 2^-149, log ≈ -103.3 and a magnitude
        // of about 14.37 before scaling.
        value = scale * (std::sqrt(std::log(u1) * -2.0f) * std::cos(u2 * 6.283185f));
    }
    return noise;
}

}  // namespace dorive
