// The runtime's own behaviour beyond operator conformance: load errors, input checks, hostile files,
// external weights, output ownership, recurrent state, rewrites that fuse steps, and concurrent runs.

#include "Platform/ML/Runtime/Executor/GraphRewrites.hpp"
#include "Platform/ML/Runtime/Graph.hpp"
#include "Platform/ML/Runtime/Onnx/OnnxReader.hpp"
#include "Platform/Numerics/Half.hpp"

#include "GraphLoading.hpp"
#include "TensorValues.hpp"
#include "support/OnnxBuilder.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <thread>

namespace {

using namespace platform::ml::runtime;
using platform::numerics::floatToHalf;
using platform::numerics::halfToFloat;
using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;
using testsupport::floats;
using testsupport::int64s;
using testsupport::loadGraph;

// Reads the elements as float whatever the tensor's type, so it is only meaningful for float32
// tensors; the vector lets whole outputs be compared with EXPECT_EQ.
std::vector<float> floatValues(const Tensor& t) { return {t.data<float>(), t.data<float>() + t.elementCount()}; }

// Expects a RuntimeError of `kind` whose message contains every fragment.
template <typename Fn> void expectError(Fn&& fn, RuntimeError::Kind kind, std::vector<std::string> fragments) {
    try {
        fn();
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& error) {
        // Kinds are compared as ints, which gtest can print, and the full message is shown when
        // they differ.
        EXPECT_EQ(static_cast<int>(error.kind()), static_cast<int>(kind)) << error.what();
        // Each fragment only needs to appear somewhere in the message, in any order.
        for (auto& fragment : fragments) EXPECT_NE(std::string(error.what()).find(fragment), std::string::npos) << error.what();
    }
}

// The node has no name of its own, so the message is expected to identify it as 'Foo_y', its
// operator type joined with its output.
TEST(GraphLoad, namesTheUnsupportedOperatorAndItsNode) {
    OnnxBuilder builder;
    builder.input("x", ElementType::Float32, {2}).output("y", ElementType::Float32, {2});
    // The Relu ahead of it is supported, so the error must come from the second node.
    builder.node("Relu", {"x"}, {"r"}).node("Foo", {"r"}, {"y"});
    expectError([&] { loadGraph(builder); }, RuntimeError::Kind::unsupportedOperator, {"unsupported operator 'Foo'", "Foo_y"});
}

TEST(GraphLoad, rejectsCorruptAndInconsistentGraphs) {
    // These bytes do not form a model, so reading must fail with invalidModel rather than produce
    // a graph.
    std::vector<std::uint8_t> garbage{0x12, 0xff, 0xff, 0xff, 0x0f, 0x01};
    expectError([&] { loadOnnx(garbage, {}); }, RuntimeError::Kind::invalidModel, {"not an ONNX model"});

    OnnxBuilder undefined;
    undefined.input("x", ElementType::Float32, {2}).output("y", ElementType::Float32, {2});
    // 'nowhere' is not an input, a constant or any node's output, and the message must name it.
    undefined.node("Add", {"x", "nowhere"}, {"y"});
    expectError([&] { loadGraph(undefined); }, RuntimeError::Kind::invalidModel, {"'nowhere'"});

    OnnxBuilder cycle;
    cycle.input("x", ElementType::Float32, {2}).output("y", ElementType::Float32, {2});
    // Add and Relu feed each other through a and b; the Identity makes the loop reachable from the
    // output y.
    cycle.node("Add", {"x", "b"}, {"a"}).node("Relu", {"a"}, {"b"}).node("Identity", {"b"}, {"y"});
    expectError([&] { loadGraph(cycle); }, RuntimeError::Kind::invalidModel, {"cycle"});

    // A cycle ahead of an LSTM (where the load-time rewrites look) is reported, not walked forever.
    OnnxBuilder lstmCycle;
    lstmCycle.input("t", ElementType::Int64, {1, 1}).output("h", ElementType::Float32, {1, 1, 1});
    lstmCycle.constant("w", ElementType::Float32, {1, 4, 1}, {1, 1, 1, 1}).constant("r", ElementType::Float32, {1, 4, 1}, {1, 1, 1, 1});
    // Two Identities that feed each other supply the LSTM's sequence input, so a pass that walks
    // back from the LSTM meets the loop.
    lstmCycle.node("Identity", {"b"}, {"a"}).node("Identity", {"a"}, {"b"});
    // The empty first output name leaves the sequence output unrequested, so only the final hidden
    // state h is produced.
    lstmCycle.node("LSTM", {"a", "w", "r"}, {"", "h"}, {OnnxAttribute("hidden_size", 1)});
    expectError([&] { loadGraph(lstmCycle); }, RuntimeError::Kind::invalidModel, {"cycle"});

    OnnxBuilder missingOutput;
    missingOutput.input("x", ElementType::Float32, {2}).output("y", ElementType::Float32, {2});
    // No node produces the declared output y.
    expectError([&] { loadGraph(missingOutput); }, RuntimeError::Kind::invalidModel, {"'y'"});

    OnnxBuilder badAttribute;
    badAttribute.input("x", ElementType::Float32, {1, 1, 4}).output("y", ElementType::Float32, {1, 1, 4});
    badAttribute.constant("w", ElementType::Float32, {1, 1, 1}, {1});
    // A stride of 0 would divide by zero in the output size, so it must be rejected at load with a
    // message naming the attribute.
    badAttribute.node("Conv", {"x", "w"}, {"y"}, {OnnxAttribute::ints("strides", {0})});
    expectError([&] { loadGraph(badAttribute); }, RuntimeError::Kind::invalidModel, {"strides"});
}

TEST(GraphRun, checksInputsBeforeRunning) {
    OnnxBuilder builder;
    // The symbolic dimension "batch" accepts any size; the 3 is fixed.
    builder.input("x", ElementType::Float32, {"batch", 3}).output("y", ElementType::Float32, {"batch", 3});
    builder.node("Relu", {"x"}, {"y"});
    auto graph = loadGraph(builder);
    ASSERT_EQ(graph->inputs().size(), 1u);
    // A named dimension is reported as -1 in the shape, with its name kept in dimensionNames.
    EXPECT_EQ(graph->inputs()[0].shape, (std::vector<std::int64_t>{-1, 3}));
    EXPECT_EQ(graph->inputs()[0].dimensionNames[0], "batch");

    // These four cases cover a missing input, a wrong element type (both types named), a wrong
    // fixed dimension (the declared shape printed with -1) and a wrong rank.
    expectError([&] { graph->run({}); }, RuntimeError::Kind::invalidInput, {"missing input 'x'"});
    expectError([&] { graph->run({{"x", Tensor(ElementType::Int32, {2, 3})}}); }, RuntimeError::Kind::invalidInput, {"'x'", "float32", "int32"});
    expectError([&] { graph->run({{"x", Tensor(ElementType::Float32, {2, 4})}}); }, RuntimeError::Kind::invalidInput, {"[2, 4]", "[-1, 3]"});
    expectError([&] { graph->run({{"x", Tensor(ElementType::Float32, {3})}}); }, RuntimeError::Kind::invalidInput, {"'x'"});

    // A batch of 2 is accepted because only the second dimension is fixed.
    auto result = graph->run({{"x", floats({2, 3}, {-1, 2, -3, 4, -5, 6})}});
    EXPECT_EQ(floatValues(result.at("y")), (std::vector<float>{0, 2, 0, 4, 0, 6}));
}

TEST(GraphRun, gatherIndexOutOfRangeIsAnError) {
    OnnxBuilder builder;
    builder.input("i", ElementType::Int64, {1}).output("y", ElementType::Float32, {1, 2});
    builder.constant("table", ElementType::Float32, {3, 2}, {1, 2, 3, 4, 5, 6});
    builder.node("Gather", {"table", "i"}, {"y"}, {OnnxAttribute("axis", 0)});
    auto graph = loadGraph(builder);
    // Row 2 of the 3x2 table is {5, 6}. The negative index -3 counts from the end, -3 + 3 = 0,
    // giving the first row {1, 2}.
    EXPECT_EQ(floatValues(graph->run({{"i", int64s({1}, {2})}}).at("y")), (std::vector<float>{5, 6}));
    EXPECT_EQ(floatValues(graph->run({{"i", int64s({1}, {-3})}}).at("y")), (std::vector<float>{1, 2}));
    // 3 and -4 are one past each end. 1 << 40 is far outside the range and must still be caught at
    // run time.
    for (std::int64_t bad : {std::int64_t{3}, std::int64_t{-4}, std::int64_t{1} << 40})
        expectError([&] { graph->run({{"i", int64s({1}, {bad})}}); }, RuntimeError::Kind::executionFailed, {"Gather", "out of range"});
}

TEST(GraphRun, runtimeShapeErrorsNameTheNode) {
    OnnxBuilder builder;
    builder.input("x", ElementType::Float32, {"n"}).input("shape", ElementType::Int64, {2}).output("y", ElementType::Float32, {"a", "b"});
    builder.node("Reshape", {"x", "shape"}, {"y"});
    auto graph = loadGraph(builder);
    // The shape arrives only at run time, so it is checked when running. Six elements do not split
    // into rows of 4, and the error names the node.
    expectError([&] { graph->run({{"x", floats({6}, {1, 2, 3, 4, 5, 6})}, {"shape", int64s({2}, {4, -1})}}); },
                RuntimeError::Kind::executionFailed, {"Reshape_y", "cannot reshape"});
    expectError([&] { graph->run({{"x", floats({6}, {1, 2, 3, 4, 5, 6})}, {"shape", int64s({2}, {-1, -1})}}); },
                RuntimeError::Kind::executionFailed, {"more than one -1"});
    // The -1 is resolved as 6 / 3 = 2.
    auto result = graph->run({{"x", floats({6}, {1, 2, 3, 4, 5, 6})}, {"shape", int64s({2}, {3, -1})}});
    EXPECT_EQ(result.at("y").shape(), (std::vector<std::int64_t>{3, 2}));
}

TEST(GraphRun, outputsNeverShareStorageWithConstantsOrInputs) {
    OnnxBuilder builder;
    builder.input("x", ElementType::Float32, {2}).output("c", ElementType::Float32, {2}).output("same", ElementType::Float32, {2});
    builder.output("view", ElementType::Float32, {1, 2});
    builder.constant("table", ElementType::Float32, {2}, {7, 8});
    builder.constant("shape", ElementType::Int64, {2}, {1, 2});
    // Three outputs are built: an Identity of a constant, an Identity of an input, and a Reshape
    // of an input that could be a view of it.
    builder.node("Identity", {"table"}, {"c"}).node("Identity", {"x"}, {"same"}).node("Reshape", {"x", "shape"}, {"view"});
    auto graph = loadGraph(builder);
    Tensor x = floats({2}, {1, 2});
    auto first = graph->run({{"x", x}});
    // Writing into each output must not reach the input tensor x or the graph's stored constant,
    // as the two checks below show.
    first.at("c").data<float>()[0] = 100;
    first.at("same").data<float>()[0] = 100;
    first.at("view").data<float>()[1] = 100;
    EXPECT_EQ(floatValues(x), (std::vector<float>{1, 2}));
    // A second run still yields 7 and 8, so the write into the first run's c did not change the
    // constant.
    EXPECT_EQ(floatValues(graph->run({{"x", x}}).at("c")), (std::vector<float>{7, 8}));
}

// Exported attention multiplies its scores by constant ones; those steps hand the operand on unchanged (a
// negative zero, infinity and NaN included), while other factors and a one of another shape still compute.
TEST(GraphRun, multiplyingByAConstantOneGivesTheOperandUnchanged) {
    OnnxBuilder builder;
    builder.input("x", ElementType::Float32, {5}).output("y", ElementType::Float32).output("twice", ElementType::Float32);
    builder.output("row", ElementType::Float32);
    builder.constant("one", ElementType::Float32, {}, {1}).constant("two", ElementType::Float32, {}, {2});
    builder.constant("ones", ElementType::Float32, {1, 1}, {1});
    // Three unit steps in a row: x*1, 1*a and b/1. Their result y must be bitwise equal to x.
    builder.node("Mul", {"x", "one"}, {"a"}).node("Mul", {"one", "a"}, {"b"}).node("Div", {"b", "one"}, {"y"});
    // twice still has to compute, and row uses a [1,1] one that broadcasts x to [1,5].
    builder.node("Mul", {"x", "two"}, {"twice"}).node("Mul", {"x", "ones"}, {"row"});
    auto graph = loadGraph(builder);
    std::vector<float> values{1.5f, -0.0f, INFINITY, NAN, -3.0f};
    auto out = graph->run({{"x", floats({5}, values)}});
    const Tensor& y = out.at("y");
    ASSERT_EQ(y.shape(), (std::vector<std::int64_t>{5}));
    // Compared with memcmp because NaN never equals itself and -0 equals +0, while the bits must
    // match exactly.
    EXPECT_EQ(std::memcmp(y.data<float>(), values.data(), sizeof(float) * values.size()), 0);
    EXPECT_EQ(floatValues(out.at("twice"))[0], 3.0f);
    // The [1,1] one raises the rank, so its product keeps the broadcast shape rather than x's.
    EXPECT_EQ(out.at("row").shape(), (std::vector<std::int64_t>{1, 5}));
}

TEST(GraphRun, convertsFloat16AndInt32AtTheBoundary) {
    OnnxBuilder builder;
    builder.input("h", ElementType::Float16, {3}).input("i", ElementType::Int32, {3});
    builder.output("sum", ElementType::Float16, {3}).output("twice", ElementType::Int32, {3});
    builder.node("Add", {"h", "h"}, {"sum"}).node("Add", {"i", "i"}, {"twice"});
    auto graph = loadGraph(builder);
    Tensor h(ElementType::Float16, {3});
    // Each value is rounded to half precision before it is stored.
    for (int k = 0; k < 3; ++k) h.data<std::uint16_t>()[k] = floatToHalf(std::vector<float>{0.5f, 1000.1f, -3.25f}[k]);
    Tensor i(ElementType::Int32, {3});
    for (int k = 0; k < 3; ++k) i.data<std::int32_t>()[k] = std::vector<std::int32_t>{1, -7, 1 << 30}[k];
    auto result = graph->run({{"h", h}, {"i", i}});
    ASSERT_EQ(result.at("sum").type(), ElementType::Float16);
    // 0.5 + 0.5 = 1 exactly in half precision.
    EXPECT_EQ(halfToFloat(result.at("sum").data<std::uint16_t>()[0]), 1.0f);
    EXPECT_EQ(halfToFloat(result.at("sum").data<std::uint16_t>()[1]), 2000.0f);  // 1000.1 is 1000 in half precision
    // -3.25 + -3.25 = -6.5, which half precision represents exactly.
    EXPECT_EQ(halfToFloat(result.at("sum").data<std::uint16_t>()[2]), -6.5f);
    ASSERT_EQ(result.at("twice").type(), ElementType::Int32);
    // -7 + -7 = -14.
    EXPECT_EQ(result.at("twice").data<std::int32_t>()[1], -14);
    EXPECT_EQ(result.at("twice").data<std::int32_t>()[2], std::numeric_limits<std::int32_t>::min());  // wraps like int32 arithmetic
}

// Transposes that swap the two innermost axes go through the vector registers in squares: every element lands in
// its place, bit for bit (integers whose bits are NaNs as floats too), across whole squares, ragged edges, several
// matrices and permutations whose axes merge into such a swap.
TEST(GraphRun, transposesOfWideTensorsMoveEveryElementUnchanged) {
    struct Case {
        std::vector<std::int64_t> shape, perm;
    };
    // Each case stresses a different layout. 16x16 holds only whole squares and 64x300 has ragged
    // edges. [3,2,40,17] is six matrices after its two leading axes merge. [5,6,33,2] with perm
    // {0,2,3,1} merges axes 2 and 3 into 66 and swaps that with axis 1.
    const std::vector<Case> cases = {
        {{16, 16}, {1, 0}}, {{64, 300}, {1, 0}}, {{2, 37, 53}, {0, 2, 1}}, {{3, 2, 40, 17}, {0, 1, 3, 2}}, {{5, 6, 33, 2}, {0, 2, 3, 1}},
    };
    // Only the 4-byte bit patterns are compared, so Int32 checks the same moves with no float
    // meaning.
    for (ElementType type : {ElementType::Float32, ElementType::Int32}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.shape.size()) + "-D case with " + std::to_string(c.shape.back()) + " innermost");
            OnnxBuilder builder;
            builder.input("x", type, std::vector<testsupport::OnnxDim>(c.shape.begin(), c.shape.end())).output("y", type);
            builder.node("Transpose", {"x"}, {"y"}, {OnnxAttribute::ints("perm", c.perm)});
            auto graph = loadGraph(builder);
            Tensor x(type, c.shape);
            std::int64_t count = x.elementCount();
            // Distinct bit patterns; as floats, every seventh is a signalling NaN with its own payload.
            for (std::int64_t i = 0; i < count; ++i) {
                // 0x7F800001 + i has every exponent bit set and a nonzero mantissa, so it is a NaN
                // whose payload varies with i. The other elements take their bits from i times a
                // constant, truncated to 32 bits.
                std::uint32_t bits = i % 7 == 0 ? 0x7F800001u + static_cast<std::uint32_t>(i) : static_cast<std::uint32_t>(i * 2654435761u);
                // memcpy stores the bits as they are, with no float value passing through a load
                // or store.
                std::memcpy(static_cast<char*>(x.rawData()) + 4 * i, &bits, 4);
            }
            auto out = graph->run({{"x", x}});
            const Tensor& y = out.at("y");
            std::size_t rank = c.shape.size();
            std::vector<std::int64_t> outShape(rank), inStrides(rank, 1);
            // Output axis d takes the length of input axis perm[d].
            for (std::size_t d = 0; d < rank; ++d) outShape[d] = c.shape[static_cast<std::size_t>(c.perm[d])];
            ASSERT_EQ(y.shape(), outShape);
            // These are row-major input strides: the last is 1 and each other is the product of
            // the later dimensions. For {2,37,53} that gives {1961, 53, 1}.
            for (std::size_t d = rank - 1; d-- > 0;) inStrides[d] = inStrides[d + 1] * c.shape[d + 1];
            std::vector<std::int64_t> index(rank, 0);
            std::int64_t mismatches = 0;
            for (std::int64_t o = 0; o < count; ++o) {
                std::int64_t source = 0;
                // Output axis d walks input axis perm[d], so each output index contributes its
                // step along that input stride.
                for (std::size_t d = 0; d < rank; ++d) source += index[d] * inStrides[static_cast<std::size_t>(c.perm[d])];
                if (std::memcmp(static_cast<const char*>(y.rawData()) + 4 * o, static_cast<const char*>(x.rawData()) + 4 * source, 4) != 0) ++mismatches;
                // Advances the output index like an odometer, last axis fastest, so index stays in
                // step with the flat position o.
                for (std::size_t d = rank; d-- > 0;)
                    if (++index[d] < outShape[d]) break;
                    else index[d] = 0;
            }
            // Mismatches are counted rather than asserted one by one, so a wrong transpose reports
            // once instead of per element.
            EXPECT_EQ(mismatches, 0);
        }
    }
}

