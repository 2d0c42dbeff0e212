/*
 * Checks the array helpers and the glue steps that run between model stages: building and reading
 * multi-arrays in every element type and stride layout, turning duration logits into whole
 * durations, building the token-to-frame alignment and the products, shifts and transposes that
 * use it, and splitting two 256-wide styles into blended halves. Each expected value is traced by
 * hand from the inputs, and each helper is also fed inputs of the wrong size or shape to pin the
 * error type it throws.
 */
#include "Dorive/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.hpp"
#include "Dorive/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.hpp"
#include "Dorive/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/Numerics/Half.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace dorive;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
namespace StyleTTS2Arrays = dorive::StyleTTS2MultiArray;
namespace Glue = dorive::StyleTTS2GlueOps;

namespace {

// Logits [1, T, C] holding the rows.
std::shared_ptr<MLMultiArray> logits(const std::vector<std::vector<float>>& rows) {
    // Rows are concatenated row-major into shape [1, rows, width of the first row], so every row
    // must have the same width and at least one row must be given.
    std::vector<float> values;
    for (const auto& row : rows) values.insert(values.end(), row.begin(), row.end());
    return StyleTTS2Arrays::makeFloat32(values, {1, static_cast<std::int64_t>(rows.size()), static_cast<std::int64_t>(rows.front().size())});
}

// The logit whose logistic value is p.
float logitOf(double p) { return static_cast<float>(std::log(p / (1 - p))); }

}  // namespace

