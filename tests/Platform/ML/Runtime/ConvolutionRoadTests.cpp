// Convolutions and max pooling against direct loops over the window, across the shapes that send a
// convolution down different roads: one input channel with a long strided kernel (an STFT as a convolution),
// short reductions (a first layer over one or two channels) summed straight from the input, small CNN layers
// at stride 1 read in place (long 1-D signals in segments), strided and dilated windows packed into panels, groups, 3-D,
// depthwise and pointwise; each with and without a Relu or LeakyRelu folded into it.

#include "Platform/ML/Runtime/Graph.hpp"

#include "DirectConvolution.hpp"
#include "TensorValues.hpp"
#include "support/OnnxBuilder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using namespace platform::ml::runtime;
using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;
using testsupport::randomTensor;
using testsupport::Axes;
using testsupport::axesOf;
using testsupport::ConvCase;
using testsupport::directConvolution;
using testsupport::poolPairs;
using Ints = std::vector<std::int64_t>;

// Each entry gives spatial size, kernel, strides, dilations, pads (all begins, then all ends, in
// ONNX order), input channels, filters, groups, the folded activation and its alpha, then optional
// batch, bias and pooling, as the entries' descriptions bear out.
TEST(ConvolutionRoads, matchDirectEvaluationAcrossShapes) {
    // The STFT entry pads 4000 samples to 4512, giving (4512 - 512) / 160 + 1 = 26 frames of 257
    // filters each.
    const std::vector<ConvCase> cases = {
        {"STFT form: 1 channel, 257 filters, kernel 512, stride 160, half-window padding", {4000}, {512}, {160}, {1}, {256, 256}, 1, 257, 1, "", 0, 1, false},
        {"1 channel, long kernel at stride 1, filters not a multiple of 8", {300}, {64}, {1}, {1}, {0, 0}, 1, 9, 1, "", 0, 1, false},
        {"1-D, 3 channels, stride 3, dilation 2, uneven padding", {101}, {5}, {3}, {2}, {4, 1}, 3, 10, 1, "Relu"},
        {"2-D 3x3 same padding, 1 -> 16, rows wider than a block, LeakyRelu", {13, 37}, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1}, 1, 16, 1, "LeakyRelu", 0.1f},
        {"2-D 3x3, 16 -> 12, rows narrower than a block", {9, 7}, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1}, 16, 12, 1, "Relu"},
        {"2-D stride 1, kernel wide beside the row, uneven padding", {6, 5}, {2, 5}, {1, 1}, {1, 1}, {0, 2, 1, 2}, 3, 5, 1, ""},
        {"2-D dilated at stride 1", {12, 15}, {3, 3}, {1, 1}, {2, 3}, {2, 3, 2, 3}, 2, 8, 1, "LeakyRelu", 0.3f},
        {"2-D stride 2, dilation (1, 2), uneven padding, 2 groups", {15, 20}, {3, 3}, {2, 2}, {1, 2}, {1, 0, 2, 1}, 4, 6, 2, ""},
        {"2-D subsampling form: 1 -> 24, 3x3 stride 2", {17, 12}, {3, 3}, {2, 2}, {1, 1}, {1, 1, 1, 1}, 1, 24, 1, "Relu"},
        {"2-D subsampling form over many panels: 1 -> 70, 3x3 stride 2, batch of 2", {41, 30}, {3, 3}, {2, 2}, {1, 1}, {1, 1, 1, 1}, 1, 70, 1, "Relu", 0, 2},
        {"1-D batch of 2, 3 groups", {40}, {3}, {1}, {1}, {1, 1}, 6, 9, 3, "LeakyRelu", 0.01f, 2},
        {"3-D", {4, 5, 6}, {2, 3, 2}, {1, 2, 1}, {1, 1, 1}, {1, 0, 1, 0, 1, 1}, 2, 3, 1, "Relu"},
        {"depthwise 3x3 with LeakyRelu", {10, 11}, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1}, 4, 4, 4, "LeakyRelu", 0.2f},
        {"pointwise with Relu", {5, 7}, {1, 1}, {1, 1}, {1, 1}, {0, 0, 0, 0}, 8, 5, 1, "Relu"},
        {"short reduction, row stride 2 only, 11 filters, no bias", {9, 17}, {3, 3}, {2, 1}, {1, 1}, {0, 1, 2, 1}, 1, 11, 1, "Relu", 0, 1, false},
        {"short reduction, 1-D row longer than a work item, dilation 3, batch of 2", {700}, {4}, {1}, {3}, {5, 2}, 2, 8, 1, "LeakyRelu", 0.05f, 2},
        {"short reduction at its limit (2 x 4x4), rows of 16 columns", {6, 19}, {4, 4}, {1, 1}, {1, 1}, {1, 0, 0, 0}, 2, 9, 1, ""},
        {"one past the short limit (3 x 11), rows of 33 columns", {3, 43}, {1, 11}, {1, 1}, {1, 1}, {0, 0, 0, 0}, 3, 4, 1, "Relu"},
        {"short reduction, LeakyRelu and 2x2 max pooling, odd height and width", {13, 37}, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1}, 1, 16, 1, "LeakyRelu", 0.1f, 1, true, true},
        {"short reduction in 2 groups, pooling, batch of 2", {8, 20}, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1}, 4, 6, 2, "LeakyRelu", 0.2f, 2, true, true},
        {"short reduction shared among threads: a CNN's first layer with pooling", {64, 100}, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1}, 1, 16, 1, "LeakyRelu", 0.1f, 1, true, true},
        {"short reduction shared among threads: 2 groups, pooling, odd height, batch of 2", {33, 200}, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1}, 4, 16, 2, "Relu", 0, 2, true, true},
        {"short reduction shared among threads: row stride 2, rows of several stretches", {21, 600}, {3, 3}, {2, 1}, {1, 2}, {1, 2, 0, 2}, 2, 12, 1, "", 0, 1},
        {"short reduction shared among threads: 1-D signal in stretches, dilation 2", {20000}, {5}, {1}, {2}, {4, 3}, 1, 9, 1, "LeakyRelu", 0.05f},
        {"16 -> 8 read in place, Relu and pooling, batch of 2", {9, 11}, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1}, 16, 8, 1, "Relu", 0, 2, true, true},
        {"stride 2 through panels, pooling without an activation", {17, 12}, {3, 3}, {2, 2}, {1, 1}, {1, 1, 1, 1}, 1, 24, 1, "", 0, 1, true, true},
        {"read in place in bands of rows, 2 groups, pooling, odd height", {41, 30}, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1}, 8, 16, 2, "LeakyRelu", 0.1f, 1, true, true},
        {"read in place in bands of rows, dilated, last band shorter, batch of 3", {23, 10}, {3, 3}, {1, 1}, {2, 1}, {2, 1, 2, 1}, 9, 8, 1, "Relu", 0, 3},
        {"read in place, few rows and 40 filters: parts of the filters, pooling", {6, 20}, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1}, 8, 40, 1, "LeakyRelu", 0.2f, 1, true, true},
        {"1-D long signal read in place in segments of columns, dilation 3", {3000}, {3}, {1}, {3}, {3, 3}, 64, 8, 1, "LeakyRelu", 0.1f},
        {"1-D long signal in segments, kernel 11, uneven padding, batch of 2", {2500}, {11}, {1}, {1}, {7, 2}, 48, 5, 1, "", 0, 2},
    };
    // A fixed seed makes failing data repeat between runs; one generator serves every case in
    // turn, so inserting a case changes the data of all cases after it.
    std::mt19937 random(11);
    for (const ConvCase& c : cases) {
        SCOPED_TRACE(c.name);
        // convolutionMismatch returns an empty string when the graph and the direct loops agree,
        // so a failure prints whatever text it returns, under the case name from SCOPED_TRACE.
        EXPECT_EQ(testsupport::convolutionMismatch(c, random), "");
    }
}