TEST(GraphLoad, readsExternalWeightsAndRefusesPathsOutsideTheModelFolder) {
    testsupport::TemporaryFolder folder;
    OnnxBuilder builder;
    builder.input("x", ElementType::Float32, {1, 3}).output("y", ElementType::Float32, {1, 2});
    builder.constant("w", ElementType::Float32, {3, 2}, {1, 2, 3, 4, 5, 6});
    builder.node("MatMul", {"x", "w"}, {"y"});
    builder.externalWeights(0);
    builder.write(folder / "model" / "model.onnx", folder / "model", "weights/weight.bin");
    // The 3x2 weight was written to a file below the model's folder, at the relative path given to
    // write.
    ASSERT_TRUE(std::filesystem::exists(folder / "model" / "weights" / "weight.bin"));
    auto graph = loadOnnx(folder / "model" / "model.onnx");
    // With x all ones, y is the column sums of w: 1+3+5 = 9 and 2+4+6 = 12.
    EXPECT_EQ(floatValues(graph->run({{"x", floats({1, 3}, {1, 1, 1})}}).at("y")), (std::vector<float>{9, 12}));

    // A truncated weight file is a load error, not a read past its end.
    std::filesystem::resize_file(folder / "model" / "weights" / "weight.bin", 20);
    expectError([&] { loadOnnx(folder / "model" / "model.onnx"); }, RuntimeError::Kind::invalidModel, {"too short"});

    // A relative path that climbs out of the model's folder must be refused even if such a file
    // exists.
    builder.write(folder / "model" / "escape.onnx", folder / "model", "../outside.bin");
    expectError([&] { loadOnnx(folder / "model" / "escape.onnx"); }, RuntimeError::Kind::invalidModel, {"outside the model's folder"});
    // A missing model file is an invalidModel error naming the file.
    expectError([&] { loadOnnx(folder / "missing.onnx"); }, RuntimeError::Kind::invalidModel, {"missing.onnx"});

    // The offset and length are decimal numbers written whole: one with anything before or after its digits is an
    // error, not the number its leading digits make.
    struct Entry {
        const char* key;
        const char* text;
        bool accepted;
    };
    // Only plain digits are accepted, leading zeros included. A sign, surrounding spaces, hex, an
    // empty string, a decimal point or an exponent is rejected. 18446744073709551616 is one more
    // than the largest 64-bit unsigned value. A length of 24 bytes is six floats.
    const Entry entries[] = {
        {"offset", "0", true},  {"offset", "000", true}, {"offset", "0abc", false}, {"offset", " 0", false}, {"offset", "0 ", false},
        {"offset", "+0", false}, {"offset", "-0", false}, {"offset", "0x0", false}, {"offset", "", false},   {"offset", "-1", false},
        {"offset", "18446744073709551616", false},        {"length", "24", true},    {"length", "24abc", false}, {"length", "24.0", false},
        {"length", " 24", false}, {"length", "+24", false}, {"length", "2.4e1", false}, {"length", "", false},
    };
    // The earlier writes are removed so each entry starts from an empty model folder.
    std::filesystem::remove_all(folder / "model");
    for (const Entry& entry : entries) {
        SCOPED_TRACE(std::string(entry.key) + " '" + entry.text + "'");
        // Each entry edits a copy, so one entry's text never carries into the next.
        OnnxBuilder written = builder;
        written.externalEntryText("w", entry.key, entry.text).write(folder / "model" / "model.onnx", folder / "model", "weight.bin");
        if (entry.accepted) {
            auto y = loadOnnx(folder / "model" / "model.onnx")->run({{"x", floats({1, 3}, {1, 1, 1})}}).at("y");
            EXPECT_EQ(floatValues(y), (std::vector<float>{9, 12}));
        } else {
            expectError([&] { loadOnnx(folder / "model" / "model.onnx"); }, RuntimeError::Kind::invalidModel,
                        {"tensor 'w' has an invalid external data " + std::string(entry.key) + " '" + entry.text + "'"});
        }
    }
}

