/*
 * Checks the seeded Gaussian noise source and the Karras sigma schedule against fixed numbers. The
 * noise tests pin exact draws per seed, show that array draws and single draws share one sequence,
 * and show what a copy keeps; the schedule test pins the levels for the shipped constants and for
 * a small two-step case.
 */
#include "Dorive/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2DiffusionSchedule.hpp"
#include "Dorive/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"
#include "Dorive/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Platform/Concurrency/InvalidValueError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace dorive;
namespace Schedule = dorive::StyleTTS2DiffusionSchedule;
namespace Constants = dorive::StyleTTS2Constants;

// Seeds 1 and 42 must give these first four values; after them the public state has moved on by
// eight steps of the same constant, so each value costs two draws.
TEST(StyleTTS2NoiseSourceTest, PublishedSequencesAndSeedZero) {
    const std::vector<std::pair<std::uint64_t, std::vector<float>>> cases = {
        {1, {-0.0282497f, -0.2279195f, 0.1030909f, -0.5062041f}},
        {42, {0.4147198f, -0.8918862f, 1.729593f, 0.5456204f}},
    };
    for (const auto& [seed, expected] : cases) {
        StyleTTS2NoiseSource source(seed);
        // The published values carry six or seven significant digits.
        for (float value : expected) EXPECT_NEAR(source.nextGaussian(), value, std::abs(value) * 2e-6f) << seed;
        // Two draws per value.
        EXPECT_EQ(source.state, seed + 8 * 0x9E3779B97F4A7C15ull);
    }

    // Seed 0 is not used as it stands: it yields the same 64 values as this replacement seed.
    StyleTTS2NoiseSource zero(0);
    StyleTTS2NoiseSource replacement(0xDEADBEEFCAFEBABEull);
    EXPECT_EQ(zero.nextGaussianArray(64), replacement.nextGaussianArray(64));
}

// Five array values followed by one single draw must match six single draws from an equal seed.
TEST(StyleTTS2NoiseSourceTest, ArraysContinueTheSequenceAndCopiesKeepThePosition) {
    StyleTTS2NoiseSource one(7);
    StyleTTS2NoiseSource other(7);
    auto values = one.nextGaussianArray(5);
    values.push_back(one.nextGaussian());
    std::vector<float> singly;
    for (int i = 0; i < 6; ++i) singly.push_back(other.nextGaussian());
    EXPECT_EQ(values, singly);

    // A copy carries the state over, so from here on it and the original give equal values.
    StyleTTS2NoiseSource copy = one;
    EXPECT_EQ(copy.nextGaussianArray(3), one.nextGaussianArray(3));
    // A zero count gives an empty array, while a negative one is refused.
    EXPECT_TRUE(one.nextGaussianArray(0).empty());
    EXPECT_THROW(one.nextGaussianArray(-1), platform::InvalidValueError);
}

TEST(StyleTTS2DiffusionScheduleTest, KarrasLevels) {
    const auto sigmas =
        Schedule::karrasSigmas(Constants::diffusionSteps, Constants::sigmaMin, Constants::sigmaMax, Constants::rhoSchedule);
    const std::vector<double> expected = {3, 0.557915, 0.0703622, 0.00475782, 0.0001, 0};
    ASSERT_EQ(sigmas.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(sigmas[i], expected[i], expected[i] * 1e-5) << i;
    // The ends come back through a ninth root and a ninth power: equal but for rounding.
    EXPECT_NEAR(sigmas[0], 3.0, 3.0 * 1e-14);
    EXPECT_NEAR(sigmas[4], 0.0001, 0.0001 * 1e-14);
    EXPECT_EQ(sigmas[5], 0.0);

    // Two steps give three levels, the maximum, the minimum and a final zero; one step is refused.
    const auto two = Schedule::karrasSigmas(2, 0.5, 7, 3);
    ASSERT_EQ(two.size(), 3u);
    EXPECT_NEAR(two[0], 7, 7 * 1e-14);
    EXPECT_NEAR(two[1], 0.5, 0.5 * 1e-14);
    EXPECT_EQ(two[2], 0.0);
    EXPECT_THROW(Schedule::karrasSigmas(1, 0.1, 1, 7), platform::InvalidValueError);
}
