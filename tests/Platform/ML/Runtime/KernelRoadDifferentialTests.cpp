// Every road of the convolution and product kernels against direct evaluation, over seeded random shapes, once
// for each road this process can take (the panel kernels of its vector road, AVX-512 or AVX2, and the plain road
// everywhere; ctest runs it again with each vector road forced):
// strides, explicit and automatic padding, dilations, groups, empty batches, images, channels and filters, widths
// at and around the panel widths (32 and 48 columns) and filter counts around the blocks of 8, with a bias, a Relu
// or LeakyRelu and a 2x2 max pooling folded in.

#include "Platform/ML/Runtime/Graph.hpp"
#include "Platform/ML/Runtime/Kernels/PackedMatrix.hpp"
#include "Platform/ML/Runtime/Kernels/VectorRoad.hpp"

#include "DirectConvolution.hpp"
#include "TensorValues.hpp"
#include "support/OnnxBuilder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace platform::ml::runtime;
using platform::ml::runtime::kernels::PackedMatrix;
namespace kernels = platform::ml::runtime::kernels;
using testsupport::ConvCase;
using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;
using testsupport::randomTensor;
using Ints = std::vector<std::int64_t>;

struct Road {
    const char* name;
    bool plain;
};

// The roads this processor can take.
std::vector<Road> roadsOfThisProcessor() {
    PackedMatrix::usePlainRoad(false);
    std::vector<Road> roads{{"plain x86-64", true}};
    if (PackedMatrix::panelsAvailable()) roads.push_back({kernels::roadName(kernels::vectorRoad()), false});
    return roads;
}

// Sends the kernels down one road for a scope.
class RoadTaken {
public:
    explicit RoadTaken(const Road& road) { PackedMatrix::usePlainRoad(road.plain); }
    ~RoadTaken() { PackedMatrix::usePlainRoad(false); }
    RoadTaken(const RoadTaken&) = delete;
    RoadTaken& operator=(const RoadTaken&) = delete;
};

std::int64_t draw(std::mt19937& random, std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(random); }

template <typename T> T oneOf(std::mt19937& random, const std::vector<T>& choices) {
    return choices[static_cast<std::size_t>(draw(random, 0, static_cast<std::int64_t>(choices.size()) - 1))];
}

// Output widths at and around the panel widths, the vector widths and a band's block of 32, and a few others.
const std::vector<std::int64_t> kWidths = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65, 95, 96, 97};
// Filters per group, around the blocks of 8 rows.
const std::vector<std::int64_t> kFilters = {1, 2, 3, 7, 8, 9, 15, 16, 17, 24, 25};

// The shapes that lead a convolution down each of its roads on a processor with the panel kernel (on the plain
// road all but the depthwise and pointwise ones take the im2col copy).
enum class Layout { Depthwise, Pointwise, ShortReduction, InPlace, Panels, ThreeD, Count };
const char* const kLayoutNames[] = {"depthwise", "pointwise", "short reduction", "read in place", "panels", "3-D"};

struct Generated {
    ConvCase conv{};
    std::string name;
    std::string autoPad = "NOTSET";
    std::int64_t depth = 0;  // terms per output
};