// A pointwise convolution whose weight the graph stores is packed like a linear layer's and reads its input and
// writes its output in place, channels by positions: across panels of filters, groups of positions, the last of
// each partly filled, and weights stored in float32 (packed in half precision where that is exact) or in half.
// Other convolutions keep a stored half-precision weight and widen it for each call.
TEST(ConvolutionRoads, convolutionsByAStoredWeightMatchDirectEvaluation) {
    using testsupport::WeightStorage;
    // The last field picks how the weight is stored in the graph; the first two entries differ
    // only there, so a difference between them shows in the half-precision path alone.
    const std::vector<ConvCase> cases = {
        {"1-D, 70 -> 100 over 300 positions, LeakyRelu, batch of 2", {300}, {1}, {1}, {1}, {0, 0}, 70, 100, 1, "LeakyRelu", 0.1f, 2, true, false, WeightStorage::float32},
        {"the same stored in half precision", {300}, {1}, {1}, {1}, {0, 0}, 70, 100, 1, "LeakyRelu", 0.1f, 2, true, false, WeightStorage::float16},
        {"2-D, 9 -> 48, no bias, Relu, half-precision values stored in float32", {9, 13}, {1, 1}, {1, 1}, {1, 1}, {0, 0, 0, 0}, 9, 48, 1, "Relu", 0, 1, false, false, WeightStorage::halfValuesInFloat32},
        {"one channel to 20 filters over 5 positions", {5}, {1}, {1}, {1}, {0, 0}, 1, 20, 1, "", 0, 1, true, false, WeightStorage::float32},
        {"2-D with 2x2 max pooling behind it", {6, 10}, {1, 1}, {1, 1}, {1, 1}, {0, 0, 0, 0}, 16, 50, 1, "Relu", 0, 1, true, true, WeightStorage::float16},
        {"1-D, a kernel of one tap at stride 2 is not pointwise", {41}, {1}, {2}, {1}, {0, 0}, 12, 17, 1, "", 0, 1, true, false, WeightStorage::float32},
        {"2-D 3x3 read in place, half-precision weight", {9, 11}, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1}, 16, 8, 1, "Relu", 0, 1, true, false, WeightStorage::float16},
        {"depthwise 3x3, half-precision weight", {10, 11}, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1}, 4, 4, 4, "LeakyRelu", 0.2f, 1, true, false, WeightStorage::float16},
        {"a kernel of one tap at stride 2, half-precision weight", {41}, {1}, {2}, {1}, {0, 0}, 12, 17, 1, "", 0, 1, true, false, WeightStorage::float16},
    };
    std::mt19937 random(13);
    for (const ConvCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(testsupport::convolutionMismatch(c, random), "");
    }
    // "Same" padding of a one-tap window is none, so the stored weight is packed there too.
    EXPECT_EQ(testsupport::convolutionMismatch(cases[0], random, "SAME_UPPER"), "");
}

