// Products that read an operand through a transpose folded into them (attention's queries, keys and
// values) give what the transpose followed by the product gives.

#include "Platform/ML/Runtime/Graph.hpp"

#include "TensorValues.hpp"
#include "support/OnnxBuilder.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace platform::ml::runtime;
using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;
using testsupport::randomTensor;

// A product case: the shapes as fed, plus an optional permutation applied to each operand before
// the MatMul.
struct MatMulCase {
    const char* name;
    std::vector<std::int64_t> aShape, bShape;  // as fed, before any transpose
    std::vector<std::int64_t> permA, permB;    // empty: that operand is not transposed
};

// The graph a -> [Transpose] -> MatMul <- [Transpose] <- b. With `keepTransposes` the transposed values are
// outputs too, which keeps the product from reading through them: the reference.
std::shared_ptr<const Graph> productGraph(const MatMulCase& c, bool keepTransposes) {
    // Each call builds and loads a new graph, so the folded graph and the reference graph share
    // nothing but the inputs.
    OnnxBuilder builder;
    builder.input("a", ElementType::Float32, {c.aShape.begin(), c.aShape.end()});
    builder.input("b", ElementType::Float32, {c.bShape.begin(), c.bShape.end()});
    builder.output("y", ElementType::Float32, {});
    std::string a = "a", b = "b";
    if (!c.permA.empty()) {
        builder.node("Transpose", {"a"}, {"at"}, {OnnxAttribute::ints("perm", c.permA)});
        a = "at";
        // Once "at" is an output, the Transpose's result must be materialised, so the product
        // reads the transposed tensor itself.
        if (keepTransposes) builder.output("at", ElementType::Float32, {});
    }
    if (!c.permB.empty()) {
        builder.node("Transpose", {"b"}, {"bt"}, {OnnxAttribute::ints("perm", c.permB)});
        b = "bt";
        if (keepTransposes) builder.output("bt", ElementType::Float32, {});
    }
    // a and b now name either the raw inputs or the transposed values, depending on which
    // permutations the case gives.
    builder.node("MatMul", {a, b}, {"y"});
    return loadOnnx(builder.serialize(), {});
}

TEST(TransposedMatMul, readsOperandsThroughFoldedTransposes) {
    // In the first case, a {2,5,3,4} permuted by {0,2,1,3} becomes {2,3,5,4}, and b {2,7,3,4}
    // permuted by {0,2,3,1} becomes {2,3,4,7}, so y is {2,3,5,7}.
    const std::vector<MatMulCase> cases = {
        {"attention scores: queries split into heads, keys transposed in one step", {2, 5, 3, 4}, {2, 7, 3, 4}, {0, 2, 1, 3}, {0, 2, 3, 1}},
        {"attention context: values split into heads", {2, 3, 5, 7}, {2, 7, 3, 4}, {}, {0, 2, 1, 3}},
        {"both matrices transposed", {6, 5}, {9, 6}, {1, 0}, {1, 0}},
        {"batch broadcast against a lower-rank operand", {2, 3, 6, 5}, {6, 4}, {0, 1, 3, 2}, {}},
        {"size-1 batch broadcast", {1, 4, 5}, {3, 6, 5}, {}, {0, 2, 1}},
        {"single query row", {1, 1, 8, 16}, {1, 16, 8, 33}, {0, 2, 1, 3}, {0, 2, 1, 3}},
        {"vector times a transposed matrix", {5}, {7, 5}, {}, {1, 0}},
    };
    std::mt19937 random(3);
    for (const MatMulCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The same input tensors feed both graphs, so any difference comes only from how the
        // transposes are handled.
        std::unordered_map<std::string, Tensor> inputs{{"a", randomTensor(c.aShape, random)}, {"b", randomTensor(c.bShape, random)}};
        Tensor folded = productGraph(c, false)->run(inputs).at("y");
        Tensor reference = productGraph(c, true)->run(inputs).at("y");
        // The shapes are asserted equal first, so the element loop can never index past the folded
        // result.
        ASSERT_EQ(folded.shape(), reference.shape());
        for (std::int64_t i = 0; i < reference.elementCount(); ++i)
            ASSERT_NEAR(folded.data<float>()[i], reference.data<float>()[i], 1e-5f) << "element " << i;
    }
}

// An exported multi-head attention's projections: frames-first activations (time, batch, width) times a constant
// weight matrix and its bias; the rows of every frame meet the whole matrix.
TEST(TransposedMatMul, framesFirstActivationsTimesAConstantMatrixAndBias) {
    constexpr std::int64_t frames = 40, width = 24, outputs = 30;
    std::mt19937 random(7);
    // The transpose {1,0,2} turns a {1,40,24} into {40,1,24}, and the product with w gives
    // {40,1,30}.
    Tensor a = randomTensor({1, frames, width}, random), w = randomTensor({width, outputs}, random), bias = randomTensor({outputs}, random);
    // Converts the float tensors to the double vectors that OnnxBuilder::constant takes, so the
    // model's constants hold exactly the same floats.
    auto values = [](const Tensor& t) { return std::vector<double>(t.data<float>(), t.data<float>() + t.elementCount()); };
    OnnxBuilder builder;
    builder.input("a", ElementType::Float32, {1, frames, width}).output("y", ElementType::Float32);
    builder.constant("w", ElementType::Float32, {width, outputs}, values(w)).constant("bias", ElementType::Float32, {outputs}, values(bias));
    builder.node("Transpose", {"a"}, {"t"}, {OnnxAttribute::ints("perm", {1, 0, 2})});
    builder.node("MatMul", {"t", "w"}, {"p"});
    // The bias is Add's first operand, the order in which this export writes it.
    builder.node("Add", {"bias", "p"}, {"y"});
    Tensor y = loadOnnx(builder.serialize(), {})->run({{"a", a}}).at("y");
    ASSERT_EQ(y.shape(), (std::vector<std::int64_t>{frames, 1, outputs}));
    for (std::int64_t t = 0; t < frames; ++t)
        for (std::int64_t j = 0; j < outputs; ++j) {
            double expected = bias.data<float>()[j];
            // With a batch of 1, a's element (t, i) sits at t*width+i both before and after the
            // transpose. The output, row-major {40,1,30}, likewise puts (t, j) at t*outputs+j.
            for (std::int64_t i = 0; i < width; ++i) expected += double(a.data<float>()[t * width + i]) * w.data<float>()[i * outputs + j];
            ASSERT_NEAR(y.data<float>()[t * outputs + j], expected, 1e-4) << "frame " << t << ", column " << j;
        }
}

TEST(TransposedMatMul, mismatchedShapesAreStillAnError) {
    // After transposing, a is {2,4,3}, so its 3 columns cannot meet b's 5 rows.
    MatMulCase c{"", {2, 3, 4}, {2, 5, 4}, {0, 2, 1}, {}};  // (2,4,3) x (2,5,4)
    std::mt19937 random(4);
    std::unordered_map<std::string, Tensor> inputs{{"a", randomTensor(c.aShape, random)}, {"b", randomTensor(c.bShape, random)}};
    auto graph = productGraph(c, false);
    // A try/catch is used instead of EXPECT_THROW so that the message can be checked as well as
    // the type.
    try {
        graph->run(inputs);
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& error) {
        // Reading a through the folded transpose must still report the mismatch with this wording.
        EXPECT_NE(std::string(error.what()).find("cannot be multiplied"), std::string::npos) << error.what();
    }
}

}  // namespace