Generated generate(Layout layout, std::mt19937& random) {
    Generated g;
    ConvCase& c = g.conv;
    std::size_t rank = layout == Layout::ThreeD ? 3 : layout == Layout::Pointwise ? static_cast<std::size_t>(draw(random, 1, 3)) : static_cast<std::size_t>(draw(random, 1, 2));
    bool unitStrides = layout == Layout::Pointwise || layout == Layout::InPlace;
    c.kernel.assign(rank, 1);
    c.strides.assign(rank, 1);
    c.dilations.assign(rank, 1);
    for (std::size_t d = 0; d < rank; ++d) {
        if (layout != Layout::Pointwise) c.kernel[d] = draw(random, 1, d + 1 == rank ? 7 : 3);
        if (!unitStrides) c.strides[d] = draw(random, 1, 3);
        if (layout != Layout::Pointwise && draw(random, 0, 3) == 0) c.dilations[d] = draw(random, 2, 3);
    }
    if (layout == Layout::ShortReduction) c.strides[rank - 1] = 1;
    if (layout == Layout::Panels && c.strides[rank - 1] == 1) c.strides[rank - 1] = draw(random, 2, 4);
    // At stride 1 a kernel wide beside a short row goes through panels too: reading in place would compute
    // mostly padding columns.
    bool wideBesideRow = layout == Layout::Panels && rank == 2 && draw(random, 0, 3) == 0;
    if (wideBesideRow) {
        c.strides = {1, 1};
        c.dilations[1] = 1;
        c.kernel[1] = draw(random, 5, 7);
    }
    // Channels, groups and filters.
    std::int64_t group = 1, groupChannels = 1;
    switch (layout) {
    case Layout::Depthwise:
        groupChannels = 1;
        group = draw(random, 2, 12);
        break;
    case Layout::ShortReduction:
        group = draw(random, 1, 2);
        groupChannels = draw(random, 1, 3);
        break;
    case Layout::InPlace:
        group = draw(random, 1, 2);
        groupChannels = draw(random, 4, 12);
        break;
    default:
        group = oneOf<std::int64_t>(random, {1, 1, 2, 3});
        groupChannels = draw(random, 1, 9);
    }
    std::int64_t kernelSize = 1;
    for (auto k : c.kernel) kernelSize *= k;
    // The short road sums at most 32 terms, the in-place road more.
    if (layout == Layout::ShortReduction) groupChannels = std::max<std::int64_t>(1, std::min(groupChannels, 32 / kernelSize));
    if (layout == Layout::InPlace || wideBesideRow) groupChannels = std::max(groupChannels, 33 / kernelSize + 1);
    std::int64_t filters = layout == Layout::Depthwise ? draw(random, 1, 3) : oneOf(random, kFilters);
    if (layout != Layout::Depthwise && draw(random, 0, 14) == 0) groupChannels = 0;  // no input channels
    if (draw(random, 0, 19) == 0) filters = 0;                                      // no filters
    c.group = group;
    c.channels = group * groupChannels;
    c.outChannels = group * filters;
    c.batch = draw(random, 0, 24) == 0 ? 0 : draw(random, 1, 4) == 1 ? 2 : 1;
    // Sizes: from a wanted output size back to the input's, with explicit or automatic padding.
    c.spatial.assign(rank, 0);
    c.pads.assign(2 * rank, 0);
    bool automatic = layout != Layout::Pointwise && draw(random, 0, 3) == 0;
    if (automatic) g.autoPad = oneOf<std::string>(random, {"SAME_UPPER", "SAME_LOWER", "VALID"});
    for (std::size_t d = 0; d < rank; ++d) {
        bool last = d + 1 == rank;
        std::int64_t out = last ? oneOf(random, kWidths) : draw(random, 1, rank == 3 ? 3 : 6);
        if (wideBesideRow) out = last ? draw(random, 1, 2 * (c.kernel[1] - 1) - 1) : draw(random, 2, 6);
        std::int64_t extent = c.dilations[d] * (c.kernel[d] - 1) + 1;
        if (g.autoPad == "SAME_UPPER" || g.autoPad == "SAME_LOWER") {
            c.spatial[d] = std::max<std::int64_t>(1, out * c.strides[d] - draw(random, 0, c.strides[d] - 1));
            std::int64_t outSize = (c.spatial[d] + c.strides[d] - 1) / c.strides[d];
            std::int64_t total = std::max<std::int64_t>(0, (outSize - 1) * c.strides[d] + extent - c.spatial[d]);
            c.pads[d] = g.autoPad == "SAME_UPPER" ? total / 2 : total - total / 2;
            c.pads[d + rank] = total - c.pads[d];
            continue;
        }
        if (layout != Layout::Pointwise && g.autoPad == "NOTSET") {
            c.pads[d] = draw(random, 0, extent - 1);
            c.pads[d + rank] = draw(random, 0, extent - 1);
        }
        std::int64_t in = (out - 1) * c.strides[d] + extent - c.pads[d] - c.pads[d + rank] + draw(random, 0, c.strides[d] - 1);
        if (in < 1) {
            c.pads[d] = c.pads[d + rank] = 0;
            in = (out - 1) * c.strides[d] + extent;
        }
        c.spatial[d] = in;
    }
    // An empty image whose padding alone holds the window.
    if (g.autoPad == "NOTSET" && layout != Layout::Pointwise && draw(random, 0, 24) == 0) {
        std::size_t d = static_cast<std::size_t>(draw(random, 0, static_cast<std::int64_t>(rank) - 1));
        c.spatial[d] = 0;
        c.pads[d] = c.dilations[d] * (c.kernel[d] - 1) + 1;
    }
    c.activation = oneOf<const char*>(random, {"", "Relu", "LeakyRelu"});
    c.alpha = std::uniform_real_distribution<float>(0.01f, 0.5f)(random);
    c.bias = draw(random, 0, 2) > 0;
    // A 2x2 max pooling behind a 2-D convolution whose output holds one.
    Ints output;
    testsupport::Axes axes = testsupport::axesOf(c);
    for (std::size_t i = 3 - rank; i < 3; ++i) output.push_back(axes.out[i]);
    c.pooled = rank == 2 && output[0] >= 2 && output[1] >= 2 && draw(random, 0, 2) == 0;
    g.depth = groupChannels;
    for (auto k : c.kernel) g.depth *= k;
    g.name = std::string(kLayoutNames[static_cast<int>(layout)]) + ": x [" + std::to_string(c.batch) + "," + std::to_string(c.channels);
    for (auto s : c.spatial) g.name += "," + std::to_string(s);
    g.name += "] w [" + std::to_string(c.outChannels) + "," + std::to_string(groupChannels);
    for (auto k : c.kernel) g.name += "," + std::to_string(k);
    auto list = [](const Ints& values) {
        std::string t;
        for (std::size_t i = 0; i < values.size(); ++i) t += (i ? "," : "") + std::to_string(values[i]);
        return "[" + t + "]";
    };
    g.name += "] group " + std::to_string(c.group) + " strides " + list(c.strides) + " dilations " + list(c.dilations) + " pads " + list(c.pads) +
              " auto_pad " + g.autoPad + (c.bias ? " bias" : "") + " " + c.activation + (c.pooled ? " pooled" : "");
    return g;
}

