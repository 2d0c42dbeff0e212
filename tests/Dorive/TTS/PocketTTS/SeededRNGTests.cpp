/*
 * Pins SeededRNG to fixed outputs: the state after seed 0, its first raw 64-bit values, and
 * bounded draws with bound 2^24 + 1. frameNoise turns pairs of bounded draws into normal samples
 * with the Box–Muller formula, scaled by the temperature. Copies of a generator replay the same
 * stream, which lets one run be compared with another.
 */
#include "Dorive/TTS/PocketTTS/Pipeline/SeededRNG.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace dorive;

TEST(SeededRNGTest, SeedZeroGivesThePublishedSequence) {
    SeededRNG rng(0);
    EXPECT_EQ(rng.state(), (std::array<std::uint64_t, 4>{0xE220A8397B1DCDAFull, 0x6E789E6AA1B965F4ull,
                                                         0x06C45D188009454Full, 0xF88BB8A8724C81ECull}));
    EXPECT_EQ(rng.next(), 0x99EC5F36CB75F2B4ull);
    EXPECT_EQ(rng.next(), 0xBF6E1F784956452Aull);
    EXPECT_EQ(rng.next(), 0x1A5F849D4933E6E0ull);

    SeededRNG bounded(0);
    const std::uint32_t bound = (1u << 24) + 1u;
    EXPECT_EQ(bounded.next(bound), 13334003u);
    EXPECT_EQ(bounded.next(bound), 4806213u);
    EXPECT_EQ(bounded.next(bound), 4797415u);
    EXPECT_EQ(bounded.next(bound), 2501933u);
}

TEST(SeededRNGTest, FrameNoiseIsReproducibleAndScalesWithTheTemperature) {
    SeededRNG first(42);
    SeededRNG second(42);
    // Copied before any draw, so each replay below starts from the same state.
    const auto copy = first;
    const auto one = first.frameNoise(1.0f);
    EXPECT_EQ(one, second.frameNoise(1.0f));

    // Temperature 4 doubles the noise; temperature 0 gives zeros but draws as much.
    auto replay = copy;
    const auto four = replay.frameNoise(4.0f);
    // Temperature 4 exactly doubles every value, so noise scales with the square root of the
    // temperature.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(four[i], 2.0f * one[i]) << i;
    auto zero = copy;
    for (float value : zero.frameNoise(0.0f)) EXPECT_EQ(std::fabs(value), 0.0f);
    // Temperature 0 consumes the same draws, leaving the state identical to the temperature-4
    // replay.
    EXPECT_EQ(zero.state(), replay.state());

    // The first value by hand from the first two bounded draws.
    auto draws = copy;
    // u1 adds the smallest float subnormal, 2^-149, so the log below never sees zero; u2 needs no
    // such offset.
    const float u1 = static_cast<float>(draws.next((1u << 24) + 1u)) * 0x1p-24f + 0x1p-149f;
    const float u2 = static_cast<float>(draws.next((1u << 24) + 1u)) * 0x1p-24f;
    EXPECT_EQ(one[0], std::sqrt(std::log(u1) * -2.0f) * std::cos(u2 * 6.283185f));
    // Because u1 is at least 2^-149, sqrt(-2·ln 2^-149) ≈ sqrt(206.5) ≈ 14.37 bounds every value.
    for (float value : one) EXPECT_LE(std::fabs(value), 14.38f);
}
