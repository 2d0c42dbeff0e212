// Depthwise convolutions (one input channel per output channel) against direct loops over the window, across
// the geometries the fast path resolves per kernel tap: strides, dilations, uneven padding, channel multipliers.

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

// One depthwise case: the convolution's group equals `channels`, and each input channel feeds
// `multiplier` consecutive output channels.
struct DepthwiseCase {
    const char* name;
    std::vector<std::int64_t> spatial, kernel;      // input size and kernel size per spatial axis
    std::vector<std::int64_t> strides, dilations;  // per spatial axis
    // All begins come first, then all ends, so a 2-D case reads {begin0, begin1, end0, end1}.
    std::vector<std::int64_t> pads;                // begins, then ends
    // `channels` is both the input channel count and the group count; the output has channels *
    // multiplier channels.
    std::int64_t channels, multiplier;
};

// Direct evaluation; a 1-D case is a 2-D one of height 1.
std::vector<float> reference(const DepthwiseCase& c, const Tensor& x, const Tensor& w, const Tensor& b, std::vector<std::int64_t>& outShape) {
    // A 1-D case is evaluated as 2-D: axis 0 becomes a dummy axis and axis 1 carries the case's
    // only value.
    bool flat = c.spatial.size() == 1;
    // For a 1-D case, axis 0 yields `one` (1 for sizes, strides and dilations, 0 for pads) and
    // axis 1 yields v[0]; otherwise v[d] is read directly.
    auto axis = [&](const std::vector<std::int64_t>& v, int d, std::int64_t one) { return flat ? (d == 0 ? one : v[0]) : v[static_cast<std::size_t>(d)]; };
    std::int64_t rank = static_cast<std::int64_t>(c.spatial.size());
    std::int64_t in[2], k[2], s[2], dl[2], pb[2], out[2];
    for (int d = 0; d < 2; ++d) {
        in[d] = axis(c.spatial, d, 1);
        k[d] = axis(c.kernel, d, 1);
        s[d] = axis(c.strides, d, 1);
        dl[d] = axis(c.dilations, d, 1);
        // The first `rank` pad entries are the begins and the rest are the ends, matching the ONNX
        // "pads" layout passed to the node.
        std::vector<std::int64_t> begins(c.pads.begin(), c.pads.begin() + rank), ends(c.pads.begin() + rank, c.pads.end());
        pb[d] = axis(begins, d, 0);
        // Floor division gives the number of whole windows. For in 23, pads 3 and 0, kernel 3,
        // dilation 2, stride 2: (23+3+0-4-1)/2+1 = 11. A kernel of 7 over 4 inputs padded 3 and 3
        // still gives 4.
        out[d] = (in[d] + pb[d] + axis(ends, d, 0) - dl[d] * (k[d] - 1) - 1) / s[d] + 1;
    }
    std::int64_t outChannels = c.channels * c.multiplier;
    outShape = {1, outChannels};
    // A 1-D case skips the dummy axis, so its shape is [1, C*M, width] as the runtime reports it.
    for (int d = flat ? 1 : 0; d < 2; ++d) outShape.push_back(out[d]);
    std::vector<float> y;
    for (std::int64_t m = 0; m < outChannels; ++m)
        for (std::int64_t oy = 0; oy < out[0]; ++oy)
            for (std::int64_t ox = 0; ox < out[1]; ++ox) {
                // Accumulates in double, starting from the output channel's bias.
                double sum = b.data<float>()[m];
                for (std::int64_t ky = 0; ky < k[0]; ++ky)
                    for (std::int64_t kx = 0; kx < k[1]; ++kx) {
                        std::int64_t iy = oy * s[0] + ky * dl[0] - pb[0], ix = ox * s[1] + kx * dl[1] - pb[1];
                        // Taps that fall in the padding contribute nothing, which is the same as
                        // zero padding.
                        if (iy < 0 || iy >= in[0] || ix < 0 || ix >= in[1]) continue;
                        // The weight is laid out [C*M, 1, k0, k1], so each output channel m has
                        // its own kernel. m / multiplier picks the one input channel it reads;
                        // with multiplier 2, outputs 0 and 1 both read channel 0.
                        sum += double(w.data<float>()[(m * k[0] + ky) * k[1] + kx]) * x.data<float>()[((m / c.multiplier) * in[0] + iy) * in[1] + ix];
                    }
                y.push_back(static_cast<float>(sum));
            }
    return y;
}

TEST(DepthwiseConvolution, matchesDirectEvaluationAcrossWindowGeometries) {
    const std::vector<DepthwiseCase> cases = {
        {"1-D, kernel 9, same padding", {40}, {9}, {1}, {1}, {4, 4}, 6, 1},
        {"1-D, stride 2, dilation 2, uneven padding", {23}, {3}, {2}, {2}, {3, 0}, 3, 1},
        {"1-D, kernel wider than the input", {4}, {7}, {1}, {1}, {3, 3}, 2, 1},
        {"2-D, 3x3, stride 2, padding 1 (subsampling)", {17, 12}, {3, 3}, {2, 2}, {1, 1}, {1, 1, 1, 1}, 5, 1},
        {"2-D, uneven strides, dilations and padding", {11, 14}, {3, 2}, {1, 3}, {2, 1}, {2, 0, 1, 3}, 3, 1},
        {"2-D, channel multiplier 2, no padding", {6, 9}, {2, 3}, {1, 1}, {1, 1}, {0, 0, 0, 0}, 4, 2},
    };
    // A fixed seed, so every run draws the same tensors.
    std::mt19937 random(5);
    for (const DepthwiseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The weight's second axis is 1 because each group holds exactly one input channel.
        std::vector<std::int64_t> xShape{1, c.channels}, wShape{c.channels * c.multiplier, 1};
        xShape.insert(xShape.end(), c.spatial.begin(), c.spatial.end());
        wShape.insert(wShape.end(), c.kernel.begin(), c.kernel.end());
        std::unordered_map<std::string, Tensor> inputs{{"x", randomTensor(xShape, random)}, {"w", randomTensor(wShape, random)},
                                                       {"b", randomTensor({c.channels * c.multiplier}, random)}};
        OnnxBuilder builder;
        builder.input("x", ElementType::Float32, {xShape.begin(), xShape.end()});
        builder.input("w", ElementType::Float32, {wShape.begin(), wShape.end()});
        builder.input("b", ElementType::Float32, {c.channels * c.multiplier});
        builder.output("y", ElementType::Float32, {});
        // Setting group to the channel count is what makes this Conv depthwise. Pads are passed in
        // the same begins-then-ends order that reference() reads.
        builder.node("Conv", {"x", "w", "b"}, {"y"},
                     {OnnxAttribute("group", c.channels), OnnxAttribute::ints("strides", c.strides),
                      OnnxAttribute::ints("dilations", c.dilations), OnnxAttribute::ints("pads", c.pads)});
        Tensor y = loadOnnx(builder.serialize(), {})->run(inputs).at("y");
        std::vector<std::int64_t> expectedShape;
        auto expected = reference(c, inputs.at("x"), inputs.at("w"), inputs.at("b"), expectedShape);
        // The shape is asserted first, so the element loop below never indexes past `expected`.
        ASSERT_EQ(y.shape(), expectedShape);
        for (std::int64_t i = 0; i < y.elementCount(); ++i)
            ASSERT_NEAR(y.data<float>()[i], expected[static_cast<std::size_t>(i)], 1e-5f) << "element " << i;
    }
}

}  // namespace