// Straightforward LSTM step (gate order i, o, f, c) for checking the kernel.
struct ReferenceLstm {
    int input, hidden;
    // b holds the input bias then the recurrent bias, 4H each; step adds them pairwise.
    std::vector<float> w, r, b;  // [4H, I], [4H, H], [8H]

    // Advances one item by one time step, updating h and c in place; x points at that item's
    // `input` values.
    void step(const float* x, std::vector<float>& h, std::vector<float>& c) const {
        auto sigmoid = [](float v) { return 1.0f / (1.0f + std::exp(-v)); };
        std::vector<float> gates(4 * hidden);
        // Gate rows are i in [0, H), o in [H, 2H), f in [2H, 3H) and the candidate in [3H, 4H),
        // matching the kernel's weight layout.
        for (int g = 0; g < 4 * hidden; ++g) {
            float sum = b[g] + b[4 * hidden + g];
            for (int k = 0; k < input; ++k) sum += w[g * input + k] * x[k];
            for (int k = 0; k < hidden; ++k) sum += r[g * hidden + k] * h[k];
            gates[g] = sum;
        }
        for (int j = 0; j < hidden; ++j) {
            float i = sigmoid(gates[j]), o = sigmoid(gates[hidden + j]), f = sigmoid(gates[2 * hidden + j]);
            float candidate = std::tanh(gates[3 * hidden + j]);
            // The new cell mixes the old cell, through the forget gate, with the candidate,
            // through the input gate.
            c[j] = f * c[j] + i * candidate;
            // h must be computed after c, since it reads the updated cell.
            h[j] = o * std::tanh(c[j]);
        }
    }
};

