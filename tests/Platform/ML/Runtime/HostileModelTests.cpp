// Models written to hurt: absurd attributes and shapes must give a clear error that names the node (never a
// hang, an overflow or an allocation of gigabytes), windows far larger than their input must cost only what
// overlaps it, and integer arithmetic must wrap as the operators define it. Mutated models of every kind
// must load and run, or fail, within a time limit.

#include "Platform/ML/Runtime/Graph.hpp"

#include "support/Mutations.hpp"
#include "GraphLoading.hpp"
#include "TensorValues.hpp"
#include "support/OnnxBuilder.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <limits>
#include <numeric>

namespace {

using namespace platform::ml::runtime;
using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;
using testsupport::floats;
using testsupport::int64s;
using testsupport::loadGraph;

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();
// 2^40 is 1099511627776. Padding a [1, 4] float32 row by it gives [1, 1099511627780], whose 4-byte
// elements need the 4398046511120 bytes the Pad case expects; a ConstantOfShape of [2^40] needs
// 4398046511104.
constexpr std::int64_t huge = std::int64_t{1} << 40;

// Fills 1, 2, …, count. For the 1024 values used below every one is an exact float32, so maxima
// and sums taken in double stay exact.
std::vector<float> ramp(std::size_t count) {
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), 1.0f);
    return values;
}

// One node over graph inputs, declared with open shapes so that any tensor can be fed.
OnnxBuilder single(const std::string& op, const std::vector<std::pair<std::string, ElementType>>& inputs, ElementType outputType,
                   std::vector<OnnxAttribute> attributes = {}, int outputs = 1) {
    // Graph inputs follow the order of `inputs` and become the node's operands in that order. A
    // test must feed tensors in the rank and type the operator expects.
    OnnxBuilder builder;
    std::vector<std::string> names;
    for (const auto& [name, type] : inputs) {
        builder.input(name, type);
        names.push_back(name);
    }
    std::vector<std::string> outputNames;
    // Outputs are named y0, y1, … and all share `outputType`. LSTM asks for two and Split for
    // three, so the node has as many results as the operator yields.
    for (int k = 0; k < outputs; ++k) {
        outputNames.push_back("y" + std::to_string(k));
        builder.output(outputNames.back(), outputType);
    }
    builder.node(op, names, outputNames, std::move(attributes));
    return builder;
}

// One hostile model with its feed. `kind` is compared only when a RuntimeError is thrown. A case
// with no fragments must load and run without throwing, so its `kind` is never checked.
struct HostileCase {
    const char* name;
    // Builders and feeds are made fresh by each call, so one factory can serve several cases.
    std::function<OnnxBuilder()> model;
    std::function<std::unordered_map<std::string, Tensor>()> inputs;
    RuntimeError::Kind kind;
    std::vector<std::string> fragments;  // of the message; empty: the model loads and runs
};

