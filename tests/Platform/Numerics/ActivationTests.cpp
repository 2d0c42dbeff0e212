#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Platform/Numerics/Activations.hpp"

namespace platform::numerics {
namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();

TEST(Activations, SoftmaxFamilySurvivesLargeLogits) {
    // Shifting every logit by a huge constant changes nothing; exp(1e30) alone would overflow.
    const std::vector<float> small{1, 2, 3};
    const std::vector<float> large{1e4f + 1, 1e4f + 2, 1e4f + 3};
    std::vector<float> p(3), q(3);
    softmax(small, p);
    softmax(large, q);
    const double z = std::exp(1.0) + std::exp(2.0) + std::exp(3.0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(p[i], std::exp(i + 1.0) / z, 1e-7);
        EXPECT_NEAR(q[i], p[i], 1e-6);
    }
    EXPECT_NEAR(logSumExp(small), std::log(z), 1e-6);
    EXPECT_FLOAT_EQ(logSumExp(large), 1e4f + static_cast<float>(std::log(z) - 0.0));

    const std::vector<double> huge{1e30, 1e30, -infinity};
    std::vector<double> logP(3);
    logSoftmax(huge, logP);
    EXPECT_DOUBLE_EQ(logP[0], -std::log(2.0));
    EXPECT_EQ(logP[2], -std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(logSumExp(huge), 1e30);

    // Everything ruled out: no NaN, a uniform distribution, and log-sum-exp of -infinity.
    const std::vector<float> none{-infinity, -infinity, -infinity, -infinity};
    std::vector<float> uniform(4);
    softmax(none, uniform);
    EXPECT_EQ(uniform, (std::vector<float>(4, 0.25f)));
    EXPECT_EQ(logSumExp(none), -infinity);
    EXPECT_EQ(logSumExp(std::span<const float>()), -infinity);
}

TEST(Activations, HalfPrecisionLogitsRoundOnce) {
    // Logits as a decoder hands them over: half bits, minus infinity where tokens are suppressed.
    const std::vector<HalfBits> logits{floatToHalf(2.0f), halfNegativeInfinity, floatToHalf(2.0f),
                                       floatToHalf(-1.0f)};
    std::vector<HalfBits> logProbs(logits.size());
    logSoftmax(logits, logProbs);
    const double lse = std::log(2 * std::exp(2.0) + std::exp(-1.0));
    EXPECT_EQ(logProbs[0], floatToHalf(static_cast<float>(2.0 - lse)));
    EXPECT_EQ(logProbs[1], halfNegativeInfinity);
    EXPECT_EQ(logSumExp(logits), floatToHalf(static_cast<float>(lse)));
    EXPECT_EQ(maxWithIndex(logits), (ValueAndIndex<float>{2.0f, 0}));

    // Temperature scaling by 1/0.3: products round to half (2 / 0.3 = 6.666... -> 6.66796875).
    std::vector<HalfBits> scaled(logits.size());
    multiplyScalar(logits, 1.0f / 0.3f, scaled);
    EXPECT_EQ(scaled[0], 0x46AB);
    EXPECT_EQ(scaled[1], halfNegativeInfinity);

    std::vector<float> probabilities(logits.size());
    softmax(logits, probabilities);
    EXPECT_NEAR(probabilities[2], std::exp(2.0 - lse), 1e-7);
    EXPECT_EQ(probabilities[1], 0.0f);
}

TEST(Activations, TopKOrdersByValueThenIndex) {
    const std::vector<float> a{0.1f, 0.7f, std::numeric_limits<float>::quiet_NaN(), 0.7f, 0.2f, 0.7f, -infinity};
    std::vector<float> values(4);
    std::vector<std::int32_t> indices(4);
    ASSERT_EQ(topK(a, values, indices), 4u);
    EXPECT_EQ(values, (std::vector<float>{0.7f, 0.7f, 0.7f, 0.2f}));
    EXPECT_EQ(indices, (std::vector<std::int32_t>{1, 3, 5, 4}));

    // k beyond the length: every entry, NaN last.
    const auto all = topK(a, 10);
    ASSERT_EQ(all.size(), a.size());
    EXPECT_EQ(all[5].index, 6u);
    EXPECT_EQ(all[6].index, 2u);

    // The large-k path ranks exactly like the small-k one.
    std::vector<float> many(200);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<float>(i % 7);
    const auto best = topK(many, 40);
    ASSERT_EQ(best.size(), 40u);
    EXPECT_EQ(best[0], (ValueAndIndex<float>{6, 6}));
    EXPECT_EQ(best[1], (ValueAndIndex<float>{6, 13}));
    EXPECT_EQ(best[27], (ValueAndIndex<float>{6, 195}));  // 28 sixes, then the fives from index 5
    EXPECT_EQ(best[28], (ValueAndIndex<float>{5, 5}));
    EXPECT_EQ(best[29], (ValueAndIndex<float>{5, 12}));
    const auto few = topK(many, 30);
    EXPECT_EQ(std::vector(best.begin(), best.begin() + 30), few);
}

}  // namespace
}  // namespace platform::numerics