TEST(GraphRun, lstmStartsFromTheGivenStates) {
    const int sequence = 3, batch = 2, input = 2, hidden = 3;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-0.8f, 0.8f);
    auto fill = [&](std::size_t n) {
        std::vector<float> v(n);
        for (auto& e : v) e = value(random);
        return v;
    };
    ReferenceLstm reference{input, hidden, fill(4 * hidden * input), fill(4 * hidden * hidden), fill(8 * hidden)};
    // x is laid out [sequence, batch, input], sequence first as the LSTM expects.
    auto x = fill(sequence * batch * input), h0 = fill(batch * hidden), c0 = fill(batch * hidden);

    auto doubles = [](const std::vector<float>& v) { return std::vector<double>(v.begin(), v.end()); };
    OnnxBuilder builder;
    builder.input("x", ElementType::Float32, {sequence, batch, input});
    builder.input("h0", ElementType::Float32, {1, batch, hidden}).input("c0", ElementType::Float32, {1, batch, hidden});
    builder.output("y", ElementType::Float32, {sequence, 1, batch, hidden});
    builder.output("h", ElementType::Float32, {1, batch, hidden}).output("c", ElementType::Float32, {1, batch, hidden});
    builder.constant("w", ElementType::Float32, {1, 4 * hidden, input}, doubles(reference.w));
    builder.constant("r", ElementType::Float32, {1, 4 * hidden, hidden}, doubles(reference.r));
    builder.constant("b", ElementType::Float32, {1, 8 * hidden}, doubles(reference.b));
    // The empty name skips the optional sequence-lengths input, so h0 and c0 sit at positions 5
    // and 6.
    builder.node("LSTM", {"x", "w", "r", "b", "", "h0", "c0"}, {"y", "h", "c"}, {OnnxAttribute("hidden_size", hidden)});
    auto result = loadGraph(builder)->run({{"x", floats({sequence, batch, input}, x)},
                                           {"h0", floats({1, batch, hidden}, h0)},
                                           {"c0", floats({1, batch, hidden}, c0)}});

    // Items in a batch do not interact, so the reference runs each item on its own starting from
    // its slice of h0 and c0.
    for (int item = 0; item < batch; ++item) {
        std::vector<float> h(h0.begin() + item * hidden, h0.begin() + (item + 1) * hidden);
        std::vector<float> c(c0.begin() + item * hidden, c0.begin() + (item + 1) * hidden);
        for (int t = 0; t < sequence; ++t) {
            reference.step(&x[(t * batch + item) * input], h, c);
            for (int j = 0; j < hidden; ++j)
                EXPECT_NEAR(result.at("y").data<float>()[(t * batch + item) * hidden + j], h[j], 1e-5) << "t " << t << " item " << item;
        }
        for (int j = 0; j < hidden; ++j) {
            EXPECT_NEAR(result.at("h").data<float>()[item * hidden + j], h[j], 1e-5);
            EXPECT_NEAR(result.at("c").data<float>()[item * hidden + j], c[j], 1e-5);
        }
    }
}

// One step of one item (a decoder's per-token call) takes its own road through the weights; sizes off
// the kernel's blocks of rows and columns, a depth of 1, and products large enough to be shared out.
TEST(GraphRun, lstmSingleStepMatchesTheReference) {
    struct Case {
        int input, hidden;
    };
    std::mt19937 random(13);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    auto fill = [&](std::size_t n) {
        std::vector<float> v(n);
        for (auto& e : v) e = value(random);
        return v;
    };
    auto doubles = [](const std::vector<float>& v) { return std::vector<double>(v.begin(), v.end()); };
    // {1, 3} gives a depth of 1, {21, 37} and {16, 8} are sizes off the kernel's blocks, and {130,
    // 130} gives products large enough to be shared out.
    for (Case c : {Case{1, 3}, Case{21, 37}, Case{16, 8}, Case{130, 130}}) {
        SCOPED_TRACE("input " + std::to_string(c.input) + ", hidden " + std::to_string(c.hidden));
        const int input = c.input, hidden = c.hidden;
        ReferenceLstm reference{input, hidden, fill(4 * hidden * input), fill(4 * hidden * hidden), fill(8 * hidden)};
        auto x = fill(input), h = fill(hidden), cell = fill(hidden);
        OnnxBuilder builder;
        builder.input("x", ElementType::Float32, {1, 1, input});
        builder.input("h0", ElementType::Float32, {1, 1, hidden}).input("c0", ElementType::Float32, {1, 1, hidden});
        builder.output("h", ElementType::Float32, {1, 1, hidden}).output("c", ElementType::Float32, {1, 1, hidden});
        builder.constant("w", ElementType::Float32, {1, 4 * hidden, input}, doubles(reference.w));
        builder.constant("r", ElementType::Float32, {1, 4 * hidden, hidden}, doubles(reference.r));
        builder.constant("b", ElementType::Float32, {1, 8 * hidden}, doubles(reference.b));
        // Only the final states are requested; the sequence output is left unnamed.
        builder.node("LSTM", {"x", "w", "r", "b", "", "h0", "c0"}, {"", "h", "c"}, {OnnxAttribute("hidden_size", hidden)});
        auto result = loadGraph(builder)->run({{"x", floats({1, 1, input}, x)}, {"h0", floats({1, 1, hidden}, h)}, {"c0", floats({1, 1, hidden}, cell)}});
        // This runs after the graph, because step overwrites h and cell, which were copied into
        // the inputs above.
        reference.step(x.data(), h, cell);
        for (int j = 0; j < hidden; ++j) {
            ASSERT_NEAR(result.at("h").data<float>()[j], h[j], 1e-5) << "unit " << j;
            ASSERT_NEAR(result.at("c").data<float>()[j], cell[j], 1e-5) << "unit " << j;
        }
    }
}

// An embedding table feeding an LSTM is multiplied by W once at load; the results must not change.
TEST(GraphRun, embeddingFoldedIntoLstmKeepsResults) {
    const std::int64_t vocabulary = 5, width = 3, hidden = 2;
    std::mt19937 random(11);
    std::uniform_real_distribution<double> value(-1, 1);
    auto fill = [&](std::size_t n) {
        std::vector<double> v(n);
        for (auto& e : v) e = value(random);
        return v;
    };
    auto table = fill(vocabulary * width);
    auto w = fill(4 * hidden * width), r = fill(4 * hidden * hidden), b = fill(8 * hidden);
    for (std::int64_t steps : {1, 3}) {
        // A constant table allows the load to fold the embedding into the LSTM's weights, while a
        // table given as an input cannot be folded; the two graphs are otherwise the same.
        auto build = [&](bool tableIsConstant) {
            OnnxBuilder builder;
            builder.input("token", ElementType::Int64, {1, steps});
            if (tableIsConstant) builder.constant("table", ElementType::Float32, {vocabulary, width}, table);
            else builder.input("table", ElementType::Float32, {vocabulary, width});
            builder.output("h", ElementType::Float32, {1, 1, hidden});
            builder.constant("w", ElementType::Float32, {1, 4 * hidden, width}, w).constant("r", ElementType::Float32, {1, 4 * hidden, hidden}, r);
            builder.constant("b", ElementType::Float32, {1, 8 * hidden}, b);
            // Gather yields [1, steps, width]. The transpose makes it [steps, 1, width], sequence
            // first, for the LSTM.
            builder.node("Gather", {"table", "token"}, {"embedded"}).node("Transpose", {"embedded"}, {"x"}, {OnnxAttribute::ints("perm", {1, 0, 2})});
            builder.node("LSTM", {"x", "w", "r", "b"}, {"", "h"}, {OnnxAttribute("hidden_size", hidden)});
            return loadGraph(builder);
        };
        Tensor tokens(ElementType::Int64, {1, steps});
        // The tokens are (3t + 4) mod 5, so three steps read rows 4, 2 and 0.
        for (std::int64_t t = 0; t < steps; ++t) tokens.data<std::int64_t>()[t] = (3 * t + 4) % vocabulary;
        std::vector<float> tableValues(table.begin(), table.end());
        auto folded = build(true)->run({{"token", tokens}}).at("h");
        auto plain = build(false)->run({{"token", tokens}, {"table", floats({vocabulary, width}, tableValues)}}).at("h");
        // The folded graph is checked against the unfolded one, not against a separate reference.
        for (std::int64_t j = 0; j < hidden; ++j) EXPECT_NEAR(folded.data<float>()[j], plain.data<float>()[j], 1e-6) << steps << " steps";
        // A token equal to the vocabulary size is one past the last row and must still be an error
        // once the table is folded away.
        expectError([&] { build(true)->run({{"token", int64s({1, steps}, std::vector<std::int64_t>(steps, vocabulary))}}); },
                    RuntimeError::Kind::executionFailed, {"out of range"});
    }
}