TEST(HostileModels, AbsurdAttributesAndShapesAreClearErrorsNamingTheNode) {
    // A 32 x 32 single-channel image with values 1..1024, used by every pool case that should have
    // two spatial dimensions.
    const auto image = [] { return std::unordered_map<std::string, Tensor>{{"x", floats({1, 1, 32, 32}, ramp(1024))}}; };
    // One spatial dimension of 4: a valid input for a one-dimensional kernel.
    const auto line = [] { return std::unordered_map<std::string, Tensor>{{"x", floats({1, 1, 4}, {1, 2, 3, 4})}}; };
    // Rank 2, so after batch and channel there is no spatial dimension left for a pool.
    const auto row = [] { return std::unordered_map<std::string, Tensor>{{"x", floats({1, 4}, {1, 2, 3, 4})}}; };
    // Pads are fed as a tensor, not an attribute. For a rank-2 input the four values are the
    // begins of axes 0 and 1, then their ends. So {0, 0, 0, huge} grows only the end of axis 1,
    // and {0, -1, 0, -2} crops axis 1 from 4 to 1 column.
    const auto withPads = [](std::vector<std::int64_t> pads) {
        return [pads] {
            return std::unordered_map<std::string, Tensor>{{"x", floats({1, 4}, {1, 2, 3, 4})},
                                                           {"pads", int64s({static_cast<std::int64_t>(pads.size())}, pads)}};
        };
    };
    const auto pad = [] { return single("Pad", {{"x", ElementType::Float32}, {"pads", ElementType::Int64}}, ElementType::Float32); };
    // The attribute list is captured by value, so each returned factory builds its own MaxPool
    // with it.
    const auto pool = [](std::vector<OnnxAttribute> attributes) {
        return [attributes] { return single("MaxPool", {{"x", ElementType::Float32}}, ElementType::Float32, attributes); };
    };
    // Cases whose fault lies in the attributes alone expect invalidModel. Cases whose sizes
    // overflow or grow too large only once the fed shapes join in expect executionFailed. Either
    // way the message must name the operator.
    const HostileCase cases[] = {
        {"a pool whose dilated kernel overflows", pool({OnnxAttribute::ints("kernel_shape", {4, 3}), OnnxAttribute::ints("dilations", {int64Max / 2, 1})}),
         image, RuntimeError::Kind::invalidModel, {"MaxPool", "too large for any input"}},
        {"pool attributes for different numbers of dimensions",
         pool({OnnxAttribute::ints("kernel_shape", {3, 3}), OnnxAttribute::ints("strides", {1})}), image, RuntimeError::Kind::invalidModel,
         {"MaxPool", "different numbers of spatial dimensions"}},
        {"pool pads that overflow the padded size",
         pool({OnnxAttribute::ints("kernel_shape", {1, 1}), OnnxAttribute::ints("pads", {int64Max, 0, int64Max, 0})}), image,
         RuntimeError::Kind::executionFailed, {"MaxPool", "window geometry is too large"}},
        {"pool pads whose output is too large to hold",
         pool({OnnxAttribute::ints("kernel_shape", {1, 1}), OnnxAttribute::ints("pads", {huge, huge, huge, huge})}), image,
         RuntimeError::Kind::executionFailed, {"MaxPool", "one tensor may take at most"}},
        {"pad sizes of 2^40", pad, withPads({0, 0, 0, huge}), RuntimeError::Kind::executionFailed, {"Pad", "needs 4398046511120 bytes"}},
        {"pad sizes whose sum overflows", pad, withPads({0, int64Max, 0, int64Max}), RuntimeError::Kind::executionFailed, {"Pad", "too large"}},
        {"the most negative pad", pad, withPads({0, int64Min, 0, 0}), RuntimeError::Kind::executionFailed, {"Pad", "more than the whole dimension"}},
        {"a convolution stride that overflows the transposed size",
         [] {
             // A transposed output size grows as (4 - 1) times the stride. With int64Max / 2 that
             // is far beyond int64.
             OnnxBuilder builder = single("ConvTranspose", {{"x", ElementType::Float32}, {"w", ElementType::Float32}}, ElementType::Float32,
                                          {OnnxAttribute::ints("strides", {int64Max / 2})});
             return builder;
         },
         [] { return std::unordered_map<std::string, Tensor>{{"x", floats({1, 1, 4}, {1, 2, 3, 4})}, {"w", floats({1, 1, 3}, {1, 1, 1})}}; },
         RuntimeError::Kind::executionFailed, {"ConvTranspose", "window geometry is too large"}},
        {"a convolution group that overflows the output channels",
         [] { return single("ConvTranspose", {{"x", ElementType::Float32}, {"w", ElementType::Float32}}, ElementType::Float32,
                            {OnnxAttribute("group", int64Max / 2)}); },
         [] { return std::unordered_map<std::string, Tensor>{{"x", floats({1, 0, 4}, {})}, {"w", floats({0, 4, 3}, {})}}; },
         RuntimeError::Kind::executionFailed, {"ConvTranspose", "window geometry is too large"}},
        {"convolution pads that overflow",
         [] { return single("Conv", {{"x", ElementType::Float32}, {"w", ElementType::Float32}}, ElementType::Float32,
                            {OnnxAttribute::ints("pads", {int64Max, int64Max})}); },
         [] { return std::unordered_map<std::string, Tensor>{{"x", floats({1, 1, 4}, {1, 2, 3, 4})}, {"w", floats({1, 1, 3}, {1, 1, 1})}}; },
         RuntimeError::Kind::executionFailed, {"Conv", "window geometry is too large"}},
        {"a recurrent hidden size of 2^62",
         [] {
             // W and R carry 4 * hidden_size rows. At 2^62 that product is 2^64, which no int64
             // holds; the message must quote 2^62 as 4611686018427387904.
             return single("LSTM", {{"x", ElementType::Float32}, {"w", ElementType::Float32}, {"r", ElementType::Float32}}, ElementType::Float32,
                           {OnnxAttribute("hidden_size", std::int64_t{1} << 62)}, 2);
         },
         [] {
             // A sequence of one step, batch 1, one input feature. W and R have only 4 rows,
             // matching a hidden size of 1.
             return std::unordered_map<std::string, Tensor>{{"x", floats({1, 1, 1}, {1})}, {"w", floats({1, 4, 1}, {1, 1, 1, 1})},
                                                            {"r", floats({1, 4, 1}, {1, 1, 1, 1})}};
         },
         RuntimeError::Kind::executionFailed, {"LSTM", "hidden_size 4611686018427387904 does not fit R"}},
        {"split sizes whose total overflows",
         [] { return single("Split", {{"x", ElementType::Float32}, {"split", ElementType::Int64}}, ElementType::Float32, {}, 3); },
         [] {
             // The three sizes sum past int64Max. The message must still compare against the axis
             // length of 4 rather than a wrapped total.
             return std::unordered_map<std::string, Tensor>{{"x", floats({4}, {1, 2, 3, 4})},
                                                            {"split", int64s({3}, {int64Max, int64Max, 6})}};
         },
         RuntimeError::Kind::executionFailed, {"Split", "add up to more than 4"}},
        {"a broadcast whose size overflows",
         [] { return single("Add", {{"a", ElementType::Float32}, {"b", ElementType::Float32}}, ElementType::Float32); },
         [] { return std::unordered_map<std::string, Tensor>{{"a", floats({huge, 1, 0}, {})}, {"b", floats({1, huge, 0}, {})}}; },
         RuntimeError::Kind::executionFailed, {"Add", "too large"}},
        {"an expansion to 2^64 elements",
         [] { return single("Expand", {{"x", ElementType::Float32}, {"shape", ElementType::Int64}}, ElementType::Float32); },
         [] {
             // 2^32 * 2^32 is 2^64 elements, one more than a 64-bit size can count, so the size
             // itself is refused before any bytes are considered.
             return std::unordered_map<std::string, Tensor>{{"x", floats({1}, {1})},
                                                            {"shape", int64s({2}, {std::int64_t{1} << 32, std::int64_t{1} << 32})}};
         },
         RuntimeError::Kind::executionFailed, {"Expand", "needs more elements than memory has addresses"}},
        {"a constant of shape 2^40",
         [] { return single("ConstantOfShape", {{"shape", ElementType::Int64}}, ElementType::Float32); },
         [] { return std::unordered_map<std::string, Tensor>{{"shape", int64s({1}, {huge})}}; }, RuntimeError::Kind::executionFailed,
         {"ConstantOfShape", "needs 4398046511104 bytes"}},
        {"a slice step far beyond the dimension",
         [] {
             // Start 1 with step int64Max on an axis of 4 picks only column 1. This case has no
             // fragments and must run.
             return single("Slice", {{"x", ElementType::Float32}, {"starts", ElementType::Int64}, {"ends", ElementType::Int64},
                                     {"axes", ElementType::Int64}, {"steps", ElementType::Int64}},
                           ElementType::Float32);
         },
         [] {
             return std::unordered_map<std::string, Tensor>{{"x", floats({1, 4}, {1, 2, 3, 4})}, {"starts", int64s({1}, {1})},
                                                            {"ends", int64s({1}, {int64Max})}, {"axes", int64s({1}, {1})},
                                                            {"steps", int64s({1}, {int64Max})}};
         },
         RuntimeError::Kind::executionFailed, {}},
        {"pads that only crop", pad, withPads({0, -1, 0, -2}), RuntimeError::Kind::executionFailed, {}},
        {"a pool on a row", pool({OnnxAttribute::ints("kernel_shape", {2})}), line, RuntimeError::Kind::executionFailed, {}},
        {"a pool over no spatial dimensions", pool({OnnxAttribute::ints("kernel_shape", {2})}), row, RuntimeError::Kind::executionFailed,
         {"MaxPool", "spatial dimensions"}},
    };
    // Only RuntimeError is caught. Any other exception escapes and fails the test outright.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Load and run share the try block, because a case's error may surface at either step.
            auto graph = loadGraph(c.model());
            graph->run(c.inputs());
            // Reached only without an exception, which is correct only for cases that list no
            // fragments.
            EXPECT_TRUE(c.fragments.empty()) << "no error";
        } catch (const RuntimeError& error) {
            // An ASSERT inside the catch returns from the test body, so an unexpected error stops
            // the remaining cases.
            ASSERT_FALSE(c.fragments.empty()) << error.what();
            EXPECT_EQ(static_cast<int>(error.kind()), static_cast<int>(c.kind)) << error.what();
            // Each fragment need only appear somewhere in the message; their order is not checked.
            for (const auto& fragment : c.fragments)
                EXPECT_NE(std::string(error.what()).find(fragment), std::string::npos) << error.what();
        }
    }
}

