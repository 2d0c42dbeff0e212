#pragma once

// Convolutions evaluated directly over each window in double, the reference the runtime's convolution roads are
// checked against.

#include "Platform/ML/Runtime/Graph.hpp"
#include "Platform/ML/Runtime/Tensor.hpp"
#include "Platform/Numerics/Half.hpp"
#include "TensorValues.hpp"
#include "support/OnnxBuilder.hpp"
#include "support/OnnxTypeCodes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace testsupport {

using Ints = std::vector<std::int64_t>;
using platform::ml::runtime::Tensor;

// How a case's weight reaches the convolution: as an input of the graph, or stored in it (in float32, values of
// half precision in float32, or in half precision widened by a Cast as exported graphs do).
enum class WeightStorage { input, float32, halfValuesInFloat32, float16 };

struct ConvCase {
    const char* name;
    Ints spatial, kernel, strides, dilations, pads;  // pads: begins, then ends
    std::int64_t channels, outChannels, group;
    const char* activation;  // "", "Relu" or "LeakyRelu"
    float alpha = 0.0f;
    std::int64_t batch = 1;
    bool bias = true;
    bool pooled = false;  // followed by a 2x2 MaxPool at stride 2
    WeightStorage weights = WeightStorage::input;
};

// A window geometry padded to three spatial axes (leading axes of size 1), so one loop nest serves 1-D to 3-D.
struct Axes {
    std::int64_t in[3], k[3], s[3], d[3], begin[3], out[3];

    // Calls fn(tap, input) for each tap of the window at output (o0, o1, o2) that lies inside the input, with
    // the tap's and the input position's flat indices.
    template <typename Fn> void forEachTap(std::int64_t o0, std::int64_t o1, std::int64_t o2, Fn fn) const {
        for (std::int64_t k0 = 0; k0 < k[0]; ++k0)
            for (std::int64_t k1 = 0; k1 < k[1]; ++k1)
                for (std::int64_t k2 = 0; k2 < k[2]; ++k2) {
                    std::int64_t i0 = o0 * s[0] + k0 * d[0] - begin[0];
                    std::int64_t i1 = o1 * s[1] + k1 * d[1] - begin[1];
                    std::int64_t i2 = o2 * s[2] + k2 * d[2] - begin[2];
                    if (i0 < 0 || i0 >= in[0] || i1 < 0 || i1 >= in[1] || i2 < 0 || i2 >= in[2]) continue;
                    fn((k0 * k[1] + k1) * k[2] + k2, (i0 * in[1] + i1) * in[2] + i2);
                }
    }
};

// `ceil`: pooling's ceil mode, the last window may hang past the input as long as it starts inside it.
inline Axes axesOf(const ConvCase& c, bool ceil = false) {
    Axes a{};
    std::size_t rank = c.spatial.size(), lead = 3 - rank;
    for (std::size_t i = 0; i < 3; ++i) {
        bool real = i >= lead;
        std::size_t r = i - lead;
        a.in[i] = real ? c.spatial[r] : 1;
        a.k[i] = real ? c.kernel[r] : 1;
        a.s[i] = real ? c.strides[r] : 1;
        a.d[i] = real ? c.dilations[r] : 1;
        a.begin[i] = real ? c.pads[r] : 0;
        std::int64_t end = real ? c.pads[r + rank] : 0;
        std::int64_t span = a.in[i] + a.begin[i] + end - a.d[i] * (a.k[i] - 1) - 1;
        a.out[i] = (ceil ? (span + a.s[i] - 1) / a.s[i] : span / a.s[i]) + 1;
        if (ceil && (a.out[i] - 1) * a.s[i] >= a.in[i] + a.begin[i]) --a.out[i];
    }
    return a;
}

