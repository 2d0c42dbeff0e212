// The branch-free erf the Erf and Gelu kernels use stays close to the library's over the whole range,
// including the switch between its two forms, the far tails, signed zeros and NaN; the activation loops,
// in whichever build this processor picks, agree with the library functions on unaligned, odd-length and
// in-place runs.

#include "Platform/ML/Runtime/Kernels/Activations.hpp"
#include "Platform/ML/Runtime/Kernels/FastMath.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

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

TEST(FastMath, activationRunsFollowTheLibraryFunctions) {
    namespace k = platform::ml::runtime::kernels;
    auto sigmoid = [](double x) { return 1.0 / (1.0 + std::exp(-x)); };
    struct Case {
        const char* name;
        void (*run)(const float*, float*, std::int64_t);
        std::function<double(double)> reference;
    };
    const std::vector<Case> cases = {
        {"sigmoid", k::sigmoidRun, sigmoid},
        {"tanh", k::tanhRun, [](double x) { return std::tanh(x); }},
        {"erf", k::erfRun, [](double x) { return std::erf(x); }},
    };
    // 1003 values over [-100, 100] densest near 0, read from an odd offset so no run starts aligned.
    std::vector<float> values(1 + 1003);
    for (std::size_t i = 1; i < values.size(); ++i) {
        double t = (static_cast<double>(i) - 502.0) / 501.0;
        values[i] = static_cast<float>(100.0 * t * t * t);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> out(values.size()), inPlace(values);
        c.run(values.data() + 1, out.data() + 1, 1003);
        c.run(inPlace.data() + 1, inPlace.data() + 1, 1003);
        for (std::size_t i = 1; i < values.size(); ++i) {
            double expected = c.reference(values[i]);
            ASSERT_NEAR(out[i], expected, 2e-6 * std::max(1.0, std::fabs(expected))) << "at " << values[i];
            ASSERT_EQ(out[i], inPlace[i]) << "at " << values[i];
        }
        float edges[3] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
        float results[3];
        c.run(edges, results, 3);
        EXPECT_TRUE(std::isnan(results[0]));
        EXPECT_EQ(results[1], 1.0f);
    }
    // The ELU, alpha (e^x - 1) below zero: close to the library's expm1 over the range, and near zero as precise
    // relative to its small result.
    {
        std::vector<float> out(values.size());
        k::eluRun(values.data() + 1, out.data() + 1, 1003, 1.5f);
        for (std::size_t i = 1; i < values.size(); ++i) {
            double v = values[i], expected = v < 0 ? 1.5 * std::expm1(v) : v;
            ASSERT_NEAR(out[i], expected, 2e-6 * std::max(1.0, std::fabs(expected))) << "elu at " << v;
        }
        std::vector<float> small{-1e-6f, -3e-4f, -0.1f, -0.2499f, -0.2501f, -0.6f}, result(small.size());
        k::eluRun(small.data(), result.data(), static_cast<std::int64_t>(small.size()), 1.0f);
        for (std::size_t i = 0; i < small.size(); ++i) EXPECT_NEAR(result[i] / std::expm1(double(small[i])), 1.0, 1e-6) << small[i];
        float edges[3] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
        float results[3];
        k::eluRun(edges, results, 3, 1.0f);
        EXPECT_TRUE(std::isnan(results[0]));
        EXPECT_EQ(results[1], std::numeric_limits<float>::infinity());
        EXPECT_EQ(results[2], -1.0f);
    }
    // The bias a product folds in, alone and with the Swish or the GELU behind it.
    std::vector<float> row{-3.0f, -0.5f, 0.0f, 2.0f, 7.0f}, bias{1.0f, 0.5f, -1.0f, 0.25f, -7.0f};
    auto gelu = [](double v) { return 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0))); };
    for (auto activation : {k::FoldedActivation::none, k::FoldedActivation::swish, k::FoldedActivation::gelu}) {
        std::vector<float> y = row;
        k::biasRun(y.data(), bias.data(), 5, activation);
        for (std::size_t i = 0; i < row.size(); ++i) {
            double v = double(row[i]) + bias[i];
            double expected = activation == k::FoldedActivation::swish ? v * sigmoid(v) : activation == k::FoldedActivation::gelu ? gelu(v) : v;
            EXPECT_NEAR(y[i], expected, 1e-6) << i;
        }
    }
    // The GELU on its own (a Gelu node, or the five steps folded where no product precedes them), over a wide range.
    std::vector<float> x(401), y(401);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = -10.0f + 0.05f * static_cast<float>(i);
    k::geluRun(x.data(), y.data(), static_cast<std::int64_t>(x.size()));
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], gelu(x[i]), 2e-6 * std::max(1.0, std::fabs(double(x[i])))) << x[i];
}

// Sine and cosine by the fast reduction stay within a few float ulp of the library's up to its limit, across
// quadrant boundaries and negative arguments; a run holding a larger argument (or infinity, or NaN) gives the
// library's values for it, also in place.
TEST(FastMath, sineAndCosineRunsFollowTheLibrary) {
    namespace k = platform::ml::runtime::kernels;
    for (bool cosine : {false, true}) {
        SCOPED_TRACE(cosine ? "cos" : "sin");
        auto run = cosine ? k::cosRun : k::sinRun;
        auto reference = [cosine](double v) { return cosine ? std::cos(v) : std::sin(v); };
        std::vector<float> values;
        for (int i = -200000; i <= 200000; ++i) values.push_back(static_cast<float>(i) * 4e-5f);  // [-8, 8]: every quadrant
        for (int i = 1; i <= 4096; ++i) values.push_back(static_cast<float>(i) * 1.99951f);      // up to the limit
        for (float v : {1.5707964f, -3.1415927f, 4.712389f, 1e-20f, -0.0f}) values.push_back(v);
        std::vector<float> out(values.size() + 1);
        run(values.data(), out.data() + 1, static_cast<std::int64_t>(values.size()));
        for (std::size_t i = 0; i < values.size(); ++i)
            ASSERT_NEAR(out[i + 1], reference(values[i]), 6e-7) << "at " << values[i];
        // Arguments past the fast range in a run of ordinary ones, computed in place.
        std::vector<float> mixed{0.5f, 1e5f, -3e7f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 2.0f};
        std::vector<float> inPlace = mixed;
        run(inPlace.data(), inPlace.data(), static_cast<std::int64_t>(inPlace.size()));
        for (std::size_t i = 0; i < mixed.size(); ++i) {
            float expected = cosine ? std::cos(mixed[i]) : std::sin(mixed[i]);
            if (std::isnan(expected)) EXPECT_TRUE(std::isnan(inPlace[i])) << "at " << mixed[i];
            else EXPECT_EQ(inPlace[i], expected) << "at " << mixed[i];
        }
    }
}

}  // namespace
