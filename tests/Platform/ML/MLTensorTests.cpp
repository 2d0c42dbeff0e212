/*
 * Checks tensor operations against hand-computed results and shows that they compose into a top-k
 * sampling step. A table of named cases pairs a lambda that builds a tensor with the expected
 * shape, scalar type and values. Each result is flattened to floats for comparison, so integer
 * results are compared as floats too. Further tests cover conversion to and from multi-arrays,
 * including padded half-precision input, and check that invalid axes, shapes, counts and mixed
 * scalar types throw MLModelError.
 */
#include "Platform/ML/MLModelError.hpp"
#include "Platform/ML/MLTensor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace platform::ml;
using Type = MLTensorScalarType;

namespace {

// These helpers build float32 and int32 tensors from a shape and row-major values.
MLTensor floatTensor(std::vector<std::int64_t> shape, std::vector<float> values) { return MLTensor(std::move(shape), values); }
MLTensor intTensor(std::vector<std::int64_t> shape, std::vector<std::int32_t> values) { return MLTensor(std::move(shape), values); }

// In each table row the expected values are listed flat in row-major order, and an empty shape
// means a scalar result.
struct OpCase {
    std::string name;
    std::function<MLTensor()> run;
    std::vector<std::int64_t> shape;
    std::vector<float> values;
    Type type;
};

}  // namespace

// row has tied maxima at indices 1 and 3, and the two rows of matrix peak at opposite ends, which
// exercises tie-breaking and per-axis results.
TEST(MLTensorTest, OperationsTable) {
    MLTensor row = floatTensor({4}, {1, 5, 3, 5});
    MLTensor matrix = floatTensor({2, 3}, {1, 2, 3, 6, 5, 4});
    float e1 = std::exp(1.0f), e2 = std::exp(2.0f), e3 = std::exp(3.0f), sum = e1 + e2 + e3;
    // Worked cases: argmax of row picks 1, the first of the two 5s, and topK(3) orders the tied 5s
    // by lower index, giving 1, 3, 2. argsort of 1, 5, 3, 5 gives 0, 2, 1, 3, and descending order
    // keeps ties in index order, giving 1, 3, 2, 0. Dividing by {1, 2, 4} broadcasts across both
    // rows of matrix. Summing over axis 1 gives 1+2+3 = 6 and 6+5+4 = 15.
    std::vector<OpCase> cases = {
        {"softmax", [&] { return floatTensor({1, 3}, {1, 2, 3}).softmax(); }, {1, 3}, {e1 / sum, e2 / sum, e3 / sum}, Type::float32},
        {"softmax axis 0", [&] { return floatTensor({2, 1}, {0, 0}).softmax(0); }, {2, 1}, {0.5f, 0.5f}, Type::float32},
        {"argmax first of equals", [&] { return row.argmax(); }, {}, {1}, Type::int32},
        {"argmax keeps rank", [&] { return matrix.argmax(-1, true); }, {2, 1}, {2, 0}, Type::int32},
        {"argmin along axis 0", [&] { return matrix.argmin(0); }, {3}, {0, 0, 0}, Type::int32},
        {"topK values", [&] { return row.topK(2).values; }, {2}, {5, 5}, Type::float32},
        {"topK indices, lower first", [&] { return row.topK(3).indices; }, {3}, {1, 3, 2}, Type::int32},
        {"cumulativeSum", [&] { return matrix.cumulativeSum(); }, {2, 3}, {1, 3, 6, 6, 11, 15}, Type::float32},
        {"cumulativeSum axis 0", [&] { return matrix.cumulativeSum(0); }, {2, 3}, {1, 2, 3, 7, 7, 7}, Type::float32},
        {"gathering", [&] { return row.gathering(intTensor({2}, {2, 0})); }, {2}, {3, 1}, Type::float32},
        {"gathering along last axis", [&] { return matrix.gathering(intTensor({1}, {1}), 1); }, {2, 1}, {2, 5}, Type::float32},
        {"cast to int truncates", [&] { return floatTensor({2}, {2.7f, -2.7f}).cast(Type::int32); }, {2}, {2, -2}, Type::int32},
        {"cast to half rounds", [&] { return floatTensor({1}, {0.1f}).cast(Type::float16); }, {1}, {0.099975586f}, Type::float16},
        {"divide by a number", [&] { return matrix / 2; }, {2, 3}, {0.5f, 1, 1.5f, 3, 2.5f, 2}, Type::float32},
        {"divide with broadcasting", [&] { return matrix / floatTensor({3}, {1, 2, 4}); }, {2, 3}, {1, 1, 0.75f, 6, 2.5f, 1}, Type::float32},
        {"mask below a threshold", [&] { return row.lessThan(4).cast(Type::float32) * 100; }, {4}, {100, 0, 100, 0}, Type::float32},
        {"argsort ascending, stable", [&] { return row.argsort(); }, {4}, {0, 2, 1, 3}, Type::int32},
        {"argsort descending", [&] { return row.argsort(-1, true); }, {4}, {1, 3, 2, 0}, Type::int32},
        {"sum of all", [&] { return matrix.sum(); }, {}, {21}, Type::float32},
        {"sum along axis, rank kept", [&] { return matrix.sum({1}, true); }, {2, 1}, {6, 15}, Type::float32},
        {"log", [&] { return floatTensor({1}, {1}).log(); }, {1}, {0}, Type::float32},
        {"shaped scalar", [&] { return MLTensor(3.0, Type::int32) + intTensor({2}, {1, 2}); }, {2}, {4, 5}, Type::int32},
        {"repeating", [&] { return MLTensor::repeating(0.5, {2, 1}); }, {2, 1}, {0.5f, 0.5f}, Type::float32},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE tags any failure with the case name.
        SCOPED_TRACE(c.name);
        MLTensor result = c.run();
        EXPECT_EQ(result.shape(), c.shape);
        EXPECT_EQ(result.scalarType(), c.type);
        auto values = result.toFloatArray();
        // ASSERT_EQ returns from the whole test, so a size mismatch stops the remaining cases
        // instead of indexing past the shorter vector.
        ASSERT_EQ(values.size(), c.values.size());
        for (std::size_t i = 0; i < values.size(); ++i) EXPECT_FLOAT_EQ(values[i], c.values[i]) << "element " << i;
    }
}