// Direct evaluation in double; `magnitude` gets the sum of |terms| per output, the scale of its rounding.
inline std::vector<double> directConvolution(const ConvCase& c, const Tensor& x, const Tensor& w, const Tensor* b, Ints& outShape, std::vector<double>& magnitude) {
    Axes a = axesOf(c);
    outShape = {c.batch, c.outChannels};
    for (std::size_t i = 3 - c.spatial.size(); i < 3; ++i) outShape.push_back(a.out[i]);
    std::int64_t groupIn = c.channels / c.group, groupOut = c.outChannels / c.group;
    std::int64_t inputSize = a.in[0] * a.in[1] * a.in[2], kernelSize = a.k[0] * a.k[1] * a.k[2];
    std::vector<double> y;
    for (std::int64_t n = 0; n < c.batch; ++n)
        for (std::int64_t m = 0; m < c.outChannels; ++m)
            for (std::int64_t o0 = 0; o0 < a.out[0]; ++o0)
                for (std::int64_t o1 = 0; o1 < a.out[1]; ++o1)
                    for (std::int64_t o2 = 0; o2 < a.out[2]; ++o2) {
                        double sum = b ? b->data<float>()[m] : 0.0, scale = std::fabs(sum);
                        for (std::int64_t ci = 0; ci < groupIn; ++ci) {
                            const float* image = x.data<float>() + (n * c.channels + (m / groupOut) * groupIn + ci) * inputSize;
                            const float* kernel = w.data<float>() + (m * groupIn + ci) * kernelSize;
                            a.forEachTap(o0, o1, o2, [&](std::int64_t tap, std::int64_t at) {
                                double term = double(kernel[tap]) * image[at];
                                sum += term;
                                scale += std::fabs(term);
                            });
                        }
                        if (std::string(c.activation) == "Relu") sum = std::max(sum, 0.0);
                        if (std::string(c.activation) == "LeakyRelu" && sum < 0) sum *= c.alpha;
                        y.push_back(sum);
                        magnitude.push_back(scale);
                    }
    return y;
}

// 2x2 max pooling at stride 2 (floor mode) over the last two axes of `y`, in place; each output keeps the
// rounding scale of the largest term in its window.
inline void poolPairs(std::vector<double>& y, std::vector<double>& magnitude, Ints& shape) {
    std::int64_t height = shape[2], width = shape[3], planes = shape[0] * shape[1];
    std::int64_t outHeight = height / 2, outWidth = width / 2;
    std::vector<double> pooled, scale;
    for (std::int64_t p = 0; p < planes; ++p)
        for (std::int64_t oy = 0; oy < outHeight; ++oy)
            for (std::int64_t ox = 0; ox < outWidth; ++ox) {
                double best = -std::numeric_limits<double>::infinity(), largest = 0;
                for (std::int64_t i : {0, 1})
                    for (std::int64_t j : {0, 1}) {
                        auto at = static_cast<std::size_t>((p * height + 2 * oy + i) * width + 2 * ox + j);
                        best = std::max(best, y[at]);
                        largest = std::max(largest, magnitude[at]);
                    }
                pooled.push_back(best);
                scale.push_back(largest);
            }
    y = std::move(pooled);
    magnitude = std::move(scale);
    shape[2] = outHeight;
    shape[3] = outWidth;
}