// A row cut by a panel boundary into a piece shorter than the padding's reach at a column stride: every tap
// of the piece lies in the padding, and packing it must stay inside the piece.
TEST(ConvolutionRoads, stridedPiecesOfRowsCutAtAPanelStayInsideThePanel) {
    // In the first entry, width 61 padded by 3 on each side gives 67 columns and (67 - 7) / 2 + 1
    // = 31 outputs; output 0 covers columns -3 to 3, so its first three taps fall in the padding.
    const std::vector<ConvCase> cases = {
        {"2 rows of 61, kernel 7, column stride 2, padding 3", {2, 61}, {1, 7}, {1, 2}, {1, 1}, {0, 3, 0, 3}, 1, 1, 1, ""},
        {"3 rows of 40, kernel 9, column stride 3, padding 8, 2 channels", {3, 40}, {2, 9}, {1, 3}, {1, 1}, {1, 8, 0, 8}, 2, 5, 1, "Relu"},
        {"1-D, kernel 5 dilated by 4, stride 4, padding 16", {150}, {5}, {4}, {4}, {16, 16}, 3, 9, 1, ""},
    };
    std::mt19937 random(62);
    for (const ConvCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(testsupport::convolutionMismatch(c, random), "");
    }
}

// A convolution over no input channels is its bias alone, on every run of the graph: the empty sum must not leave
// what an output buffer held from the run before.
TEST(ConvolutionRoads, noInputChannelsGiveTheBiasOnEveryRun) {
    // Three stride pairs: none, the columns only, and both axes.
    for (const Ints& strides : {Ints{1, 2}, Ints{1, 1}, Ints{2, 3}}) {
        SCOPED_TRACE("strides " + std::to_string(strides[0]) + "x" + std::to_string(strides[1]));
        OnnxBuilder builder;
        // Zero input channels in both x and w, with a 1x3 kernel over a 3x40 plane and no padding.
        builder.input("x", ElementType::Float32, {1, 0, 3, 40}).input("w", ElementType::Float32, {2, 0, 1, 3});
        builder.constant("b", ElementType::Float32, {2}, {0.892, -0.25}).output("y", ElementType::Float32);
        builder.node("Conv", {"x", "w", "b"}, {"y"}, {OnnxAttribute::ints("strides", strides)});
        auto graph = loadOnnx(builder.serialize(), {});
        // Three runs of the same graph, so a later run can reuse the buffers an earlier run
        // filled; only the bias may appear in its output.
        for (int run = 0; run < 3; ++run) {
            Tensor y = graph->run({{"x", Tensor(ElementType::Float32, {1, 0, 3, 40})}, {"w", Tensor(ElementType::Float32, {2, 0, 1, 3})}}).at("y");
            // A 1x3 kernel without padding gives (3 - 1) / s0 + 1 rows and (40 - 3) / s1 + 1
            // columns; strides 2x3 give 2 rows of 13.
            Ints shape{1, 2, (3 - 1) / strides[0] + 1, (40 - 3) / strides[1] + 1};
            ASSERT_EQ(y.shape(), shape);
            std::int64_t plane = shape[2] * shape[3];
            // With batch 1 the first plane belongs to filter 0, whose bias is 0.892, and the
            // second to filter 1, whose bias is -0.25.
            for (std::int64_t i = 0; i < y.elementCount(); ++i) ASSERT_EQ(y.data<float>()[i], i < plane ? 0.892f : -0.25f) << "run " << run << ", element " << i;
        }
    }
}