TEST(MLTensorTest, TopKSamplingStepComposes) {
    // One top-k draw as a token sampler makes it: scaled softmax, k best, threshold, masked running sums.
    MLTensor logits = floatTensor({1, 5}, {0.5f, 2.0f, 1.0f, 3.0f, -1.0f});
    // Dividing by 0.5 doubles the logits to {1, 4, 2, 6, -2} before softmax, which sharpens the
    // distribution.
    MLTensor probabilities = (logits / 0.5).softmax();
    auto best = probabilities.topK(3);
    // The largest probabilities follow the largest logits, 3.0, 2.0 and 1.0, at indices 3, 1 and
    // 2.
    ASSERT_EQ(best.indices.toIntArray(), (std::vector<std::int64_t>{3, 1, 2}));
    double r = 0.99;
    MLTensor threshold = best.values.sum({-1}) * r;
    MLTensor running = best.values.cumulativeSum(-1);
    // Running sums still below 99% of the top-3 total get 100 added, which pushes them after any
    // sum that has reached the threshold.
    MLTensor adjusted = running + running.lessThan(threshold).cast(Type::float32) * 100;
    // An ascending argsort puts the first candidate whose running sum reaches the threshold at
    // position 0, and gathering index 0 picks it out.
    MLTensor position = adjusted.argsort().gathering(intTensor({1}, {0}), -1);
    // The position indexes into the top-k list, so it is mapped back to an index over the original
    // logits.
    MLTensor token = best.indices.gathering(position, -1);
    // The first two candidates hold less than 99% of the top-3 mass, so the third is drawn.
    EXPECT_EQ(token.toIntArray(), (std::vector<std::int64_t>{2}));
    // The drawn token's log-probability is read from the full softmax output, not from the top-k
    // values.
    float logProbability = probabilities.gathering(token, -1).log().toFloatArray()[0];
    EXPECT_NEAR(logProbability, std::log(probabilities.toFloatArray()[2]), 1e-6);
}

TEST(MLTensorTest, ConvertsFromAndToArrays) {
    std::vector<std::uint16_t> memory(2 * 16, 0);
    MLMultiArray padded(memory.data(), {2, 2}, MLMultiArrayDataType::float16, {16, 1});
    for (std::int64_t i = 0; i < 4; ++i) padded[i] = static_cast<double>(i) * 0.5;
    // Constructing from the padded array keeps float16 and reads through the strides, giving the
    // dense values 0, 0.5, 1, 1.5.
    MLTensor tensor(padded);
    EXPECT_EQ(tensor.scalarType(), Type::float16);
    EXPECT_EQ(tensor.toFloatArray(), (std::vector<float>{0, 0.5f, 1, 1.5f}));

    // Each row's larger value is in column 1, so argmax gives {1, 1} as an int32 array of shape
    // {2}.
    auto array = tensor.argmax(-1).toMLMultiArray();
    EXPECT_EQ(array->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(array->shape(), (std::vector<std::int64_t>{2}));
    EXPECT_EQ((*array)[1].int32Value(), 1);
    auto halves = tensor.toMLMultiArray();
    EXPECT_EQ(halves->dataType(), MLMultiArrayDataType::float16);
    // Back as a half-precision multi-array, element {1, 1} is the fourth value, 1.5.
    EXPECT_EQ(((*halves)[{1, 1}].floatValue()), 1.5f);
    EXPECT_EQ(tensor.shapedArray<float>().scalars(), (std::vector<float>{0, 0.5f, 1, 1.5f}));
    // int32 tensors are converted to float values on output.
    EXPECT_EQ(intTensor({1}, {3}).toFloatArray(), (std::vector<float>{3.0f}));
}

TEST(MLTensorTest, MisuseThrows) {
    MLTensor matrix = floatTensor({2, 3}, {1, 2, 3, 4, 5, 6});
    // A rank-2 tensor has no axis 2.
    EXPECT_THROW(matrix.softmax(2), MLModelError);
    // The trailing dimensions 3 and 2 cannot broadcast.
    EXPECT_THROW(matrix + floatTensor({2}, {1, 2}), MLModelError);
    // k = 4 exceeds the 3 elements along the last axis.
    EXPECT_THROW(matrix.topK(4), MLModelError);
    // Index 3 is out of range for an axis of size 3.
    EXPECT_THROW(matrix.gathering(intTensor({1}, {3}), 1), MLModelError);
    // Float32 and int32 tensors are not combined implicitly.
    EXPECT_THROW(matrix + intTensor({1}, {1}), MLModelError);
    // Two values cannot fill shape {3}.
    EXPECT_THROW(floatTensor({3}, {1, 2}), MLModelError);
}
