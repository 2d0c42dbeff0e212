/*
 * Exercises the element-wise arithmetic, copy, reduction and math routines on float and double
 * spans, comparing results with hand-worked values or the C library. Each test fills small
 * vectors, calls a routine that writes into a caller-sized output span, and checks the result
 * exactly or within float tolerance. Several cases pin down edge behaviour: NaN passing through
 * unchanged, defined results for empty input, in-place use where input and output are the same
 * storage, and InvalidValueError when the output is shorter than the inputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Platform/Numerics/VectorArithmetic.hpp"
#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/Numerics/VectorFunctions.hpp"
#include "Platform/Numerics/VectorStatistics.hpp"

namespace platform::numerics {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

TEST(VectorArithmetic, ElementWiseOperationsKeepOperandOrderAndWorkInPlace) {
    const std::vector<float> a{1, 2, 3, 4};
    const std::vector<float> b{8, 4, 2, 1};
    std::vector<float> out(4);
    // The first operand is the numerator, so 1/8 gives 0.125 and 3/2 gives 1.5; swapped operands
    // would give 8 and 0.667.
    divide(a, b, out);
    EXPECT_EQ(out, (std::vector<float>{0.125f, 0.5f, 1.5f, 4}));
    subtract(a, b, out);
    EXPECT_EQ(out, (std::vector<float>{-7, -2, 1, 3}));
    multiplyScalarAdd(a, 2.0f, b, out);  // a*2 + b
    EXPECT_EQ(out, (std::vector<float>{10, 8, 8, 9}));
    multiplyScalarAddScaled(a, 2.0f, b, -1.0f, out);  // a*2 - b
    EXPECT_EQ(out, (std::vector<float>{-6, 0, 4, 7}));

    std::vector<double> y{1, 1, 1};
    // y is both an input and the output: y += 0.5 * x gives 1 + 0.5*2 = 2, 1 + 0.5*4 = 3 and 1 +
    // 0.5*6 = 4.
    addScaled(0.5, std::vector<double>{2, 4, 6}, y);
    EXPECT_EQ(y, (std::vector<double>{2, 3, 4}));
    // Both inputs and the output are the same storage, so each element must be read before it is
    // overwritten; squaring gives 4, 9, 16.
    multiply(std::span<const double>(y), std::span<const double>(y), y);
    EXPECT_EQ(y, (std::vector<double>{4, 9, 16}));

    std::vector<float> tooShort(3);
    // An output of three elements for inputs of four is rejected with InvalidValueError.
    EXPECT_THROW(add(a, b, tooShort), platform::InvalidValueError);
}

TEST(VectorArithmetic, ClipAndThresholdLeaveNaNAlone) {
    const std::vector<float> a{-5, 0.5f, 7, nan, -inf};
    std::vector<float> out(a.size());
    // -5 and -inf rise to the lower bound 1e-9, 7 falls to the upper bound 1.0, and NaN stays NaN
    // because every comparison with it is false.
    clip(a, 1e-9f, 1.0f, out);
    EXPECT_EQ(out[0], 1e-9f);
    EXPECT_EQ(out[1], 0.5f);
    EXPECT_EQ(out[2], 1.0f);
    EXPECT_TRUE(std::isnan(out[3]));
    EXPECT_EQ(out[4], 1e-9f);
    // threshold only raises values below the floor: -5 becomes 1e-7, while 7 has no upper bound
    // and stays.
    threshold(a, 1e-7f, out);
    EXPECT_EQ(out[0], 1e-7f);
    EXPECT_EQ(out[2], 7.0f);
    EXPECT_TRUE(std::isnan(out[3]));
}

TEST(VectorArithmetic, CopiesGatherScatterReverseAndOverlap) {
    const std::vector<float> source{0, 1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<float> column(3);
    // Starting at index 1 with source stride 3 reads indices 1, 4 and 7.
    copyStrided(source.data() + 1, 3, column.data(), 1, 3);  // column 1 of a 3 x 3 matrix
    EXPECT_EQ(column, (std::vector<float>{1, 4, 7}));

    std::vector<float> scattered(6, -1);
    // A destination stride of 2 writes slots 0, 2 and 4, so the odd slots keep their -1.
    copyStrided(column.data(), 1, scattered.data(), 2, 3);
    EXPECT_EQ(scattered, (std::vector<float>{1, -1, 4, -1, 7, -1}));

    std::vector<float> shifted = source;  // overlapping block copy, one place to the right
    // Source and destination share eight elements; the result is what copying from the last
    // element backwards gives, so index 0 keeps its 0 and every later slot holds its left
    // neighbour.
    copy(std::span<const float>(shifted).first(8), std::span<float>(shifted).subspan(1));
    EXPECT_EQ(shifted, (std::vector<float>{0, 0, 1, 2, 3, 4, 5, 6, 7}));

    std::vector<float> reversed(3);
    // A negative stride walks backwards from index 8, giving 8, 7, 6.
    copyStrided(source.data() + 8, -1, reversed.data(), 1, 3);
    EXPECT_EQ(reversed, (std::vector<float>{8, 7, 6}));
}

TEST(VectorStatistics, SumsMeansAndEnergy) {
    const std::vector<float> a{3, -4, 0, 0};
    // Worked values: 3 - 4 = -1, mean -1/4; squares 9 + 16 = 25, mean 6.25, root 2.5; dot 3*1 +
    // (-4)*1 = -1.
    EXPECT_FLOAT_EQ(sum(a), -1);
    EXPECT_FLOAT_EQ(mean(a), -0.25f);
    EXPECT_FLOAT_EQ(sumOfSquares(a), 25);
    EXPECT_FLOAT_EQ(meanOfSquares(a), 6.25f);
    EXPECT_FLOAT_EQ(rootMeanSquare(a), 2.5f);
    EXPECT_FLOAT_EQ(dot(a, std::vector<float>{1, 1, 2, 2}), -1);
    // An empty span yields 0 for the mean of squares and its root, so callers need no size check.
    EXPECT_EQ(meanOfSquares(std::span<const float>()), 0.0f);
    EXPECT_EQ(rootMeanSquare(std::span<const float>()), 0.0f);

    // A million samples of 0.1: a float running sum drifts by about 1 %, ours stays exact to float.
    const std::vector<float> many(1'000'000, 0.1f);
    EXPECT_FLOAT_EQ(sum(many), 100'000.0f);
    EXPECT_FLOAT_EQ(mean(many), 0.1f);
}

TEST(VectorStatistics, ExtremesKeepTheFirstIndexAndSkipNaN) {
    const std::vector<float> a{nan, 2, 5, -7, 5, -7, nan};
    // 5 appears at indices 2 and 4 and -7 at 3 and 5; the first index wins, and the NaNs at both
    // ends are skipped.
    EXPECT_EQ(maxWithIndex(a), (ValueAndIndex<float>{5, 2}));
    EXPECT_EQ(minWithIndex(a), (ValueAndIndex<float>{-7, 3}));
    // Magnitudes are 2, 5, 7, 5, 7 once NaN is skipped, so the largest is 7 and the smallest 2.
    EXPECT_EQ(maxMagnitude(a), 7);
    EXPECT_EQ(minMagnitude(a), 2);

    const std::vector<double> ties{-inf, -inf, -inf};
    // When every element ties at -inf, the result is still the first index, 0.
    EXPECT_EQ(maxWithIndex(ties), (ValueAndIndex<double>{-std::numeric_limits<double>::infinity(), 0}));
    // Empty input gives -inf at index 0, the value no element can lose to.
    EXPECT_EQ(maxWithIndex(std::span<const float>()), (ValueAndIndex<float>{-inf, 0}));
    // For empty input the largest magnitude is 0 and the smallest is +inf, the starting values of
    // each search.
    EXPECT_EQ(maxMagnitude(std::span<const float>()), 0.0f);
    EXPECT_EQ(minMagnitude(std::span<const float>()), inf);
}

TEST(VectorFunctions, MatchTheCLibrary) {
    const std::vector<float> a{1e-9f, 0.5f, 1, 100, 0};
    std::vector<float> out(a.size());
    log(a, out);
    EXPECT_FLOAT_EQ(out[0], std::log(1e-9f));
    // log of 0 is -inf, as the C library gives.
    EXPECT_EQ(out[4], -inf);
    log10(a, out);
    EXPECT_FLOAT_EQ(out[3], 2);
    sqrt(a, out);
    EXPECT_FLOAT_EQ(out[3], 10);
    exp(a, out);
    EXPECT_FLOAT_EQ(out[2], std::exp(1.0f));
    std::vector<double> d{-30, 0, 0.5};
    // The input and output are the same storage; tanh(-30) rounds to exactly -1 in double.
    tanh(std::span<const double>(d), d);
    EXPECT_EQ(d[0], -1.0);
    EXPECT_DOUBLE_EQ(d[2], std::tanh(0.5));
}

}  // namespace
}  // namespace platform::numerics