TEST(KernelRoadDifferential, convolutionsMatchDirectEvaluationOnEveryRoad) {
    constexpr int perLayout = 100;
    int checked = 0;
    for (const Road& road : roadsOfThisProcessor()) {
        RoadTaken taken(road);
        std::mt19937 random(20261214);
        for (int i = 0; i < perLayout * static_cast<int>(Layout::Count); ++i) {
            Generated g = generate(static_cast<Layout>(i % static_cast<int>(Layout::Count)), random);
            g.conv.name = g.name.c_str();
            SCOPED_TRACE(std::string(road.name) + ", case " + std::to_string(i) + ", " + g.name);
            double relative = 1e-6 * std::max(1.0, std::sqrt(static_cast<double>(g.depth) / 16.0));
            std::string mismatch;
            try {
                mismatch = testsupport::convolutionMismatch(g.conv, random, g.autoPad, relative);
            } catch (const std::exception& e) {
                mismatch = std::string("failed: ") + e.what();
            }
            ASSERT_EQ(mismatch, "");
            ++checked;
        }
    }
    EXPECT_GE(checked, perLayout * static_cast<int>(Layout::Count));
}

// op(A) * op(B) scaled by alpha, plus beta * C (a row of n broadcast over the rows), then with `swish` v *
// sigmoid(v); `magnitude` gets the sum of |terms| per element.
std::vector<double> directProductOf(const Tensor& a, const Tensor& b, std::int64_t m, std::int64_t k, std::int64_t n, bool transposeA, bool transposeB,
                                  double alpha, double beta, const Tensor* c, bool swish, std::vector<double>& magnitude) {
    std::vector<double> y;
    for (std::int64_t i = 0; i < m; ++i)
        for (std::int64_t j = 0; j < n; ++j) {
            double sum = 0, scale = 0;
            for (std::int64_t p = 0; p < k; ++p) {
                double term = double(a.data<float>()[transposeA ? p * m + i : i * k + p]) * b.data<float>()[transposeB ? j * k + p : p * n + j];
                sum += term;
                scale += std::fabs(term);
            }
            sum *= alpha;
            scale *= std::fabs(alpha);
            if (c) {
                sum += beta * c->data<float>()[j];
                scale += std::fabs(beta * c->data<float>()[j]);
            }
            if (swish) sum = sum / (1.0 + std::exp(-sum));
            y.push_back(sum);
            magnitude.push_back(scale);
        }
    return y;
}