// The operators of the model once rewritten for speed, by count ("<domain>.<type>" outside the default set).
std::map<std::string, std::size_t> nodesAfterRewrites(const OnnxBuilder& builder) {
    auto model = readOnnxModel(builder.serialize(), {});
    // The reader's model goes through the two passes in this order, and the nodes left afterwards
    // are tallied.
    canonicalizeConstants(model);
    rewriteForSpeed(model);
    std::map<std::string, std::size_t> counts;
    // Nodes in the default domain count under their bare type, and others under "<domain>.<type>".
    for (auto& node : model.nodes) ++counts[node.domain.empty() ? node.opType : node.domain + "." + node.opType];
    return counts;
}

// The snake activation x + 1/alpha * sin(alpha * x)^2, exported as five element-wise steps, runs as one kernel
// where the steps are its own; the results, and their shape, are the steps' either way (an exponent of a higher
// rank than x and alpha broadcasts the result to that rank: nothing folds).
TEST(GraphRun, snakeActivationFoldsIntoOneStepAndKeepsResults) {
    struct Case {
        const char* name;
        bool swapped = false;            // Mul(x, alpha), Mul(square, reciprocal), Add(scaled, x), exponent an initializer
        float exponent = 2.0f;
        bool sineIsAnOutput = false;     // the sine is read beside the square: nothing folds
        bool fuses = true;
        std::size_t exponentRank = 0;    // above 0: the exponent an initializer of this rank
    };
    const std::vector<Case> cases = {
        {"as exported"},
        {"operands the other way round", true},
        {"a cube is no snake", false, 3.0f, false, false},
        {"the sine is also an output", false, 2.0f, true, false},
        {"an exponent of x's rank", false, 2.0f, false, true, 3},
        {"an exponent of rank 4", false, 2.0f, false, false, 4},
    };
    const std::int64_t channels = 3, length = 300;  // a full block of 256 and a tail per channel
    const std::vector<double> alpha{0.5, 1.0, 2.3};
    std::mt19937 random(5);
    std::normal_distribution<float> value(0.0f, 3.0f);
    std::vector<float> x(static_cast<std::size_t>(2 * channels * length));
    for (auto& v : x) v = value(random);
    x[400] = 20000.0f;  // past the fast sine's range: that block takes the library's
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnnxBuilder builder;
        builder.input("x", ElementType::Float32, {2, channels, length});
        builder.constant("alpha", ElementType::Float32, {1, channels, 1}, alpha);
        // The exponent is an initializer for the swapped and ranked cases, and otherwise a
        // Constant node with value_float. With rank 0 the initializer is a scalar.
        if (c.swapped || c.exponentRank > 0)
            builder.constant("exponent", ElementType::Float32, std::vector<std::int64_t>(c.exponentRank, 1), {c.exponent});
        else builder.node("Constant", {}, {"exponent"}, {OnnxAttribute("value_float", c.exponent)});
        builder.node("Mul", c.swapped ? std::vector<std::string>{"x", "alpha"} : std::vector<std::string>{"alpha", "x"}, {"product"});
        builder.node("Sin", {"product"}, {"sine"}).node("Pow", {"sine", "exponent"}, {"square"}).node("Reciprocal", {"alpha"}, {"inverse"});
        builder.node("Mul", c.swapped ? std::vector<std::string>{"square", "inverse"} : std::vector<std::string>{"inverse", "square"}, {"scaled"});
        builder.node("Add", c.swapped ? std::vector<std::string>{"scaled", "x"} : std::vector<std::string>{"x", "scaled"}, {"y"});
        builder.output("y", ElementType::Float32, {2, channels, length});
        if (c.sineIsAnOutput) builder.output("sine", ElementType::Float32, {2, channels, length});

        auto nodes = nodesAfterRewrites(builder);
        // A fused graph has exactly one snake node and no Sin left; an unfused one keeps its Sin.
        EXPECT_EQ(nodes[std::string(fusedDomain) + "." + snakeOperator], c.fuses ? 1u : 0u);
        EXPECT_EQ(nodes["Sin"], c.fuses ? 0u : 1u);

        auto y = loadGraph(builder)->run({{"x", floats({2, channels, length}, x)}}).at("y");
        // The output rank is the larger of 3 and the exponent's rank, so rank 4 adds one leading
        // axis of 1.
        std::vector<std::int64_t> shape(std::max<std::size_t>(c.exponentRank, 3) - 3, 1);
        shape.insert(shape.end(), {2, channels, length});
        ASSERT_EQ(y.shape(), shape);
        for (std::size_t i = 0; i < x.size(); ++i) {
            // The channel of element i is (i / length) mod channels. For i = 400 that is 400 / 300
            // = 1, so alpha 1.0.
            double a = alpha[(i / static_cast<std::size_t>(length)) % static_cast<std::size_t>(channels)];
            // The product is rounded to float, as the Mul step leaves it, before the sine is taken
            // in double.
            double s = std::sin(static_cast<double>(static_cast<float>(a) * x[i]));
            // Uses the case's exponent, so the cube case is checked against x + sin^3 / alpha.
            double expected = x[i] + std::pow(s, c.exponent) / a;
            ASSERT_NEAR(y.data<float>()[i], expected, 1e-5 + 2e-7 * std::fabs(expected)) << "element " << i;
        }
    }
}