TEST(HostileModels, APoolWindowFarLargerThanItsInputCostsOnlyTheOverlap) {
    // A kernel of 2^40 with SAME_UPPER padding: every window covers the whole 32 x 32 input.
    std::vector<float> values = ramp(1024);
    // Element 517 held 518. It becomes the unique maximum, above the ramp's top of 1024.
    values[517] = 5000;
    // (524800 - 518 + 5000) / 1024 = 529282 / 1024 ≈ 516.877, the value every AveragePool output
    // must reach.
    double mean = std::accumulate(values.begin(), values.end(), 0.0) / 1024;
    // SAME_UPPER at stride 1 pads a total of 2^40 - 1 per axis. Every window then spans the whole
    // image, and AveragePool's default excludes padding, so each output is the plain mean.
    for (const char* op : {"MaxPool", "AveragePool"}) {
        SCOPED_TRACE(op);
        auto graph = loadGraph(single(op, {{"x", ElementType::Float32}}, ElementType::Float32,
                                      {OnnxAttribute::ints("kernel_shape", {huge, huge}), OnnxAttribute("auto_pad", "SAME_UPPER")}));
        Tensor y = graph->run({{"x", floats({1, 1, 32, 32}, values)}}).at("y0");
        // SAME at stride 1 keeps the 32 x 32 output size, even with a kernel of 2^40.
        ASSERT_EQ(y.shape(), (std::vector<std::int64_t>{1, 1, 32, 32}));
        for (std::int64_t k = 0; k < 1024; ++k) {
            if (std::string(op) == "MaxPool") ASSERT_EQ(y.data<float>()[k], 5000.0f) << k;
            else ASSERT_NEAR(y.data<float>()[k], mean, 1e-3) << k;
        }
    }
    // Dilated taps over padding: output 0 reads -3, -1, 1 and 3 of the padded input [-3, 7), two of them real.
    for (int countPadding : {0, 1}) {
        // A kernel of 4 dilated by 2 spans 7 taps. The padded length is 4 + 3 + 3 = 10, so the
        // output has 10 - 7 + 1 = 4 elements.
        auto graph = loadGraph(single("AveragePool", {{"x", ElementType::Float32}}, ElementType::Float32,
                                      {OnnxAttribute::ints("kernel_shape", {4}), OnnxAttribute::ints("pads", {3, 3}),
                                       OnnxAttribute("count_include_pad", countPadding), OnnxAttribute::ints("dilations", {2})}));
        Tensor y = graph->run({{"x", floats({1, 1, 4}, {1, 2, 3, 4})}}).at("y0");
        // Output 0 reads values 2 and 4 and output 1 reads 1 and 3. Without counting padding the
        // means are 3 and 2. With padding counted the sums are divided by 4, giving 1.5 and 1;
        // outputs 2 and 3 repeat the pattern.
        std::vector<float> expected = countPadding ? std::vector<float>{1.5f, 1, 1.5f, 1} : std::vector<float>{3, 2, 3, 2};
        EXPECT_EQ(std::vector<float>(y.data<float>(), y.data<float>() + y.elementCount()), expected);
    }
}

