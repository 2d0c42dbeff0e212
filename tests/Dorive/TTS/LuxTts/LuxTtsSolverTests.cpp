/*
 * Checks the LuxTTS solver's pure arithmetic and its noise source: the frame count a prompt and
 * text ask for, the shifted time schedule, the frame-to-token map with its pad slot, the anchored
 * Euler step, and the seeded Gaussian draws. Each case pins exact numbers, so a change to
 * rounding, ordering or the random stream fails here before it reaches synthesis.
 */
#include "Dorive/TTS/LuxTts/LuxTtsNoise.hpp"
#include "Dorive/TTS/LuxTts/LuxTtsSolver.hpp"
#include "LuxTtsFixtures.hpp"
#include "Platform/Concurrency/InvalidValueError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace dorive;
using luxttstest::luxTtsFailure;

// The expected value is frames plus ceil(frames / promptTokens × textTokens / speed). For 469
// frames with 40 and 60 tokens, 703.5 rounds up to 704, giving 1173. For 10, 3, 3 at speed 0.5 the
// ratio is exactly 20, giving 30.
TEST(LuxTtsSolver, FeaturesLengthScalesThePromptRate) {
    struct Case {
        std::int64_t frames, promptTokens, textTokens;
        double speed;
        std::int64_t expected;
    };
    for (const auto& c : std::vector<Case>{{281, 40, 60, 1.0, 703},  // B = ceil(421.5) = 422
                                           {281, 40, 60, 2.0, 492},  // B = ceil(210.75) = 211
                                           {469, 40, 60, 1.0, 1173},
                                           {2, 1, 1, 1.0, 4},
                                           {10, 5, 100, 100.0, 12},
                                           {10, 3, 3, 0.5, 30}}) {
        EXPECT_EQ(LuxTtsSolver::featuresLength(c.frames, c.promptTokens, c.textTokens, c.speed), c.expected)
            << c.frames << " " << c.promptTokens << " " << c.textTokens << " " << c.speed;
    }
    // A speed so small that the frame count is no integer.
    EXPECT_EQ(luxTtsFailure([] { LuxTtsSolver::featuresLength(281, 40, 60, 1e-300); }).kind(), LuxTtsError::Kind::inputTooLong);
    // generatedFrames returns infinity rather than failing, because 281 / 1 × 60 divided by the
    // smallest denormal overflows a double; the refusal comes only from featuresLength.
    EXPECT_TRUE(std::isinf(LuxTtsSolver::generatedFrames(281, 1, 60, std::numeric_limits<double>::denorm_min())));
}

// The expected points equal shift·t / (1 + (shift − 1)·t) for a uniform t. With shift 0.5, t =
// 0.25 gives 0.125 / 0.875 = 1/7, so steps crowd near zero; shift 1 leaves the grid uniform.
TEST(LuxTtsSolver, TimeStepsCrowdTheStart) {
    const auto steps = LuxTtsSolver::timeSteps(4, 0.5);
    const std::vector<double> expected = {0.0, 1.0 / 7.0, 1.0 / 3.0, 0.6, 1.0};
    ASSERT_EQ(steps.size(), expected.size());
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_NEAR(steps[i], expected[i], 1e-15) << i;
    EXPECT_EQ(LuxTtsSolver::timeSteps(2, 1.0), (std::vector<double>{0.0, 0.5, 1.0}));
}