// A convolution whose result is also read elsewhere (here: a graph output) keeps it unrectified.
TEST(ConvolutionRoads, keepTheRawResultWhereSomethingElseReadsIt) {
    std::mt19937 random(3);
    std::unordered_map<std::string, Tensor> inputs{{"x", randomTensor({1, 2, 6, 40}, random)}};
    Tensor w = randomTensor({8, 2, 3, 3}, random);
    OnnxBuilder builder;
    builder.input("x", ElementType::Float32, {1, 2, 6, 40});
    builder.constant("w", ElementType::Float32, {8, 2, 3, 3}, std::vector<double>(w.data<float>(), w.data<float>() + w.elementCount()));
    builder.output("raw", ElementType::Float32).output("y", ElementType::Float32);
    // raw is a graph output and also the LeakyRelu's input, so the convolution must still produce
    // it before any activation.
    builder.node("Conv", {"x", "w"}, {"raw"}, {OnnxAttribute::ints("pads", {1, 1, 1, 1})});
    builder.node("LeakyRelu", {"raw"}, {"y"}, {OnnxAttribute("alpha", 0.25f)});
    auto outputs = loadOnnx(builder.serialize(), {})->run(inputs);
    const Tensor& raw = outputs.at("raw");
    const Tensor& y = outputs.at("y");
    ASSERT_EQ(raw.shape(), (Ints{1, 8, 6, 40}));
    ASSERT_EQ(y.shape(), raw.shape());
    // Counting negatives shows the random data exercised the activation; had every raw value been
    // non-negative, the check of y would prove nothing.
    std::int64_t negatives = 0;
    for (std::int64_t i = 0; i < raw.elementCount(); ++i) {
        float v = raw.data<float>()[i];
        negatives += v < 0;
        ASSERT_FLOAT_EQ(y.data<float>()[i], v < 0 ? 0.25f * v : v) << "element " << i;
    }
    EXPECT_GT(negatives, 0);
}