TEST(HostileModels, ADepthwiseStrideFarBeyondTheRowCostsOnlyTheRow) {
    // Rows are split into their stride phases first; a stride of 2^40 has four phases with a column in them.
    for (std::int64_t stride : {std::int64_t{3}, huge}) {
        SCOPED_TRACE(stride);
        auto graph = loadGraph(single("Conv", {{"x", ElementType::Float32}, {"w", ElementType::Float32}}, ElementType::Float32,
                                      {OnnxAttribute::ints("strides", {1, stride}), OnnxAttribute::ints("pads", {0, 1, 0, 0})}));
        // Pads {0, 1, 0, 0} put one zero before the row, giving [0, 1, 2, 3, 4]. Column 0 is 0 *
        // 10 + 1 * 1 = 1. At stride 3, column 1 is 3 * 10 + 4 * 1 = 34; (5 - 2) / 2^40 + 1 = 1
        // column otherwise.
        Tensor y = graph->run({{"x", floats({1, 1, 1, 4}, {1, 2, 3, 4})}, {"w", floats({1, 1, 1, 2}, {10, 1})}}).at("y0");
        // Output column 0 reads the padding and input column 0; with stride 3, column 1 reads input columns 2 and 3.
        std::vector<float> expected = stride == 3 ? std::vector<float>{1, 34} : std::vector<float>{1};
        EXPECT_EQ(std::vector<float>(y.data<float>(), y.data<float>() + y.elementCount()), expected);
    }
}