// The exact GELU as exported before the Gelu operator, five element-wise steps, becomes one step; behind a linear
// layer's bias it is folded into the product with the bias. Forms that are not the exact GELU stay as they are, and
// so do constants of a higher rank than x, which broadcast the result to their rank.
TEST(GraphRun, geluStepsFoldAndKeepResults) {
    struct Case {
        const char* name;
        bool behindProduct = true;
        bool halvedFirst = false;   // Mul(0.5, x) times (1 + erf), Mul by 1/sqrt 2, operands the other way round
        float divisor = 1.41421356f;
        bool erfIsAnOutput = false; // the erf is read beside the sum: nothing folds
        const char* remains;         // the step that computes the activation after the rewrites
        std::size_t constantRank = 0; // of the one-element constants 1, 1/2 and 1/sqrt 2
    };
    const std::vector<Case> cases = {
        {"behind a product, as exported", true, false, 1.41421356f, false, "MatMul"},
        {"behind a product, halved first", true, true, 1.41421356f, false, "MatMul"},
        {"on its own", false, false, 1.41421356f, false, "Gelu"},
        {"on its own, halved first", false, true, 1.41421356f, false, "Gelu"},
        {"the erf is also an output", true, false, 1.41421356f, true, "Erf"},
        {"another divisor is no GELU", false, false, 2.0f, false, "Erf"},
        {"constants of x's rank", false, false, 1.41421356f, false, "Gelu", 2},
        {"constants of x's rank, halved first", false, true, 1.41421356f, false, "Gelu", 2},
        {"constants of rank 3", false, false, 1.41421356f, false, "Erf", 3},
        {"behind a product, halved first, constants of rank 3", true, true, 1.41421356f, false, "Erf", 3},
    };
    const std::int64_t rows = 9, k = 20, n = 50;  // a full panel and a partial one
    std::mt19937 random(21);
    std::normal_distribution<float> value(0.0f, 1.0f);
    std::vector<double> w(static_cast<std::size_t>(k * n)), bias(static_cast<std::size_t>(n));
    for (auto& v : w) v = value(random);
    for (auto& v : bias) v = value(random);
    std::vector<float> x(static_cast<std::size_t>(rows * k));
    for (auto& v : x) v = 2.0f * value(random);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Output columns are n when the activation follows the product, else x's own k columns.
        const std::int64_t width = c.behindProduct ? n : k;
        OnnxBuilder builder;
        builder.input("x", ElementType::Float32, {rows, k});
        std::string sum = "x";
        if (c.behindProduct) {
            builder.constant("w", ElementType::Float32, {k, n}, w).constant("bias", ElementType::Float32, {n}, bias);
            // The bias is the first operand of the Add, so the fold must accept it on either side.
            builder.node("MatMul", {"x", "w"}, {"product"}).node("Add", {"bias", "product"}, {"sum"});
            sum = "sum";
        }
        // A vector of constantRank ones; rank 0 leaves it empty, which makes the constants
        // scalars.
        const std::vector<std::int64_t> scalar(c.constantRank, 1);
        builder.constant("half", ElementType::Float32, scalar, {0.5}).constant("one", ElementType::Float32, scalar, {1.0});
        if (c.halvedFirst) {
            // This form multiplies by 1/divisor instead of dividing, and halves x before the last
            // product.
            builder.constant("scale", ElementType::Float32, scalar, {1.0 / c.divisor});
            builder.node("Mul", {"scale", sum}, {"scaled"}).node("Erf", {"scaled"}, {"erf"}).node("Add", {"one", "erf"}, {"plus"});
            builder.node("Mul", {"half", sum}, {"halved"}).node("Mul", {"plus", "halved"}, {"y"});
        } else {
            builder.node("Constant", {}, {"divisor"}, {OnnxAttribute("value_float", c.divisor)});
            // This is the other form: divide, erf, add one, then multiply by x and by one half.
            builder.node("Div", {sum, "divisor"}, {"scaled"}).node("Erf", {"scaled"}, {"erf"}).node("Add", {"erf", "one"}, {"plus"});
            builder.node("Mul", {sum, "plus"}, {"gated"}).node("Mul", {"gated", "half"}, {"y"});
        }
        builder.output("y", ElementType::Float32, {rows, width});
        if (c.erfIsAnOutput) builder.output("erf", ElementType::Float32, {rows, width});

        auto nodes = nodesAfterRewrites(builder);
        // The step holding the activation is the MatMul when folded into the product, Gelu when
        // folded alone, and Erf when nothing folds.
        EXPECT_EQ(nodes[c.remains], 1u);
        EXPECT_EQ(nodes["Gelu"], std::string(c.remains) == "Gelu" ? 1u : 0u);
        EXPECT_EQ(nodes["Erf"], std::string(c.remains) == "Erf" ? 1u : 0u);

        auto y = loadGraph(builder)->run({{"x", floats({rows, k}, x)}}).at("y");
        // The output rank is the larger of 2 and the constants' rank, so rank 3 constants add a
        // leading axis of 1.
        std::vector<std::int64_t> shape(std::max<std::size_t>(c.constantRank, 2) - 2, 1);
        shape.insert(shape.end(), {rows, width});
        ASSERT_EQ(y.shape(), shape);
        for (std::int64_t r = 0; r < rows; ++r)
            for (std::int64_t j = 0; j < width; ++j) {
                // v is the activation's input: x itself, or the bias plus row r of x times column
                // j of w.
                double v = c.behindProduct ? 0.0 : x[static_cast<std::size_t>(r * k + j)];
                if (c.behindProduct) {
                    v = bias[static_cast<std::size_t>(j)];
                    for (std::int64_t i = 0; i < k; ++i) v += double(x[static_cast<std::size_t>(r * k + i)]) * w[static_cast<std::size_t>(i * n + j)];
                }
                double expected = 0.5 * v * (1.0 + std::erf(v / c.divisor));
                // The tolerance grows with the result for large values and stays at 2e-5 below
                // magnitude 1.
                ASSERT_NEAR(y.data<float>()[r * width + j], expected, 2e-5 * std::max(1.0, std::fabs(expected))) << r << ", " << j;
            }
    }
}

// Behind a convolution the activation's input has at least three axes, so constants of rank one or three still
// leave its shape as it is and the steps fold; a constant of rank four would lift a 1-D signal and does not.
TEST(GraphRun, geluStepsBehindAConvolutionFoldWithConstantsUpToItsRank) {
    for (const std::size_t rank : {std::size_t{1}, std::size_t{3}, std::size_t{4}}) {
        SCOPED_TRACE(rank);
        OnnxBuilder builder;
        builder.input("x", ElementType::Float32, {1, 2, 8});
        // This is a 1x1 kernel with 3 output channels. The rows {1,0}, {0,1} and {1,1} copy each
        // input channel and add both.
        builder.constant("w", ElementType::Float32, {3, 2, 1}, {1, 0, 0, 1, 1, 1});
        builder.node("Conv", {"x", "w"}, {"c"});
        const std::vector<std::int64_t> scalar(rank, 1);
        builder.constant("half", ElementType::Float32, scalar, {0.5}).constant("one", ElementType::Float32, scalar, {1.0});
        builder.constant("divisor", ElementType::Float32, scalar, {1.41421356});
        builder.node("Div", {"c", "divisor"}, {"scaled"}).node("Erf", {"scaled"}, {"erf"}).node("Add", {"erf", "one"}, {"plus"});
        builder.node("Mul", {"c", "plus"}, {"gated"}).node("Mul", {"gated", "half"}, {"y"});
        builder.output("y", ElementType::Float32, {1, 3, 8});
        auto nodes = nodesAfterRewrites(builder);
        // Constants of rank up to 3 leave the Conv output's [1,3,8] shape alone, so only those
        // fold.
        EXPECT_EQ(nodes["Gelu"], rank <= 3 ? 1u : 0u);
        const auto y = loadGraph(builder)->run({{"x", floats({1, 2, 8}, std::vector<float>(16, 1.0f))}}).at("y");
        // A rank 4 constant broadcasts the result up to rank 4, adding one leading axis.
        const std::vector<std::int64_t> shape = rank <= 3 ? std::vector<std::int64_t>{1, 3, 8} : std::vector<std::int64_t>{1, 1, 3, 8};
        EXPECT_EQ(y.shape(), shape);
    }
}