// The products' roads: a constant matrix packed at load (with a bias and a Swish folded in), matrices fed at
// run time (packed per call, or the library's), one row by a matrix read transposed, and Gemm's transposes and
// scales, over sizes around the row blocks, panel widths and passes over depth.
TEST(KernelRoadDifferential, productsMatchDirectEvaluationOnEveryRoad) {
    enum class Form { ConstantMatMul, FoldedBias, FoldedSwish, InputMatMul, OneRowTransposed, Gemm, Count };
    const std::vector<std::int64_t> rows = {1, 2, 7, 8, 9, 15, 16, 17, 33, 49};
    const std::vector<std::int64_t> columns = {1, 15, 16, 17, 31, 32, 33, 47, 48, 49, 95, 96, 97};
    const std::vector<std::int64_t> depths = {0, 1, 7, 16, 17, 64, 191, 192, 193, 255, 256, 257};
    constexpr int perForm = 60;
    int checked = 0;
    for (const Road& road : roadsOfThisProcessor()) {
        RoadTaken taken(road);
        std::mt19937 random(1214);
        for (int i = 0; i < perForm * static_cast<int>(Form::Count); ++i) {
            auto form = static_cast<Form>(i % static_cast<int>(Form::Count));
            std::int64_t m = form == Form::OneRowTransposed ? 1 : oneOf(random, rows), n = oneOf(random, columns), k = oneOf(random, depths);
            // A constant matrix with no elements is not packed: those take the run-time road.
            if (form != Form::InputMatMul && form != Form::Gemm && k == 0) k = 1;
            bool transposeA = form == Form::Gemm && draw(random, 0, 1) == 1;
            bool transposeB = form == Form::OneRowTransposed || (form == Form::Gemm && draw(random, 0, 1) == 1);
            bool constantB = form == Form::ConstantMatMul || form == Form::FoldedBias || form == Form::FoldedSwish || (form == Form::Gemm && draw(random, 0, 1) == 1);
            double alpha = form == Form::Gemm ? oneOf<double>(random, {1.0, 0.5, -2.0}) : 1.0;
            double beta = form == Form::Gemm ? oneOf<double>(random, {0.0, 1.0, 0.25}) : 1.0;
            bool withC = form == Form::FoldedBias || form == Form::FoldedSwish || (form == Form::Gemm && draw(random, 0, 1) == 1);
            std::int64_t batch = form == Form::ConstantMatMul || form == Form::FoldedSwish ? draw(random, 1, 2) : 1;
            SCOPED_TRACE(std::string(road.name) + ", product " + std::to_string(i) + ": form " + std::to_string(static_cast<int>(form)) + ", m " +
                         std::to_string(m) + ", k " + std::to_string(k) + ", n " + std::to_string(n) + (transposeA ? ", A transposed" : "") +
                         (transposeB ? ", B transposed" : "") + (constantB ? ", constant B" : "") + (withC ? ", with C" : "") +
                         ", alpha " + std::to_string(alpha) + ", beta " + std::to_string(beta) + ", batch " + std::to_string(batch));
            Ints aShape = transposeA ? Ints{k, m} : Ints{m, k};
            if (batch > 1) aShape.insert(aShape.begin(), batch);
            Ints bShape = transposeB ? Ints{n, k} : Ints{k, n};
            Tensor a = randomTensor(aShape, random), b = randomTensor(bShape, random), c = randomTensor({n}, random);
            OnnxBuilder builder;
            builder.input("a", ElementType::Float32, {aShape.begin(), aShape.end()}).output("y", ElementType::Float32);
            std::unordered_map<std::string, Tensor> inputs{{"a", a}};
            if (constantB) {
                builder.constant("b", ElementType::Float32, bShape, std::vector<double>(b.data<float>(), b.data<float>() + b.elementCount()));
            } else {
                builder.input("b", ElementType::Float32, {bShape.begin(), bShape.end()});
                inputs.emplace("b", b);
            }
            if (withC) builder.constant("c", ElementType::Float32, {n}, std::vector<double>(c.data<float>(), c.data<float>() + n));
            switch (form) {
            case Form::Gemm: {
                std::vector<std::string> operands{"a", "b"};
                if (withC) operands.push_back("c");
                builder.node("Gemm", operands, {"y"},
                             {OnnxAttribute("transA", std::int64_t{transposeA}), OnnxAttribute("transB", std::int64_t{transposeB}),
                              OnnxAttribute("alpha", alpha), OnnxAttribute("beta", beta)});
                break;
            }
            case Form::OneRowTransposed:
                builder.node("Transpose", {"b"}, {"bt"}, {OnnxAttribute::ints("perm", {1, 0})});
                builder.node("MatMul", {"a", "bt"}, {"y"});
                break;
            case Form::FoldedBias:
                builder.node("MatMul", {"a", "b"}, {"p"});
                builder.node("Add", {"p", "c"}, {"y"});
                break;
            case Form::FoldedSwish:
                builder.node("MatMul", {"a", "b"}, {"p"});
                builder.node("Add", {"p", "c"}, {"s"});
                builder.node("Sigmoid", {"s"}, {"g"});
                builder.node("Mul", {"s", "g"}, {"y"});
                break;
            default:
                builder.node("MatMul", {"a", "b"}, {"y"});
            }
            Tensor y = loadOnnx(builder.serialize(), {})->run(inputs).at("y");
            std::vector<double> magnitude;
            auto expected = directProductOf(a, b, batch * m, k, n, transposeA, transposeB, alpha, beta, withC ? &c : nullptr, form == Form::FoldedSwish, magnitude);
            ASSERT_EQ(y.elementCount(), static_cast<std::int64_t>(expected.size()));
            ASSERT_EQ(y.shape().back(), n);
            double relative = 1e-6 * std::max(1.0, std::sqrt(static_cast<double>(k) / 16.0));
            for (std::int64_t e = 0; e < y.elementCount(); ++e) {
                auto at = static_cast<std::size_t>(e);
                ASSERT_NEAR(y.data<float>()[e], expected[at], 1e-5 * (1 + std::fabs(expected[at])) + relative * magnitude[at]) << "element " << e;
            }
            ++checked;
        }
    }
    EXPECT_GE(checked, perForm * static_cast<int>(Form::Count));
}

}  // namespace