TEST(HostileModels, TheAllocationLimitComesFromTheCallerAndNamesTheNode) {
    OnnxBuilder builder = single("Pad", {{"x", ElementType::Float32}, {"pads", ElementType::Int64}}, ElementType::Float32);
    // Padding 1020 columns onto 4 gives [1, 1024], which is 1024 * 4 = 4096 bytes of float32.
    auto inputs = std::unordered_map<std::string, Tensor>{{"x", floats({1, 4}, {1, 2, 3, 4})}, {"pads", int64s({4}, {0, 0, 0, 1020})}};
    // Under the default limit the same model runs, so the later failure comes from the limit
    // alone.
    EXPECT_EQ(loadGraph(builder)->run(inputs).at("y0").shape(), (std::vector<std::int64_t>{1, 1024}));
    try {
        // 4000 bytes is just under the 4096 the output needs.
        loadGraph(builder, AllocationLimit(4000))->run(inputs);
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& error) {
        // The whole message is compared: operator, node name, element type, shape, bytes needed
        // and the caller's limit.
        EXPECT_EQ(std::string(error.what()), "Pad (node 'Pad_y0'): a float32 tensor of shape [1, 1024] needs 4096 bytes; "
                                             "one tensor may take at most 4000 bytes");
    }
    // The default per-tensor limit is at least 2^28 bytes (256 MiB).
    EXPECT_GE(AllocationLimit().bytes(), std::size_t{1} << 28);
    // Four tensors that each pass the default limit are more than one model may keep.
    EXPECT_LT(AllocationLimit().total(), 4 * AllocationLimit().bytes());
    // The model-wide total may never be smaller than what one tensor may take.
    EXPECT_GE(AllocationLimit().total(), AllocationLimit().bytes());
    // Giving only a per-tensor size leaves the model-wide total at the machine default.
    EXPECT_EQ(AllocationLimit(4000).total(), AllocationLimit::machineTotalDefault());
}