// A 2x2 max pooling behind a convolution whose result is also read elsewhere pools it without changing it; one
// whose convolution leaves less than a 2x2 window is refused as the pooling alone would be.
TEST(ConvolutionRoads, poolingBehindAConvolutionKeepsTheSharedResultAndRefusesTooSmallAnOutput) {
    std::mt19937 random(5);
    // Pads of 1 keep a 3x3 convolution at the input's size; the 2x2 stride-2 pooling then halves
    // it, and both the convolution result and the pooled result are graph outputs.
    auto build = [](const Ints& xShape) {
        OnnxBuilder builder;
        builder.input("x", ElementType::Float32, {xShape.begin(), xShape.end()}).input("w", ElementType::Float32, {4, xShape[1], 3, 3});
        builder.output("raw", ElementType::Float32).output("y", ElementType::Float32);
        builder.node("Conv", {"x", "w"}, {"raw"}, {OnnxAttribute::ints("pads", {1, 1, 1, 1})});
        builder.node("MaxPool", {"raw"}, {"y"}, {OnnxAttribute::ints("kernel_shape", {2, 2}), OnnxAttribute::ints("strides", {2, 2})});
        return loadOnnx(builder.serialize(), {});
    };
    std::unordered_map<std::string, Tensor> inputs{{"x", randomTensor({1, 1, 6, 9}, random)}, {"w", randomTensor({4, 1, 3, 3}, random)}};
    auto outputs = build({1, 1, 6, 9})->run(inputs);
    const Tensor& raw = outputs.at("raw");
    const Tensor& y = outputs.at("y");
    ASSERT_EQ(raw.shape(), (Ints{1, 4, 6, 9}));
    // 6x9 pooled by 2x2 windows at stride 2 without ceil mode gives 3 rows and 9 / 2 = 4 columns,
    // leaving raw's last column unread.
    ASSERT_EQ(y.shape(), (Ints{1, 4, 3, 4}));
    for (std::int64_t p = 0, index = 0; p < 4; ++p)
        for (std::int64_t oy = 0; oy < 3; ++oy)
            for (std::int64_t ox = 0; ox < 4; ++ox, ++index) {
                // p runs over the four filter planes of 6x9; the window starts at row 2 oy, column
                // 2 ox, and offsets 0, 1, 9 and 10 are its four cells in rows of 9.
                const float* window = raw.data<float>() + (p * 6 + 2 * oy) * 9 + 2 * ox;
                ASSERT_EQ(y.data<float>()[index], std::max({window[0], window[1], window[9], window[10]})) << "element " << index;
            }

    // Without the second reader the pooling is folded into the convolution; a one-row output still fails.
    OnnxBuilder builder;
    // A 1x9 input gives a 1x9 convolution output, one row short of a 2x2 window.
    builder.input("x", ElementType::Float32, {1, 1, 1, 9}).input("w", ElementType::Float32, {4, 1, 3, 3}).output("y", ElementType::Float32);
    // z is not a graph output, so the MaxPool is its only reader.
    builder.node("Conv", {"x", "w"}, {"z"}, {OnnxAttribute::ints("pads", {1, 1, 1, 1})});
    builder.node("MaxPool", {"z"}, {"y"}, {OnnxAttribute::ints("kernel_shape", {2, 2}), OnnxAttribute::ints("strides", {2, 2})});
    auto graph = loadOnnx(builder.serialize(), {});
    try {
        graph->run({{"x", randomTensor({1, 1, 1, 9}, random)}, {"w", inputs.at("w")}});
        FAIL() << "a 1-row output was pooled";
    } catch (const std::exception& e) {
        // Matched by message text, so rewording that error breaks this check.
        EXPECT_NE(std::string(e.what()).find("kernel is larger than the padded input"), std::string::npos) << e.what();
    }
}

// pads lists all begins, then all ends; ceil selects ceil_mode.
struct PoolCase {
    const char* name;
    Ints spatial, kernel, strides, dilations, pads;
    bool ceil = false;
};