// Attention's padding mask, expanded to the scores' shape and added to the scaled scores before the softmax,
// is added row by row inside the softmax instead; the results, their shape too, are the unfused steps'. A scale of a
// higher rank than the scores and the expanded mask broadcasts the sum to that rank: it is not folded in.
TEST(GraphRun, expandedMaskFoldsIntoTheSoftmaxAndKeepsResults) {
    struct Case {
        const char* name;
        bool swapped = false;          // Add(masked, scores), Mul(c, mask), and the scores unscaled
        std::int64_t axis = -1;
        bool sumIsAnOutput = false;    // the sum is read beside the softmax: nothing folds
        bool fuses = true;
        std::size_t scoresScaleRank = 0, maskScaleRank = 0;  // of the one-element scales
    };
    const std::vector<Case> cases = {
        {"as exported"},
        {"operands the other way round, scores unscaled", true},
        {"softmax over another axis", false, 1, false, false},
        {"the sum is also an output", false, -1, true, false},
        {"scales of the scores' rank", false, -1, false, true, 3, 3},
        {"a scores scale of rank 5: it stays a step of its own", false, -1, false, true, 5, 0},
        {"a mask scale of rank 5: nothing folds", false, -1, false, false, 0, 5},
    };
    const std::int64_t heads = 3, frames = 37;  // rows longer than a vector, with a tail
    const float scoresScale = 0.125f, maskScale = 2.0f;
    std::mt19937 random(8);
    std::normal_distribution<float> value(0.0f, 4.0f);
    std::vector<float> scores(static_cast<std::size_t>(heads * frames * frames));
    for (auto& v : scores) v = value(random);
    std::vector<float> mask(static_cast<std::size_t>(frames), 0.0f);
    // Columns 30 to 36 are masked, odd ones with -inf and even ones with -10000. mask[3] = 0.75 is
    // a nonzero entry away from the end.
    for (std::int64_t j = 30; j < frames; ++j) mask[j] = j % 2 ? -std::numeric_limits<float>::infinity() : -10000.0f;
    mask[3] = 0.75f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnnxBuilder builder;
        builder.input("scores", ElementType::Float32, {heads, frames, frames}).input("mask", ElementType::Float32, {1, 1, frames});
        // Expanding [1,1,frames] against {heads, frames, 1} broadcasts the mask to [heads, frames,
        // frames].
        builder.constant("shape", ElementType::Int64, {3}, {static_cast<double>(heads), static_cast<double>(frames), 1.0});
        // Rank 0 gives a Constant node with value_float; otherwise an initializer whose shape is
        // all ones of that rank.
        auto scaleConstant = [&](const char* name, float value, std::size_t rank) {
            if (rank == 0) builder.node("Constant", {}, {name}, {OnnxAttribute("value_float", value)});
            else builder.constant(name, ElementType::Float32, std::vector<std::int64_t>(rank, 1), {value});
        };
        scaleConstant("c1", scoresScale, c.scoresScaleRank);
        scaleConstant("c2", maskScale, c.maskScaleRank);
        builder.node("Expand", {"mask", "shape"}, {"expanded"});
        builder.node("Mul", c.swapped ? std::vector<std::string>{"c2", "expanded"} : std::vector<std::string>{"expanded", "c2"}, {"masked"});
        // The swapped case leaves the scores unscaled, so c1 is defined but never used there.
        if (!c.swapped) builder.node("Mul", {"scores", "c1"}, {"scaled"});
        std::string scaledScores = c.swapped ? "scores" : "scaled";
        builder.node("Add", c.swapped ? std::vector<std::string>{"masked", scaledScores} : std::vector<std::string>{scaledScores, "masked"}, {"sum"});
        builder.node("Softmax", {"sum"}, {"y"}, {OnnxAttribute("axis", c.axis)});
        builder.output("y", ElementType::Float32, {heads, frames, frames});
        if (c.sumIsAnOutput) builder.output("sum", ElementType::Float32, {heads, frames, frames});

        auto nodes = nodesAfterRewrites(builder);
        EXPECT_EQ(nodes[std::string(fusedDomain) + "." + maskedSoftmaxOperator], c.fuses ? 1u : 0u);
        EXPECT_EQ(nodes["Softmax"], c.fuses ? 0u : 1u);

        auto y = loadGraph(builder)->run({{"scores", floats({heads, frames, frames}, scores)}, {"mask", floats({1, 1, frames}, mask)}}).at("y");
        // The output rank is the largest of 3, the scores scale's rank (only when it is used) and
        // the mask scale's rank.
        std::vector<std::int64_t> shape(std::max({std::size_t{3}, c.swapped ? 0 : c.scoresScaleRank, c.maskScaleRank}) - 3, 1);
        shape.insert(shape.end(), {heads, frames, frames});
        ASSERT_EQ(y.shape(), shape);
        double scale = c.swapped ? 1.0 : scoresScale;
        auto sumAt = [&](std::int64_t h, std::int64_t i, std::int64_t j) {
            // Rounded as the steps round it: next to a mask of -20000 the scores keep few bits.
            auto term = static_cast<float>(scale * scores[static_cast<std::size_t>((h * frames + i) * frames + j)]);
            // The mask is doubled by maskScale, so -10000 becomes -20000 and -inf stays -inf.
            return static_cast<double>(term + maskScale * mask[static_cast<std::size_t>(j)]);
        };
        // Along the last axis, or along axis 1 (the rows i of one column j).
        for (std::int64_t h = 0; h < heads; ++h)
            for (std::int64_t line = 0; line < frames; ++line) {
                // Maps the softmax position k to (i, j): along the last axis it walks j on row
                // `line`, and along axis 1 it walks i in column `line`.
                auto at = [&](std::int64_t k) { return c.axis == -1 ? std::pair{line, k} : std::pair{k, line}; };
                // Along the last axis no row is fully masked, since columns below 30 are finite;
                // only odd masked columns along axis 1 are.
                double maximum = -std::numeric_limits<double>::infinity(), total = 0;
                for (std::int64_t k = 0; k < frames; ++k) maximum = std::max(maximum, sumAt(h, at(k).first, at(k).second));
                if (std::isinf(maximum)) continue;  // a fully masked column (softmax over axis 1)
                for (std::int64_t k = 0; k < frames; ++k) total += std::exp(sumAt(h, at(k).first, at(k).second) - maximum);
                for (std::int64_t k = 0; k < frames; ++k) {
                    auto [i, j] = at(k);
                    double expected = std::exp(sumAt(h, i, j) - maximum) / total;
                    ASSERT_NEAR(y.data<float>()[(h * frames + i) * frames + j], expected, 1e-6 + 1e-5 * expected) << h << " " << i << " " << j;
                }
            }
    }
}

