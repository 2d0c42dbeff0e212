// The branch-free erf the Erf and Gelu kernels use stays close to the library's over the whole range,
// including the switch between its two forms, the far tails, signed zeros and NaN.

#include "Platform/ML/Runtime/Kernels/FastMath.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using platform::ml::runtime::kernels::fastErf;

TEST(FastMath, erfFollowsTheLibraryFunction) {
    double worst = 0.0, worstAt = 0.0;
    for (int i = -600000; i <= 600000; ++i) {
        float x = static_cast<float>(i) * 1e-5f;  // [-6, 6], across the 0.5 switch and the 4 clamp
        double error = std::fabs(double(fastErf(x)) - std::erf(double(x)));
        if (error > worst) worst = error, worstAt = x;
    }
    EXPECT_LT(worst, 3e-7) << "at " << worstAt;
    // Near zero the result keeps its relative precision (the series, not 1 - erfc).
    for (float x : {1e-30f, 1e-7f, -3e-4f, 0.01f}) EXPECT_NEAR(fastErf(x) / std::erf(x), 1.0, 1e-6) << x;
    EXPECT_EQ(fastErf(std::numeric_limits<float>::infinity()), 1.0f);
    EXPECT_EQ(fastErf(-std::numeric_limits<float>::infinity()), -1.0f);
    EXPECT_TRUE(std::signbit(fastErf(-0.0f)));
    EXPECT_TRUE(std::isnan(fastErf(std::numeric_limits<float>::quiet_NaN())));
}

}  // namespace