TEST(ConvolutionRoads, maxPoolingMatchesDirectEvaluationForFloatsAndIntegers) {
    const std::vector<PoolCase> cases = {
        {"2x2 stride 2 (a CNN's pooling), odd width", {8, 13}, {2, 2}, {2, 2}, {1, 1}, {0, 0, 0, 0}},
        {"2x2 stride 2 over rows of more than 32 outputs, padding above", {5, 70}, {2, 2}, {2, 2}, {1, 1}, {1, 0, 0, 0}},
        {"3x2 at row stride 1, column stride 2, dilated rows", {7, 36}, {3, 2}, {1, 2}, {2, 1}, {0, 0, 0, 0}},
        {"9x2 at column stride 2: taller than the pair pooling takes", {10, 8}, {9, 2}, {1, 2}, {1, 1}, {0, 0, 0, 0}},
        {"2x2 stride 2 in ceil mode, odd width: the last window hangs past the row", {5, 9}, {2, 2}, {2, 2}, {1, 1}, {0, 0, 0, 0}, true},
        {"3x3 stride 1, padding 1", {7, 9}, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1}},
        {"3x2 stride (2, 3), dilation (2, 1), uneven padding", {11, 17}, {3, 2}, {2, 3}, {2, 1}, {2, 0, 1, 1}},
        {"ceil mode leaves a window hanging past the row", {6, 7}, {2, 3}, {2, 2}, {1, 1}, {0, 0, 0, 0}, true},
        {"1-D, kernel 4 stride 3, padding", {29}, {4}, {3}, {1}, {2, 1}},
        {"window wider than the input", {3, 4}, {3, 6}, {1, 1}, {1, 1}, {1, 2, 1, 2}},
    };
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int64_t> integers(-1000, 1000);
    for (const PoolCase& c : cases) {
        for (ElementType type : {ElementType::Float32, ElementType::Int64}) {
            SCOPED_TRACE(std::string(c.name) + (type == ElementType::Int64 ? ", int64" : ", float"));
            // Batch 2 by 3 channels gives the six planes walked by p below.
            Ints shape{2, 3};
            shape.insert(shape.end(), c.spatial.begin(), c.spatial.end());
            Tensor x = randomTensor(shape, random);
            // The int64 variant replaces the float input with values drawn from -1000 to 1000 in
            // the same shape.
            if (type == ElementType::Int64) {
                Tensor ints(ElementType::Int64, shape);
                for (std::int64_t i = 0; i < ints.elementCount(); ++i) ints.data<std::int64_t>()[i] = integers(random);
                x = ints;
            }
            OnnxBuilder builder;
            builder.input("x", type, {shape.begin(), shape.end()}).output("y", type);
            builder.node("MaxPool", {"x"}, {"y"},
                         {OnnxAttribute::ints("kernel_shape", c.kernel), OnnxAttribute::ints("strides", c.strides),
                          OnnxAttribute::ints("dilations", c.dilations), OnnxAttribute::ints("pads", c.pads), OnnxAttribute("ceil_mode", c.ceil ? 1 : 0)});
            Tensor y = loadOnnx(builder.serialize(), {})->run({{"x", x}}).at("y");

            // The convolution geometry helper, with one channel, one filter, one group and no
            // activation, supplies the window's shapes and taps.
            ConvCase geometry{c.name, c.spatial, c.kernel, c.strides, c.dilations, c.pads, 1, 1, 1, ""};
            Axes a = axesOf(geometry, c.ceil);
            Ints expectedShape{2, 3};
            // Axes holds three spatial axes with the case's own at the end, so only those are
            // taken: a.out[2] alone for the 1-D case.
            for (std::size_t i = 3 - c.spatial.size(); i < 3; ++i) expectedShape.push_back(a.out[i]);
            ASSERT_EQ(y.shape(), expectedShape);
            // inputSize is one plane's element count across the three axes, used to move the
            // in-plane offset at into plane p.
            std::int64_t inputSize = a.in[0] * a.in[1] * a.in[2], index = 0;
            for (std::int64_t p = 0; p < 6; ++p)
                for (std::int64_t o0 = 0; o0 < a.out[0]; ++o0)
                    for (std::int64_t o1 = 0; o1 < a.out[1]; ++o1)
                        for (std::int64_t o2 = 0; o2 < a.out[2]; ++o2, ++index) {
                            double best = -std::numeric_limits<double>::infinity();
                            a.forEachTap(o0, o1, o2, [&](std::int64_t, std::int64_t at) {
                                at += p * inputSize;
                                // Integers within 1000 in magnitude convert to double exactly, so
                                // the maximum and the comparison below are exact for both types.
                                best = std::max(best, type == ElementType::Int64 ? double(x.data<std::int64_t>()[at]) : double(x.data<float>()[at]));
                            });
                            double got = type == ElementType::Int64 ? double(y.data<std::int64_t>()[index]) : double(y.data<float>()[index]);
                            // An exact comparison holds because a maximum returns one of its
                            // inputs unchanged.
                            ASSERT_EQ(got, best) << "element " << index;
                        }
        }
    }
}