// Each case is one int64 node over fed tensors. Results must be the low 64 bits of the exact
// result, with no trap or saturation.
TEST(HostileModels, IntegerArithmeticWrapsAsTwosComplement) {
    struct Case {
        const char* name;
        std::string op;
        std::vector<Tensor> inputs;
        std::vector<OnnxAttribute> attributes;
        std::vector<std::int64_t> expected;
    };
    // `one` makes a one-element vector and `pair` a two-element one; scalars are written inline as
    // int64s({}, …).
    const auto one = [](std::int64_t v) { return int64s({1}, {v}); };
    const auto pair = [](std::int64_t a, std::int64_t b) { return int64s({2}, {a, b}); };
    // Worked values: int64Max squared is 2^126 - 2^64 + 1, which is 1 mod 2^64. Range from
    // int64Min to int64Max by 2^62 has ceil((2^64 - 1) / 2^62) = 4 elements, and its length must
    // be found without overflowing limit - start.
    const Case cases[] = {
        {"Add", "Add", {one(int64Max), one(1)}, {}, {int64Min}},
        {"Sub", "Sub", {one(int64Min), one(1)}, {}, {int64Max}},
        {"Mul", "Mul", {pair(std::int64_t{1} << 62, int64Max), pair(4, int64Max)}, {}, {0, 1}},
        {"Neg", "Neg", {pair(int64Min, 5)}, {}, {int64Min, -5}},
        {"Abs", "Abs", {pair(int64Min, -5)}, {}, {int64Min, 5}},
        {"Div by -1", "Div", {one(int64Min), one(-1)}, {}, {int64Min}},
        {"Sum", "Sum", {one(int64Max), one(1), one(1)}, {}, {int64Min + 1}},
        {"ReduceSum", "ReduceSum", {pair(int64Max, 1)}, {OnnxAttribute("keepdims", 0)}, {int64Min}},
        {"ReduceProd", "ReduceProd", {pair(std::int64_t{1} << 32, std::int64_t{1} << 32)}, {OnnxAttribute("keepdims", 0)}, {0}},
        {"ReduceSumSquare", "ReduceSumSquare", {one(std::int64_t{1} << 32)}, {OnnxAttribute("keepdims", 0)}, {0}},
        {"ReduceL1", "ReduceL1", {pair(int64Min, 0)}, {OnnxAttribute("keepdims", 0)}, {int64Min}},
        {"CumSum", "CumSum", {pair(int64Max, 1), int64s({}, {0})}, {}, {int64Max, int64Min}},
        {"Range", "Range", {int64s({}, {int64Min}), int64s({}, {int64Max}), int64s({}, {std::int64_t{1} << 62})}, {},
         {int64Min, int64Min / 2, 0, std::int64_t{1} << 62}},
        {"ScatterElements adding", "ScatterElements", {one(int64Max), one(0), one(1)}, {OnnxAttribute("reduction", "add")}, {int64Min}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, ElementType>> names;
        std::unordered_map<std::string, Tensor> feed;
        for (std::size_t k = 0; k < c.inputs.size(); ++k) {
            // Inputs are named i0, i1, … in table order, so operand order follows the table.
            names.emplace_back("i" + std::to_string(k), ElementType::Int64);
            feed.emplace(names.back().first, c.inputs[k]);
        }
        // keepdims 0 makes the reductions scalar. A scalar still holds one element, matching the
        // one-entry expectations.
        Tensor y = loadGraph(single(c.op, names, ElementType::Int64, c.attributes))->run(feed).at("y0");
        EXPECT_EQ(std::vector<std::int64_t>(y.data<std::int64_t>(), y.data<std::int64_t>() + y.elementCount()), c.expected);
    }
}

// Small models of the operators whose arithmetic a file controls, and of the steps the rewrites fold by the ranks
// and values of the file's scalars, to mutate.
std::vector<OnnxBuilder> seedModels() {
    // Each seed is paired by index with a feed in the mutation test, so their order must match.
    std::vector<OnnxBuilder> seeds;
    OnnxBuilder image;
    image.input("x", ElementType::Float32, {1, 2, 6, 6}).output("y", ElementType::Float32, {"n", "c", "h", "w"});
    // Two filters over two channels of 3 x 3, all 0.1.
    image.constant("w", ElementType::Float32, {2, 2, 3, 3}, std::vector<double>(36, 0.1));
    image.constant("pads", ElementType::Int64, {8}, {0, 0, 1, 1, 0, 0, 1, 1});
    // Pads of 1 keep the 6 x 6 size. MaxPool halves it to 3 x 3, and AveragePool with SAME_UPPER
    // keeps 3 x 3.
    image.node("Conv", {"x", "w"}, {"c"}, {OnnxAttribute::ints("kernel_shape", {3, 3}), OnnxAttribute::ints("pads", {1, 1, 1, 1})});
    image.node("MaxPool", {"c"}, {"p"}, {OnnxAttribute::ints("kernel_shape", {2, 2}), OnnxAttribute::ints("strides", {2, 2})});
    image.node("AveragePool", {"p"}, {"a"}, {OnnxAttribute::ints("kernel_shape", {3, 3}), OnnxAttribute("auto_pad", "SAME_UPPER")});
    // Reflect padding adds one row and column on each side of the 3 x 3 planes, giving [1, 2, 5,
    // 5].
    image.node("Pad", {"a", "pads"}, {"y"}, {OnnxAttribute("mode", "reflect")});
    seeds.push_back(image);

    // The input is a sequence of 2 steps, batch 1, 3 features.
    OnnxBuilder sequence;
    sequence.input("x", ElementType::Float32, {2, 1, 3}).output("y", ElementType::Float32, {"a", "b", "c"});
    // 8 rows are 4 gates times hidden size 2. R's 2 columns match the hidden size.
    sequence.constant("w", ElementType::Float32, {1, 8, 3}, std::vector<double>(24, 0.2));
    sequence.constant("r", ElementType::Float32, {1, 8, 2}, std::vector<double>(16, 0.3));
    sequence.constant("split", ElementType::Int64, {2}, {1, 1});
    // The empty name leaves the optional second LSTM output unrequested.
    sequence.node("LSTM", {"x", "w", "r"}, {"h", ""}, {OnnxAttribute("hidden_size", 2)});
    // The hidden states [2, 1, 1, 2] are split into single steps along the sequence axis, then
    // concatenated in reverse order.
    sequence.node("Split", {"h", "split"}, {"first", "second"}, {OnnxAttribute("axis", 0)});
    sequence.node("Concat", {"second", "first"}, {"y"}, {OnnxAttribute("axis", 0)});
    seeds.push_back(sequence);

    OnnxBuilder integers;
    integers.input("i", ElementType::Int64, {4}).output("y", ElementType::Int64, {"n"});
    integers.constant("shape", ElementType::Int64, {2}, {2, 2});
    // [1, 2, 3, 4] becomes a 2 x 2 matrix and is squared element by element.
    integers.node("Reshape", {"i", "shape"}, {"m"}).node("Mul", {"m", "m"}, {"sq"});
    integers.node("ReduceSum", {"sq"}, {"s"}, {OnnxAttribute("keepdims", 0)});
    // The sum of squares is 1 + 4 + 9 + 16 = 30, so Range yields 0..29, a length that depends on
    // the fed values.
    integers.node("Range", {"zero", "s", "one"}, {"y"});
    // The constants are declared after the node that reads them. The seed must still load, as
    // checked before mutating.
    integers.constant("zero", ElementType::Int64, {}, {0}).constant("one", ElementType::Int64, {}, {1});
    seeds.push_back(integers);

    // A masked softmax, then the exact GELU's five steps.
    OnnxBuilder folded;
    // Equal constants come in different ranks, from scalar to [1, 1, 1], so mutations can change
    // the ranks and values of the scalars the rewrites inspect.
    folded.input("s", ElementType::Float32, {2, 3, 3}).output("y", ElementType::Float32, {"a", "b", "c"});
    folded.constant("mask", ElementType::Float32, {1, 1, 3}, {0, -1, -10000}).constant("shape", ElementType::Int64, {3}, {2, 3, 1});
    folded.constant("c1", ElementType::Float32, {}, {0.5}).constant("c2", ElementType::Float32, {1}, {1});
    folded.constant("root", ElementType::Float32, {1, 1}, {1.41421356}).constant("one", ElementType::Float32, {}, {1});
    folded.constant("half", ElementType::Float32, {1, 1, 1}, {0.5});
    // The mask [1, 1, 3] expands to [2, 3, 3] by broadcasting against the shape [2, 3, 1], then is
    // multiplied by 1.
    folded.node("Expand", {"mask", "shape"}, {"expanded"}).node("Mul", {"expanded", "c2"}, {"masking"}).node("Mul", {"s", "c1"}, {"scaled"});
    folded.node("Add", {"scaled", "masking"}, {"sum"}).node("Softmax", {"sum"}, {"p"}, {OnnxAttribute("axis", -1)});
    // Dividing by √2, taking erf and adding 1, then the two products, form the exact GELU of the
    // softmax output.
    folded.node("Div", {"p", "root"}, {"q"}).node("Erf", {"q"}, {"e"}).node("Add", {"e", "one"}, {"plus"});
    folded.node("Mul", {"p", "plus"}, {"gated"}).node("Mul", {"gated", "half"}, {"y"});
    seeds.push_back(folded);
    return seeds;
}

TEST(HostileModels, MutatedModelsLoadAndRunOrFailWithinTheTimeLimit) {
    // Feed k matches seed k in name, type and shape.
    const std::unordered_map<std::string, Tensor> feeds[] = {
        {{"x", floats({1, 2, 6, 6}, ramp(72))}},
        {{"x", floats({2, 1, 3}, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f})}},
        {{"i", int64s({4}, {1, 2, 3, 4})}},
        {{"s", floats({2, 3, 3}, ramp(18))}},
    };
    auto seeds = seedModels();
    for (std::size_t s = 0; s < seeds.size(); ++s) {
        // Models that ask for much are refused by a small limit rather than computed.
        AllocationLimit limit(std::size_t{64} << 20);
        // Each unmutated seed must load and run under the same limit, so a rejection can only come
        // from a mutation.
        ASSERT_NO_THROW(loadOnnx(seeds[s].serialize(), {}, limit)->run(feeds[s])) << "seed " << s;
        // Each model gets its own label and seed, s + 1. The callback loads the mutated bytes and
        // runs them on the seed's feed.
        auto outcome = testsupport::runMutations({"model " + std::to_string(s), static_cast<std::uint32_t>(s + 1), 400}, seeds[s].serialize(),
                                                 [&](const std::vector<std::uint8_t>& bytes) { loadOnnx(bytes, {}, limit)->run(feeds[s]); });
        RecordProperty("accepted" + std::to_string(s), outcome.accepted);
        RecordProperty("rejected" + std::to_string(s), outcome.rejected);
        // Both counts must be positive: some mutants must fail and some must still run.
        EXPECT_GT(outcome.rejected, 0);
        EXPECT_GT(outcome.accepted, 0);
    }
}