// Runs `c` through a graph on random inputs (the Conv, its activation and its pooling as separate nodes, which the
// runtime folds together) and compares the result with the direct evaluation. With `autoPad` other than
// "NOTSET" the graph asks for automatic padding and c.pads holds the padding it must come to. An element may be
// off by `relative` times the sum of its terms' magnitudes. Empty when the result matches, else what differs.
inline std::string convolutionMismatch(const ConvCase& c, std::mt19937& random, const std::string& autoPad = "NOTSET", double relative = 1e-6) {
    using namespace platform::ml::runtime;
    Ints xShape{c.batch, c.channels}, wShape{c.outChannels, c.group > 0 ? c.channels / c.group : 0};
    xShape.insert(xShape.end(), c.spatial.begin(), c.spatial.end());
    wShape.insert(wShape.end(), c.kernel.begin(), c.kernel.end());
    std::unordered_map<std::string, Tensor> inputs{{"x", randomTensor(xShape, random)}, {"w", randomTensor(wShape, random)}};
    OnnxBuilder builder;
    builder.input("x", ElementType::Float32, {xShape.begin(), xShape.end()});
    Tensor& w = inputs.at("w");
    if (c.weights == WeightStorage::float16 || c.weights == WeightStorage::halfValuesInFloat32)
        for (std::int64_t i = 0; i < w.elementCount(); ++i)
            w.data<float>()[i] = platform::numerics::halfToFloat(platform::numerics::floatToHalf(w.data<float>()[i]));
    if (c.weights == WeightStorage::input) {
        builder.input("w", ElementType::Float32, {wShape.begin(), wShape.end()});
    } else {
        std::vector<double> values(w.data<float>(), w.data<float>() + w.elementCount());
        bool half = c.weights == WeightStorage::float16;
        builder.constant(half ? "w16" : "w", half ? ElementType::Float16 : ElementType::Float32, {wShape.begin(), wShape.end()}, values);
        if (half) builder.node("Cast", {"w16"}, {"w"}, {OnnxAttribute("to", onnxFloat)});
    }
    std::vector<std::string> convInputs{"x", "w"};
    if (c.bias) {
        inputs.emplace("b", randomTensor({c.outChannels}, random));
        builder.input("b", ElementType::Float32, {c.outChannels});
        convInputs.push_back("b");
    }
    builder.output("y", ElementType::Float32);
    std::string activation = c.activation;
    std::string activated = c.pooled ? "a" : "y";
    std::vector<OnnxAttribute> attributes{OnnxAttribute("group", c.group), OnnxAttribute::ints("strides", c.strides),
                                          OnnxAttribute::ints("dilations", c.dilations)};
    attributes.push_back(autoPad == "NOTSET" ? OnnxAttribute::ints("pads", c.pads) : OnnxAttribute("auto_pad", autoPad));
    builder.node("Conv", convInputs, {activation.empty() ? activated : "z"}, attributes);
    if (activation == "Relu") builder.node("Relu", {"z"}, {activated});
    if (activation == "LeakyRelu") builder.node("LeakyRelu", {"z"}, {activated}, {OnnxAttribute("alpha", c.alpha)});
    if (c.pooled) builder.node("MaxPool", {"a"}, {"y"}, {OnnxAttribute::ints("kernel_shape", {2, 2}), OnnxAttribute::ints("strides", {2, 2})});
    const Tensor weight = inputs.at("w");
    if (c.weights != WeightStorage::input) inputs.erase("w");
    Tensor y = loadOnnx(builder.serialize(), {})->run(inputs).at("y");
    Ints expectedShape;
    std::vector<double> magnitude;
    auto expected = directConvolution(c, inputs.at("x"), weight, c.bias ? &inputs.at("b") : nullptr, expectedShape, magnitude);
    if (c.pooled) poolPairs(expected, magnitude, expectedShape);
    std::ostringstream out;
    auto text = [](const Ints& shape) {
        std::string t = "[";
        for (std::size_t i = 0; i < shape.size(); ++i) t += (i ? "," : "") + std::to_string(shape[i]);
        return t + "]";
    };
    if (y.shape() != expectedShape) return "shape " + text(y.shape()) + ", expected " + text(expectedShape);
    for (std::int64_t i = 0; i < y.elementCount(); ++i) {
        auto at = static_cast<std::size_t>(i);
        double got = y.data<float>()[i];
        if (!(std::fabs(got - expected[at]) <= 1e-6 + relative * magnitude[at])) {
            out << "element " << i << " of " << text(y.shape()) << ": " << got << ", expected " << expected[at];
            return out.str();
        }
    }
    return "";
}

}  // namespace testsupport