// 1-D transposed convolutions (a vocoder's upsampling) against the sum that defines them: every input
// position i adds W[c, m, k] x[c, i] at output i s + k - pad. Kernels longer and shorter than the stride, not a
// multiple of it, padding, output_padding and output_shape cut or extend the output, and channel counts that
// send each phase down the packed-panel roads, and no input channels at all; weights given at run time and constant
// ones (reordered at load).
TEST(ConvolutionRoads, transposedConvolutionsMatchTheirDefiningSum) {
    // padBegin and padEnd apply only when outputShape is empty; an empty outputPadding means none.
    struct Case {
        const char* name;
        std::int64_t batch, channels, outChannels, length, kernel, stride, padBegin, padEnd;
        Ints outputPadding, outputShape;
        bool bias;
    };
    const std::vector<Case> cases = {
        {"x10 with kernel 20, 48 -> 24 channels, padding 5", 1, 48, 24, 37, 20, 10, 5, 5, {}, {}, true},
        {"x6 with kernel 12, padding 3, batch of 2", 2, 16, 8, 45, 12, 6, 3, 3, {}, {}, true},
        {"x5 with kernel 15 to one channel, no bias", 1, 22, 1, 50, 15, 5, 5, 5, {}, {}, false},
        {"x3, kernel 7 (not a multiple), uneven padding, output_padding 2", 1, 9, 11, 40, 7, 3, 2, 4, {2}, {}, true},
        {"stride longer than the kernel: positions only the bias reaches", 1, 5, 6, 33, 3, 4, 0, 0, {}, {}, true},
        {"stride 1", 1, 12, 10, 64, 5, 1, 2, 2, {}, {}, false},
        {"output_shape longer than the input covers", 1, 4, 3, 40, 4, 2, 0, 0, {}, {96}, true},
        {"a streaming step of a few frames, x8 with kernel 16", 1, 32, 16, 3, 16, 8, 4, 4, {}, {}, true},
        // Nothing to sum: each output channel is its bias, or zero (the phase road, then the short input's product).
        {"no input channels, x2 with kernel 3", 1, 0, 2, 40, 3, 2, 0, 0, {}, {}, true},
        {"no input channels and no bias", 2, 0, 3, 40, 5, 2, 1, 1, {}, {}, false},
        {"no input channels, a short input", 1, 0, 2, 4, 3, 2, 0, 0, {}, {}, true},
    };
    std::mt19937 random(65);
    for (const Case& c : cases) {
        for (bool constantWeights : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (constantWeights ? ", constant weights" : ""));
            Tensor x = randomTensor({c.batch, c.channels, c.length}, random);
            // The weight is laid out input channels by output channels by kernel, the ONNX
            // ConvTranspose order the sum below indexes.
            Tensor w = randomTensor({c.channels, c.outChannels, c.kernel}, random);
            Tensor b = randomTensor({c.outChannels}, random);
            OnnxBuilder builder;
            builder.input("x", ElementType::Float32, {c.batch, c.channels, c.length});
            std::vector<std::string> inputs{"x", "w"};
            std::unordered_map<std::string, Tensor> feeds{{"x", x}};
            if (constantWeights) {
                builder.constant("w", ElementType::Float32, {c.channels, c.outChannels, c.kernel}, std::vector<double>(w.data<float>(), w.data<float>() + w.elementCount()));
            } else {
                builder.input("w", ElementType::Float32, {c.channels, c.outChannels, c.kernel});
                feeds.emplace("w", w);
            }
            if (c.bias) {
                builder.input("b", ElementType::Float32, {c.outChannels});
                inputs.push_back("b");
                feeds.emplace("b", b);
            }
            std::vector<OnnxAttribute> attributes{OnnxAttribute::ints("strides", {c.stride})};
            // Either pads or output_shape is given; with output_shape the runtime derives the
            // padding itself.
            if (c.outputShape.empty()) attributes.push_back(OnnxAttribute::ints("pads", {c.padBegin, c.padEnd}));
            else attributes.push_back(OnnxAttribute::ints("output_shape", c.outputShape));
            if (!c.outputPadding.empty()) attributes.push_back(OnnxAttribute::ints("output_padding", c.outputPadding));
            builder.output("y", ElementType::Float32).node("ConvTranspose", inputs, {"y"}, attributes);
            Tensor y = loadOnnx(builder.serialize(), {})->run(feeds).at("y");

            // The first entry gives (37 - 1) * 10 + 20 = 380, and padding 5 on each side leaves
            // 370 outputs.
            std::int64_t full = (c.length - 1) * c.stride + c.kernel + (c.outputPadding.empty() ? 0 : c.outputPadding[0]);
            std::int64_t outLength = c.outputShape.empty() ? full - c.padBegin - c.padEnd : c.outputShape[0];
            // With output_shape, the padding is what brings the full length to it (none when it is longer).
            std::int64_t shift = c.outputShape.empty() ? c.padBegin : std::max<std::int64_t>(0, full - outLength) / 2;
            ASSERT_EQ(y.shape(), (Ints{c.batch, c.outChannels, outLength}));
            std::vector<double> expected(static_cast<std::size_t>(c.batch * c.outChannels * outLength)), magnitude(expected.size());
            for (std::int64_t n = 0; n < c.batch; ++n)
                for (std::int64_t m = 0; m < c.outChannels; ++m) {
                    std::size_t row = static_cast<std::size_t>((n * c.outChannels + m) * outLength);
                    for (std::int64_t o = 0; o < outLength; ++o) {
                        // Each output starts at its bias, or 0 without one; magnitude sums the
                        // absolute values of everything added, for the tolerance below.
                        expected[row + o] = c.bias ? b.data<float>()[m] : 0.0;
                        magnitude[row + o] = std::fabs(expected[row + o]);
                    }
                    for (std::int64_t ch = 0; ch < c.channels; ++ch)
                        for (std::int64_t i = 0; i < c.length; ++i)
                            for (std::int64_t k = 0; k < c.kernel; ++k) {
                                // For the entry with stride 4 and kernel 3, o = 4i + k with k
                                // below 3, so positions 3, 7, 11 and so on get no term and keep
                                // the bias.
                                std::int64_t o = i * c.stride + k - shift;
                                if (o < 0 || o >= outLength) continue;
                                double term = double(w.data<float>()[(ch * c.outChannels + m) * c.kernel + k]) * x.data<float>()[(n * c.channels + ch) * c.length + i];
                                expected[row + o] += term;
                                magnitude[row + o] += std::fabs(term);
                            }
                }
            // The bound scales with the sum of the terms' magnitudes, not with the result, so a
            // sum that cancels large terms is held only to the accuracy float32 accumulation
            // allows.
            for (std::size_t i = 0; i < expected.size(); ++i)
                ASSERT_NEAR(y.data<float>()[i], expected[i], 1e-6 + 1e-5 * magnitude[i]) << "element " << i;
        }
    }
}

}  // namespace