// Attention, MatMul(Softmax(MatMul(Q, K) scaled), V), becomes one step that keeps each piece of scores in cache:
// the layout a speech encoder exports (queries, keys and values transposed out of frames-first tensors, the scale a
// computed scalar), a masked softmax, and batches that broadcast (which the step computes the unfused way), all
// with the unfused results; a softmax over another axis, scores read elsewhere, or a scale of a higher rank than the
// scores (which broadcasts the result to its rank) stay as they are.
TEST(GraphRun, attentionFoldsIntoOneStepAndKeepsResults) {
    struct Case {
        const char* name;
        bool masked = false;
        bool sharedValues = false;     // one set of values for every head: the batches broadcast
        std::int64_t axis = -1;
        bool scoresAreAnOutput = false;
        bool fuses = true;
        std::size_t scaleRank = 0;    // above 0: the scale an initializer of this rank
    };
    const std::vector<Case> cases = {
        {"as a speech encoder exports it"},
        {"with a padding mask", true},
        {"values shared by the heads", false, true},
        {"softmax over another axis", false, false, 2, false, false},
        {"the scores are also an output", false, false, -1, true, false},
        {"a scale of the scores' rank", false, false, -1, false, true, 4},
        {"a scale of rank 5", false, false, -1, false, false, 5},
    };
    const std::int64_t heads = 3, frames = 70, depth = 8;  // two pieces of rows, the second short
    std::mt19937 random(12);
    std::normal_distribution<float> value(0.0f, 1.0f);
    auto draw = [&](std::int64_t count) {
        std::vector<float> values(static_cast<std::size_t>(count));
        for (auto& v : values) v = value(random);
        return values;
    };
    // Frames first, as the projections leave them: [1, frames, heads, depth].
    std::vector<float> q = draw(frames * heads * depth), k = draw(frames * heads * depth), v = draw(frames * heads * depth);
    std::vector<float> mask(static_cast<std::size_t>(frames), 0.0f);
    for (std::int64_t j = 60; j < frames; ++j) mask[static_cast<std::size_t>(j)] = -std::numeric_limits<float>::infinity();
    // 1/sqrt(8), the same value the Pow steps below compute as 8 to the power -0.5.
    const float scale = 1.0f / std::sqrt(static_cast<float>(depth));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnnxBuilder builder;
        builder.input("q", ElementType::Float32, {1, frames, heads, depth}).input("k", ElementType::Float32, {1, frames, heads, depth});
        if (c.sharedValues) builder.input("v", ElementType::Float32, {1, 1, frames, depth});
        else builder.input("v", ElementType::Float32, {1, frames, heads, depth});
        // {0,2,1,3} turns [1, frames, heads, depth] into [1, heads, frames, depth].
        builder.node("Transpose", {"q"}, {"qt"}, {OnnxAttribute::ints("perm", {0, 2, 1, 3})});
        // {0,2,3,1} gives [1, heads, depth, frames], so the keys are already transposed for the
        // first MatMul.
        builder.node("Transpose", {"k"}, {"kt"}, {OnnxAttribute::ints("perm", {0, 2, 3, 1})});
        std::string values = "v";
        if (!c.sharedValues) {
            builder.node("Transpose", {"v"}, {"vt"}, {OnnxAttribute::ints("perm", {0, 2, 1, 3})});
            values = "vt";
        }
        // The scores are [1, heads, frames, frames].
        builder.node("MatMul", {"qt", "kt"}, {"scores"});
        if (c.scaleRank > 0) {
            builder.constant("scale", ElementType::Float32, std::vector<std::int64_t>(c.scaleRank, 1), {scale});
        } else {
            builder.node("Constant", {}, {"d"}, {OnnxAttribute("value_float", static_cast<float>(depth))});
            builder.node("Constant", {}, {"power"}, {OnnxAttribute("value_float", -0.5f)});
            builder.node("Pow", {"d", "power"}, {"scale"});
        }
        builder.node("Mul", {"scores", "scale"}, {"scaled"});
        std::string logits = "scaled";
        if (c.masked) {
            builder.input("mask", ElementType::Float32, {1, 1, 1, frames});
            // Expanding [1,1,1,frames] to {1, heads, frames, 1} gives the scores' full shape.
            builder.constant("shape", ElementType::Int64, {4}, {1.0, static_cast<double>(heads), static_cast<double>(frames), 1.0});
            builder.node("Constant", {}, {"one"}, {OnnxAttribute("value_float", 1.0f)});
            builder.node("Expand", {"mask", "shape"}, {"expanded"}).node("Mul", {"expanded", "one"}, {"masking"});
            builder.node("Add", {"scaled", "masking"}, {"sum"});
            logits = "sum";
        }
        builder.node("Softmax", {logits}, {"weights"}, {OnnxAttribute("axis", c.axis)});
        // With shared values, v is [1, 1, frames, depth] and broadcasts over the heads.
        builder.node("MatMul", {"weights", values}, {"y"});
        builder.output("y", ElementType::Float32, {1, heads, frames, depth});
        if (c.scoresAreAnOutput) builder.output("scores", ElementType::Float32, {1, heads, frames, frames});

        auto nodes = nodesAfterRewrites(builder);
        EXPECT_EQ(nodes[std::string(fusedDomain) + "." + attentionOperator], c.fuses ? 1u : 0u);
        // A fused graph leaves neither MatMul; an unfused one keeps both.
        EXPECT_EQ(nodes["MatMul"], c.fuses ? 0u : 2u);

        std::unordered_map<std::string, Tensor> inputs{{"q", floats({1, frames, heads, depth}, q)}, {"k", floats({1, frames, heads, depth}, k)}};
        // Shared values reuse the first frames * depth entries of v, read below as v[j * depth +
        // d].
        inputs.emplace("v", c.sharedValues ? floats({1, 1, frames, depth}, std::vector<float>(v.begin(), v.begin() + frames * depth))
                                           : floats({1, frames, heads, depth}, v));
        if (c.masked) inputs.emplace("mask", floats({1, 1, 1, frames}, mask));
        auto y = loadGraph(builder)->run(inputs).at("y");
        // The output rank is the larger of 4 and the scale's rank; rank 5 adds one leading axis of
        // 1.
        std::vector<std::int64_t> shape(std::max<std::size_t>(c.scaleRank, 4) - 3, 1);
        shape.insert(shape.end(), {heads, frames, depth});
        ASSERT_EQ(y.shape(), shape);
        // Reads the frames-first inputs at [frame, head, d], the layout before the transposes.
        auto at = [&](const std::vector<float>& t, std::int64_t frame, std::int64_t head, std::int64_t d) {
            return double(t[static_cast<std::size_t>((frame * heads + head) * depth + d)]);
        };
        for (std::int64_t h = 0; h < heads; ++h)
            for (std::int64_t i = 0; i < frames; ++i) {
                // The softmax along the last axis (over keys j), or along axis 2 (over queries, one column j at a time).
                std::vector<double> logit(static_cast<std::size_t>(frames * frames));
                for (std::int64_t a = 0; a < frames; ++a)
                    for (std::int64_t j = 0; j < frames; ++j) {
                        double dot = 0;
                        for (std::int64_t d = 0; d < depth; ++d) dot += at(q, a, h, d) * at(k, j, h, d);
                        logit[static_cast<std::size_t>(a * frames + j)] = dot * scale + (c.masked ? mask[static_cast<std::size_t>(j)] : 0.0f);
                    }
                std::vector<double> weight(static_cast<std::size_t>(frames));
                for (std::int64_t j = 0; j < frames; ++j) {
                    // For the last axis the maximum and total depend only on row i, so they repeat
                    // for every j; for axis 2 they belong to column j.
                    double maximum = -std::numeric_limits<double>::infinity(), total = 0;
                    for (std::int64_t t = 0; t < frames; ++t)
                        maximum = std::max(maximum, c.axis == -1 ? logit[static_cast<std::size_t>(i * frames + t)] : logit[static_cast<std::size_t>(t * frames + j)]);
                    for (std::int64_t t = 0; t < frames; ++t)
                        total += std::exp((c.axis == -1 ? logit[static_cast<std::size_t>(i * frames + t)] : logit[static_cast<std::size_t>(t * frames + j)]) - maximum);
                    // The weight for key j in row i is normalized along the chosen axis.
                    weight[static_cast<std::size_t>(j)] = std::exp(logit[static_cast<std::size_t>(i * frames + j)] - maximum) / total;
                }
                for (std::int64_t d = 0; d < depth; ++d) {
                    double expected = 0;
                    for (std::int64_t j = 0; j < frames; ++j)
                        expected += weight[static_cast<std::size_t>(j)] * (c.sharedValues ? double(v[static_cast<std::size_t>(j * depth + d)]) : at(v, j, h, d));
                    ASSERT_NEAR(y.data<float>()[(h * frames + i) * depth + d], expected, 2e-5) << h << " " << i << " " << d;
                }
            }
    }
}

TEST(GraphRun, concurrentRunsOnOneGraphGiveTheSerialResults) {
    // Large enough that the products and element-wise loops also split over the shared pool inside each run.
    const std::int64_t rows = 64, width = 256;
    std::mt19937 random(3);
    std::normal_distribution<double> value(0.0, 0.1);
    std::vector<double> w1(width * width), w2(width * width);
    for (auto& v : w1) v = value(random);
    for (auto& v : w2) v = value(random);
    OnnxBuilder builder;
    // The symbolic "rows" dimension accepts the 64-row inputs.
    builder.input("x", ElementType::Float32, {"rows", width}).output("y", ElementType::Float32, {"rows", width});
    builder.constant("w1", ElementType::Float32, {width, width}, w1).constant("w2", ElementType::Float32, {width, width}, w2);
    builder.node("MatMul", {"x", "w1"}, {"a"}).node("Tanh", {"a"}, {"b"}).node("MatMul", {"b", "w2"}, {"c"});
    builder.node("Softmax", {"c"}, {"y"}, {OnnxAttribute("axis", -1)});
    auto graph = loadGraph(builder);

    const int inputsCount = 6;
    std::vector<Tensor> inputs;
    std::vector<std::vector<float>> expected;
    for (int i = 0; i < inputsCount; ++i) {
        Tensor x(ElementType::Float32, {rows, width});
        for (std::int64_t k = 0; k < x.elementCount(); ++k) x.data<float>()[k] = static_cast<float>(value(random) * 10);
        // The expected outputs come from serial runs on the same graph, before any threads start.
        expected.push_back(floatValues(graph->run({{"x", x}}).at("y")));
        inputs.push_back(x);
    }
    // Atomic, since all eight threads may increment it at once.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // (t + round) mod 6 keeps different threads on different inputs at the same
                // moment.
                int i = (t + round) % inputsCount;
                // Compared exactly: a concurrent run must reproduce the serial values, not just
                // come close.
                if (floatValues(graph->run({{"x", inputs[i]}}).at("y")) != expected[i]) ++mismatches;
            }
        });
    // All threads are joined before the count is read.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