// Each token gets frames / tokens whole frames, here 703 / 100 = 7, so frame 6 still maps to token
// 0 and frame 7 to token 1. Frames from 700 on map to 100, the pad slot one past the last token.
TEST(LuxTtsSolver, TokensIndexSpreadsTokensAndPadsTheRest) {
    const auto index = LuxTtsSolver::tokensIndex(100, 703);
    ASSERT_EQ(index.size(), 703u);
    EXPECT_EQ(index[0], 0);
    EXPECT_EQ(index[6], 0);
    EXPECT_EQ(index[7], 1);
    EXPECT_EQ(index[699], 99);
    for (std::size_t f = 700; f < 703; ++f) EXPECT_EQ(index[f], 100) << f;
    EXPECT_EQ(LuxTtsSolver::tokensIndex(3, 3), (std::vector<std::int64_t>{0, 1, 2}));

    // More tokens than frames, and zero tokens, are refused as degenerate, and the error carries
    // both counts back.
    for (const auto& [tokens, frames] : std::vector<std::pair<std::int64_t, std::int64_t>>{{105, 12}, {4, 3}, {0, 5}}) {
        const auto error = luxTtsFailure([&] { LuxTtsSolver::tokensIndex(tokens, frames); });
        EXPECT_EQ(error.kind(), LuxTtsError::Kind::degenerateDuration);
        EXPECT_EQ(error.featuresLength(), frames);
        EXPECT_EQ(error.tokensCount(), tokens);
    }
}

// The expected values follow a clean estimate x + (1 − t)·v and a noise estimate x − t·v, blended
// as (1 − tNext)·noise + tNext·clean; with the final flag set, only the clean estimate is
// returned.
TEST(LuxTtsSolver, AnchorEulerUpdateMixesCleanAndNoiseEstimates) {
    const std::vector<double> x = {1.0, 2.0};
    const std::vector<double> v = {0.5, -1.0};
    // Clean estimates 1.375 and 1.25; noise estimates 0.875 and 2.25; half of each at tNext 0.5.
    EXPECT_EQ(LuxTtsSolver::anchorEulerUpdate(x, v, 0.25, 0.5, false), (std::vector<double>{1.125, 1.75}));
    EXPECT_EQ(LuxTtsSolver::anchorEulerUpdate(x, v, 0.25, 0.5, true), (std::vector<double>{1.375, 1.25}));
    EXPECT_THROW(LuxTtsSolver::anchorEulerUpdate(x, {1.0}, 0.0, 1.0, false), platform::InvalidValueError);

    // A velocity that never changes carries the state exactly once across the whole schedule.
    const auto times = LuxTtsSolver::timeSteps(4, 0.5);
    std::vector<double> state = {0.3, -1.2};
    // Across the four steps the state moves by exactly one v, 0.3 + 0.5 = 0.8 and −1.2 − 1 = −2.2,
    // whatever the spacing of the schedule; only the last step passes the final flag.
    for (std::size_t i = 0; i < 4; ++i) state = LuxTtsSolver::anchorEulerUpdate(state, v, times[i], times[i + 1], i == 3);
    EXPECT_NEAR(state[0], 0.8, 1e-12);
    EXPECT_NEAR(state[1], -2.2, 1e-12);
}

TEST(LuxTtsNoise, SplitMixDrawsPairedIntoGaussians) {
    // The published SplitMix64 outputs for seed 1234567.
    LuxTtsNoise generator(1234567);
    for (const std::uint64_t expected : {6457827717110365317ULL, 3203168211198807973ULL, 9817491932198370423ULL,
                                         4593380528125082431ULL, 16408922859458223821ULL}) {
        // Each next() call advances the generator's state, so the outputs must match in this
        // order.
        EXPECT_EQ(generator.next(), expected);
    }
    // Seed 42 worked in double precision by an independent script.
    const auto values = LuxTtsNoise::gaussian(42, 4);
    const std::vector<float> expected = {0.41471976041793823F, -0.8918862342834473F, 1.72959303855896F, 0.5456204414367676F};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(values[i], expected[i]) << i;

    // Seed 0 is not used as is: it draws exactly the stream of zeroSeedReplacement, while
    // neighbouring seeds still differ.
    EXPECT_EQ(LuxTtsNoise::gaussian(0, 64), LuxTtsNoise::gaussian(LuxTtsNoise::zeroSeedReplacement, 64));
    EXPECT_NE(LuxTtsNoise::gaussian(42, 64), LuxTtsNoise::gaussian(43, 64));
}