TEST(StyleTTS2MultiArrayTest, MakeAndExtractInEveryLayout) {
    const auto floats = StyleTTS2Arrays::makeFloat32({1, 2, 3, 4, 5, 6}, {1, 2, 3});
    EXPECT_EQ(StyleTTS2Arrays::shape(*floats), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(floats->dataType(), MLMultiArrayDataType::float32);
    // In row-major order, index {0, 1, 0} of a [1, 2, 3] array is offset 1 * 3 = 3, which holds
    // the fourth value, 4.
    EXPECT_EQ(((*floats)[{0, 1, 0}].floatValue()), 4.0f);
    const auto ints = StyleTTS2Arrays::makeInt32({7, -8}, {2});
    EXPECT_EQ(ints->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(StyleTTS2Arrays::extractFloats(*ints), (std::vector<float>{7, -8}));
    // An empty shape is a scalar holding exactly one element.
    EXPECT_EQ(StyleTTS2Arrays::extractFloats(*StyleTTS2Arrays::makeFloat32({2.5f}, {})), std::vector<float>{2.5f});
    // Three values cannot fill a [2, 2] shape of four elements, so construction throws instead of
    // padding or truncating.
    EXPECT_THROW(StyleTTS2Arrays::makeFloat32({1, 2, 3}, {2, 2}), platform::InvalidValueError);
    EXPECT_EQ(StyleTTS2Arrays::makeInt32({9}, {})->count(), 1);
    // A scalar needs one value, so an empty vector is rejected.
    EXPECT_THROW(StyleTTS2Arrays::makeInt32(std::vector<std::int32_t>{}, {}), platform::InvalidValueError);

    MLMultiArray half({2}, MLMultiArrayDataType::float16);
    // Float16 elements are written as raw half bits; 1.5 and -2.0 are exact in half precision, so
    // the read-back compares exactly.
    half.data<platform::numerics::HalfBits>()[0] = platform::numerics::floatToHalf(1.5f);
    half.data<platform::numerics::HalfBits>()[1] = platform::numerics::floatToHalf(-2.0f);
    EXPECT_EQ(StyleTTS2Arrays::extractFloats(half), (std::vector<float>{1.5f, -2.0f}));
    MLMultiArray wide({2}, MLMultiArrayDataType::float64);
    wide.data<double>()[0] = 0.1;
    wide.data<double>()[1] = 1e300;
    // 1e300 is outside the float range, so narrowing it gives +infinity, while 0.1 becomes the
    // nearest float.
    EXPECT_EQ(StyleTTS2Arrays::extractFloats(wide), (std::vector<float>{0.1f, std::numeric_limits<float>::infinity()}));

    // A [2, 3] view over a column-major buffer, and one over rows padded to 4: read in row-major order.
    std::vector<float> columnMajor = {1, 4, 2, 5, 3, 6};
    // Strides {1, 2} put element [r, c] at offset r + 2c, so [0, 1] reads offset 2 (value 2) and
    // [1, 0] reads offset 1 (value 4); extraction follows the strides and not the buffer order.
    MLMultiArray transposed(columnMajor.data(), {2, 3}, MLMultiArrayDataType::float32, {1, 2});
    EXPECT_EQ(StyleTTS2Arrays::extractFloats(transposed), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    std::vector<double> padded = {1, 2, 3, -1, 4, 5, 6, -1};
    // Strides {4, 1} put [r, c] at offset 4r + c, so the -1 padding at offsets 3 and 7 is never
    // read.
    MLMultiArray paddedRows(padded.data(), {2, 3}, MLMultiArrayDataType::float64, {4, 1});
    EXPECT_EQ(StyleTTS2Arrays::extractFloats(paddedRows), (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

TEST(StyleTTS2GlueOpsTest, DurationsRoundHalfAwayAndNeverFallBelowOne) {
    const float high = 40.0f;
    const std::vector<std::pair<std::vector<float>, int>> cases = {
        {{logitOf(0.4), -high, -high}, 1},                // 0.4
        {{-high, -high, -high}, 1},                       // 0
        {{high, 0.0f, -high}, 2},                         // 1.5
        {{high, high, 0.0f}, 3},                          // 2.5
        {{high, high, logitOf(0.49)}, 2},                 // 2.49
        {{high, high, high}, 3},
    };
    for (const auto& [row, duration] : cases) {
        // Streaming row[2] into the failure message shows which case failed.
        EXPECT_EQ(Glue::roundDurations(*logits({row})), std::vector<int>{duration}) << row[2];
    }
    // Each time step is handled on its own: sums of 1, 2 and 0 give durations 1, 2 and 1, the last
    // one raised to the minimum.
    EXPECT_EQ(Glue::roundDurations(*logits({{high, -high}, {high, high}, {-high, -high}})), (std::vector<int>{1, 2, 1}));

    // Read through the subscript: a transposed layout gives the same durations.
    std::vector<float> storage = {high, high, -high, high};  // [0, t, c] at t + 2c
    // Strides {4, 1, 2} put [0, t, c] at offset t + 2c. Step 0 reads +40 and -40 (sum 1, duration
    // 1), and step 1 reads +40 and +40 (sum 2, duration 2).
    MLMultiArray strided(storage.data(), {1, 2, 2}, MLMultiArrayDataType::float32, {4, 1, 2});
    EXPECT_EQ(Glue::roundDurations(strided), (std::vector<int>{1, 2}));

    try {
        // Rank-2 input is rejected as a shape error, and the message names the expected [1, T, C]
        // layout.
        Glue::roundDurations(*StyleTTS2Arrays::makeFloat32(std::vector<float>(7, 0), {1, 7}));
        FAIL() << "no error";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::invalidTensorShape);
        EXPECT_STREQ(error.what(), "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [1, 7]");
    }
    try {
        // A NaN logit is reported as an inference failure of the duration_predictor stage, not as
        // a shape error.
        Glue::roundDurations(*logits({{std::nanf("")}}));
        FAIL() << "no error";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::inferenceFailed);
        EXPECT_EQ(error.text(), "duration_predictor");
    }
}

TEST(StyleTTS2GlueOpsTest, AlignmentProductsShiftAndTranspose) {
    // The matrix is tokens by frames in row-major order; each token fills as many consecutive
    // frames as its duration. Durations 1 and 2 give 3 frames: token 0 owns frame 0 and token 1
    // owns frames 1 and 2.
    const auto alignment = Glue::buildAlignmentMatrix({1, 2});
    EXPECT_EQ(alignment.totalFrames, 3);
    EXPECT_EQ(alignment.matrix, (std::vector<float>{1, 0, 0, 0, 1, 1}));
    // A zero duration leaves that token's row all zeros, and the following token starts at frame
    // 0.
    const auto withEmpty = Glue::buildAlignmentMatrix({0, 2});
    EXPECT_EQ(withEmpty.matrix, (std::vector<float>{0, 0, 1, 1}));
    EXPECT_EQ(Glue::buildAlignmentMatrix({}).totalFrames, 0);
    // A negative duration is rejected.
    EXPECT_THROW(Glue::buildAlignmentMatrix({2, -1}), platform::InvalidValueError);

    // Two channels over tokens [10, 20] expanded to three frames.
    EXPECT_EQ(Glue::matmulAligned({1, 2, 10, 20}, 2, 2, alignment.matrix, 3), (std::vector<float>{1, 2, 2, 10, 20, 20}));
    // Three values cannot form 2 channels by 2 tokens.
    EXPECT_THROW(Glue::matmulAligned({1, 2, 3}, 2, 2, alignment.matrix, 3), platform::InvalidValueError);

    // A [2, 3] block becomes [3, 2]: column j of the input becomes row j of the output.
    EXPECT_EQ(Glue::transposeLast2D({1, 2, 3, 4, 5, 6}, 2, 3), (std::vector<float>{1, 4, 2, 5, 3, 6}));
    EXPECT_THROW(Glue::transposeLast2D({1, 2, 3}, 2, 3), platform::InvalidValueError);

    // Each row is shifted right by one place and its first value is repeated, so [1, 2, 3] becomes
    // [1, 1, 2]; a single column stays unchanged.
    EXPECT_EQ(Glue::hifiganShift({7, 8}, 2, 1), (std::vector<float>{7, 8}));
    EXPECT_EQ(Glue::hifiganShift({1, 2, 3, 4, 5, 6}, 2, 3), (std::vector<float>{1, 1, 2, 4, 4, 5}));
    EXPECT_TRUE(Glue::hifiganShift({}, 0, 0).empty());
    // Zero rows with zero columns give an empty result, but one row with zero columns is rejected
    // even though the value count (0) matches.
    EXPECT_THROW(Glue::hifiganShift({}, 1, 0), platform::InvalidValueError);
}

// The first 128 values of each 256-wide style are blended with alpha into ref128, and the last 128
// with beta into s128, as w * predicted + (1 - w) * reference. Exact equality means the same float
// expression is evaluated. The weights (2, -1) check that weights outside [0, 1] are used as given
// rather than clamped.
TEST(StyleTTS2GlueOpsTest, StyleBlending) {
    std::vector<float> predicted(256), reference(256);
    for (int i = 0; i < 256; ++i) {
        predicted[static_cast<std::size_t>(i)] = static_cast<float>(i);
        reference[static_cast<std::size_t>(i)] = static_cast<float>(-2 * i);
    }
    const std::vector<std::pair<float, float>> weights = {{0, 0}, {1, 1}, {0.3f, 0.7f}, {2, -1}};
    for (const auto& [alpha, beta] : weights) {
        const auto style = Glue::blendStyle(predicted, reference, alpha, beta);
        ASSERT_EQ(style.ref128.size(), 128u);
        ASSERT_EQ(style.s128.size(), 128u);
        for (std::size_t i = 0; i < 128; ++i) {
            EXPECT_EQ(style.ref128[i], alpha * predicted[i] + (1 - alpha) * reference[i]);
            EXPECT_EQ(style.s128[i], beta * predicted[128 + i] + (1 - beta) * reference[128 + i]);
        }
    }
    const auto referenceOnly = Glue::blendStyle(predicted, reference, 0, 0);
    EXPECT_EQ(referenceOnly.ref128, std::vector<float>(reference.begin(), reference.begin() + 128));
    EXPECT_EQ(referenceOnly.s128, std::vector<float>(reference.begin() + 128, reference.end()));
    const auto predictedOnly = Glue::blendStyle(predicted, reference, 1, 1);
    EXPECT_EQ(predictedOnly.ref128, std::vector<float>(predicted.begin(), predicted.begin() + 128));
    // Both styles must hold exactly 256 values.
    EXPECT_THROW(Glue::blendStyle(std::vector<float>(255), reference, 0, 0), platform::InvalidValueError);
}
