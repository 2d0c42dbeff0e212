#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "Platform/Numerics/Half.hpp"
#include "Platform/Concurrency/InvalidValueError.hpp"
#include "support/ChildTestProcess.hpp"

namespace platform::numerics {
namespace {

struct Case {
    float value;
    HalfBits bits;
};

TEST(Half, RoundsToNearestEvenAtEveryBoundary) {
    const float ulpAtOne = std::ldexp(1.0f, -10);
    const float smallestSubnormal = std::ldexp(1.0f, -24);
    const Case cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {65504.0f, 0x7BFF},                                   // largest finite
        {65519.996f, 0x7BFF},                                 // just below the overflow tie
        {65520.0f, 0x7C00},                                   // tie rounds to even: overflow
        {-1e9f, 0xFC00},
        {std::numeric_limits<float>::infinity(), 0x7C00},
        {1.0f + std::ldexp(1.0f, -11), 0x3C00},                // half-way, even neighbour below
        {1.0f + 3 * std::ldexp(1.0f, -11), 0x3C02},            // half-way, even neighbour above
        {1.0f + std::ldexp(1.0f, -11) + std::ldexp(1.0f, -20), 0x3C01},  // just past half-way
        {1.0f + ulpAtOne, 0x3C01},
        {std::ldexp(1.0f, -14), 0x0400},                       // smallest normal
        {smallestSubnormal, 0x0001},
        {3 * smallestSubnormal, 0x0003},
        {std::ldexp(1.0f, -25), 0x0000},                       // half of the smallest subnormal: even is 0
        {std::ldexp(1.5f, -25), 0x0001},
        {-std::ldexp(1.0f, -26), 0x8000},
        {2.5f * smallestSubnormal, 0x0002},                    // subnormal tie to even
        {std::ldexp(1.0f, -14) - std::ldexp(1.0f, -25), 0x0400},  // rounds up out of the subnormals
        {0.1f, 0x2E66},
        {-10000.0f, 0xF0E2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(floatToHalf(c.value), c.bits) << "value " << c.value;
    }
}

TEST(Half, NaNStaysQuietNaNBothWays) {
    const HalfBits half = floatToHalf(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(half & 0x7C00, 0x7C00);
    EXPECT_NE(half & 0x03FF, 0);
    // A signalling float NaN whose payload lives only in low bits must not collapse into infinity.
    const float lowPayload = std::bit_cast<float>(0x7F800001u);
    EXPECT_EQ(floatToHalf(lowPayload), 0x7E00);
    EXPECT_EQ(floatToHalf(-std::numeric_limits<float>::quiet_NaN()) & 0x8000, 0x8000);
    EXPECT_TRUE(std::isnan(halfToFloat(0x7C01)));
    EXPECT_TRUE(std::isnan(halfToFloat(0xFE00)));
}

TEST(Half, EveryHalfWidensExactlyAndNarrowsBack) {
    for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
        const auto half = static_cast<HalfBits>(bits);
        const float value = halfToFloat(half);
        const bool isNaN = (bits & 0x7C00) == 0x7C00 && (bits & 0x03FF) != 0;
        if (isNaN) {
            ASSERT_TRUE(std::isnan(value)) << std::hex << bits;
            continue;
        }
        ASSERT_EQ(floatToHalf(value), half) << std::hex << bits;
    }
    EXPECT_EQ(halfToFloat(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(halfToFloat(0x03FF), std::ldexp(1023.0f, -24));
    EXPECT_EQ(halfToFloat(0x7BFF), 65504.0f);
    EXPECT_EQ(halfToFloat(0xFC00), -std::numeric_limits<float>::infinity());
}

TEST(Half, VectorConversionsAgreeWithTheScalarOnes) {
    // A sweep across the float bit patterns (every sign, exponent and rounding situation), odd length so
    // the tail after any 8-wide hardware path is covered too.
    std::vector<float> values;
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 4099) {
        values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
    }
    values.push_back(65520.0f);
    std::vector<HalfBits> halves(values.size());
    convertFloatToHalf(values, halves);
    for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(halves[i], floatToHalf(values[i])) << "float bits " << std::hex << std::bit_cast<std::uint32_t>(values[i]);
    }

    std::vector<HalfBits> allHalves(0x10000 + 3);
    for (std::size_t i = 0; i < allHalves.size(); ++i) allHalves[i] = static_cast<HalfBits>(i);
    std::vector<float> widened(allHalves.size());
    convertHalfToFloat(allHalves, widened);
    for (std::size_t i = 0; i < allHalves.size(); ++i) {
        const float expected = halfToFloat(allHalves[i]);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(widened[i]), std::bit_cast<std::uint32_t>(expected)) << std::hex << i;
    }

    std::vector<float> tooShort(2);
    EXPECT_THROW(convertHalfToFloat(allHalves, tooShort), platform::InvalidValueError);
}

// The conversions take the road the whole program takes, a forced one (QUENDEL_ML_ROAD) included, so that the
// runs forcing a narrower road test what such a processor runs. The road is read once per process: each runs in
// a child of its own, which converts and reports the road of the loops it ran.
TEST(HalfConversionRoad, theConversionsRunTheForcedRoad) {
    for (VectorRoad road : {VectorRoad::Generic, VectorRoad::Avx2, VectorRoad::Avx512}) {
        if (road > widestRoad()) continue;
        const auto outcome = testsupport::runTestInChild("HalfConversionRoad.childConvertsOnItsRoad", {{"QUENDEL_ML_ROAD", roadName(road)}});
        ASSERT_EQ(outcome.exitStatus, 0) << outcome.output;
        EXPECT_EQ(outcome.result, roadName(road));
    }
}

TEST(HalfConversionRoad, childConvertsOnItsRoad) {
    const auto result = testsupport::childResultPath();
    if (!result) GTEST_SKIP() << "run by theConversionsRunTheForcedRoad";
    std::vector<HalfBits> halves(0x10000);
    for (std::size_t i = 0; i < halves.size(); ++i) halves[i] = static_cast<HalfBits>(i);
    std::vector<float> widened(halves.size());
    std::vector<HalfBits> narrowed(halves.size());
    convertHalfToFloat(halves, widened);
    convertFloatToHalf(widened, narrowed);
    for (std::size_t i = 0; i < halves.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(widened[i]), std::bit_cast<std::uint32_t>(halfToFloat(halves[i]))) << std::hex << i;
        ASSERT_EQ(narrowed[i], floatToHalf(widened[i])) << std::hex << i;
    }
    std::ofstream(*result) << roadName(halfConversionRoad());
}

}  // namespace
}  // namespace platform::numerics