// The numbers of a tensor's external data, damaged: a text is read as a number only when it is one whole, and any
// other is refused with the model's error.
TEST(HostileModels, MutatedExternalDataNumbersAreReadWholeOrRefused) {
    // The model and its weight file are written into a folder that exists only for this test.
    testsupport::TemporaryFolder folder;
    OnnxBuilder builder;
    builder.input("x", ElementType::Float32, {1, 3}).output("y", ElementType::Float32, {1, 2});
    builder.constant("w", ElementType::Float32, {3, 2}, {1, 2, 3, 4, 5, 6}).constant("b", ElementType::Float32, {2}, {10, 20});
    builder.node("MatMul", {"x", "w"}, {"p"}).node("Add", {"p", "b"}, {"y"});
    builder.externalWeights(0);
    const auto model = folder / "model.onnx";
    // w's 24 bytes lie at offset 0, b's at offset 24.
    const std::pair<const char*, const char*> entries[] = {{"w", "length"}, {"b", "offset"}};
    for (std::size_t e = 0; e < std::size(entries); ++e) {
        const auto [tensor, key] = entries[e];
        // Seeds 7 and 8 keep these runs apart from the model mutations' seeds 1 to 4.
        const testsupport::MutationRun run{std::string("external data ") + key + " of " + tensor, static_cast<std::uint32_t>(e + 7), 200};
        // Each mutant copies the intact builder, replaces one entry's text, and rewrites the model
        // and weight files.
        const auto prepare = [&](const std::string& text) {
            OnnxBuilder damaged = builder;
            damaged.externalEntryText(tensor, key, text).write(model, folder.path(), "weight.bin");
        };
        auto outcome = testsupport::runMutations(run, std::string("24"), prepare, [&](const std::string& text) {
            try {
                loadOnnx(model)->run({{"x", floats({1, 3}, {1, 1, 1})}});
            } catch (const RuntimeError& error) {
                // Any refusal must be an invalid-model error. It is rethrown so the mutant counts
                // as rejected.
                EXPECT_EQ(static_cast<int>(error.kind()), static_cast<int>(RuntimeError::Kind::invalidModel)) << error.what();
                throw;
            }
            // A mutant that runs must have kept a nonempty text of decimal digits only. The cast
            // to unsigned char keeps std::isdigit defined for bytes above 127.
            EXPECT_TRUE(!text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
                << key << " '" << text << "' was read as a number";
        });
        RecordProperty(std::string("accepted ") + tensor + " " + key, outcome.accepted);
        // Only refusals are required; accepted mutants are recorded but may be absent.
        EXPECT_GT(outcome.rejected, 0);
    }
}

}  // namespace
