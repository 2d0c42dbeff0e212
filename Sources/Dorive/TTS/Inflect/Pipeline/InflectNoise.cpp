#include "Dorive/TTS/Inflect/Pipeline/InflectNoise.hpp"

#include <bit>
#include <cmath>

namespace dorive {

float InflectNoise::nextUniform() {
    state_ += increment;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return static_cast<float>((z >> 40) + 1) / 16777216.0f;
}

float InflectNoise::nextGaussian() {
    if (held_) {
        const float value = *held_;
        held_.reset();
        return value;
    }
    // One unit in the last place below the float nearest to 2*pi; the trained voice expects exactly this.
    static const float twoPi = std::bit_cast<float>(std::uint32_t{0x40C90FDA});
    const float u1 = nextUniform();
    const float u2 = nextUniform();
    const float r = std::sqrt(std::log(u1) * -2.0f);
    const float theta = u2 * twoPi;
    held_ = r * std::sin(theta);
    return r * std::cos(theta);
}

}  // namespace dorive
