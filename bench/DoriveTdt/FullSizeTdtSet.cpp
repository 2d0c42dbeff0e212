/*
 * Writes a full-size v3 TDT model set with random weights into a folder named after the v3
 * repository. The set has four compiled bundles and a vocabulary. The bundles are a preprocessor
 * from samples to normalised log-mel frames, a 24-block encoder with 8x subsampling, an LSTM
 * predictor, and a joint returning token id, its probability and a duration class. Each graph is
 * built through its own GraphWriter, which hands out unique names and draws weights from a fixed
 * per-graph seed, so a rewritten bundle repeats the same weights. writeFullSizeTdtSet writes only
 * the bundles that lack metadata.json, clears all four first when the float16 marker is absent,
 * and writes the marker last.
 */
#include "DoriveTdt/FullSizeTdtSet.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.hpp"
#include "Dorive/Shared/ModelNames.hpp"
#include "Platform/Numerics/Half.hpp"
#include "support/OnnxBuilder.hpp"
#include "support/OnnxTypeCodes.hpp"
#include "support/VocabularyFiles.hpp"

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>

namespace tdtbench {

namespace fs = std::filesystem;
using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;
using testsupport::OnnxType;

namespace {

constexpr std::int64_t melBins = 128;
// A 512-point DFT gives 512 / 2 + 1 = 257 frequency bins.
constexpr std::int64_t fftSize = 512;
// At 16 kHz, 400 samples is a 25 ms window and 160 samples a 10 ms hop.
constexpr std::int64_t windowLength = 400;
constexpr std::int64_t hopLength = 160;
constexpr std::int64_t melSampleRate = 16000;
constexpr std::int64_t subsamplingChannels = 256;
constexpr std::int64_t modelWidth = 1024;
constexpr std::int64_t heads = 8;
constexpr std::int64_t feedForward = 4096;
constexpr std::int64_t convolutionKernel = 9;
constexpr int blocks = 24;
constexpr std::int64_t predictorWidth = 640;
constexpr std::int64_t jointWidth = 640;
constexpr std::int64_t tokens = 8193;  // 8192 pieces and the blank
// The joint's last five logits score the duration classes, after the 8193 token logits.
constexpr std::int64_t durationClasses = 5;

// Product of the dimensions. An empty shape (a scalar) gives 1.
std::int64_t elementCount(const std::vector<std::int64_t>& shape) {
    std::int64_t count = 1;
    for (const auto d : shape) count *= d;
    return count;
}

// Names values and draws weights for one graph; constants of 1 KiB and more go to the bundle's weight file.
class GraphWriter {
public:
    // Each graph gets its own seed, and the 1024 passed to externalWeights is the 1 KiB threshold.
    explicit GraphWriter(std::uint64_t seed) : random_(seed) { model.externalWeights(1024); }

    OnnxBuilder model;

    // The counter grows before use, so names start at _1. One counter serves every prefix, so no
    // two names in a writer clash.
    std::string fresh(const std::string& prefix) { return prefix + "_" + std::to_string(++count_); }

    std::string constant(std::vector<std::int64_t> shape, std::vector<double> values, OnnxType type = OnnxType::Float32) {
        const auto name = fresh("c");
        model.constant(name, type, std::move(shape), std::move(values));
        return name;
    }
    std::string integers(const std::vector<std::int64_t>& values) {
        return constant({static_cast<std::int64_t>(values.size())}, std::vector<double>(values.begin(), values.end()), OnnxType::Int64);
    }
    // A rank-0 float constant that broadcasts against any tensor.
    std::string scalar(double value) { return constant({}, {value}); }

    // Uniform in +-1/sqrt(fan in), the usual initialisation of linear and convolution layers, in half precision.
    std::vector<double> draw(const std::vector<std::int64_t>& shape, std::int64_t fanIn) {
        // For example, fan in 1024 gives a bound of 1/32 = 0.03125.
        const double bound = 1.0 / std::sqrt(static_cast<double>(fanIn));
        std::uniform_real_distribution<double> uniform(-bound, bound);
        std::vector<double> values(static_cast<std::size_t>(elementCount(shape)));
        // Rounding each value through half precision makes the doubles exactly representable in
        // the Float16 constant they are stored in.
        for (auto& v : values) v = platform::numerics::halfToFloat(platform::numerics::floatToHalf(static_cast<float>(uniform(random_))));
        return values;
    }
    // Stored in float16, as the published bundles store their weights, and cast to float where the graph reads them.
    std::string uniform(const std::vector<std::int64_t>& shape, std::int64_t fanIn) {
        // Returns the name of the Cast output, so callers read float32 weights.
        return node("Cast", {constant(shape, draw(shape, fanIn), OnnxType::Float16)}, {OnnxAttribute("to", testsupport::onnxFloat)});
    }

    std::string node(const std::string& op, std::vector<std::string> inputs, std::vector<OnnxAttribute> attributes = {}) {
        const auto out = fresh(op);
        model.node(op, std::move(inputs), {out}, std::move(attributes));
        return out;
    }
    void named(const std::string& op, std::vector<std::string> inputs, const std::string& out, std::vector<OnnxAttribute> attributes = {}) {
        model.node(op, std::move(inputs), {out}, std::move(attributes));
    }

    // x [.., inputs] -> [.., outputs]
    std::string linear(const std::string& x, std::int64_t inputs, std::int64_t outputs) {
        // The bias is drawn with the same fan in as the matrix.
        return node("Add", {node("MatMul", {x, uniform({inputs, outputs}, inputs)}), uniform({outputs}, inputs)});
    }
    std::string layerNorm(const std::string& x, std::int64_t width) {
        // Scale 1 and bias 0 over the last axis, leaving only the normalisation.
        return node("LayerNormalization", {x, constant({width}, std::vector<double>(static_cast<std::size_t>(width), 1.0)),
                                           constant({width}, std::vector<double>(static_cast<std::size_t>(width), 0.0))},
                    {OnnxAttribute("axis", -1), OnnxAttribute("epsilon", 1e-5)});
    }
    // SiLU: x · sigmoid(x).
    std::string silu(const std::string& x) { return node("Mul", {x, node("Sigmoid", {x})}); }
    std::string transpose(const std::string& x, std::vector<std::int64_t> perm) {
        return node("Transpose", {x}, {OnnxAttribute::ints("perm", std::move(perm))});
    }
    std::string reshape(const std::string& x, const std::vector<std::int64_t>& shape) { return node("Reshape", {x, integers(shape)}); }
    // A convolution with "same" padding, its bias drawn as the weights are.
    std::string conv(const std::string& x, std::int64_t inputs, std::int64_t outputs, std::vector<std::int64_t> kernel,
                     std::int64_t stride = 1, std::int64_t groups = 1) {
        // The fan in counts one group's inputs times the kernel taps. For example, a depthwise
        // 1024-channel kernel-9 conv has groups 1024, so the fan in is 9 and the weight shape is
        // [1024, 1, 9].
        const std::int64_t fanIn = inputs / groups * elementCount(kernel);
        std::vector<std::int64_t> shape{outputs, inputs / groups};
        shape.insert(shape.end(), kernel.begin(), kernel.end());
        std::vector<std::int64_t> pads;
        // ONNX lists every axis's begin pad, then every end pad. k / 2 on both sides keeps the
        // length for odd kernels at stride 1 and gives no pad for kernel 1.
        for (int side = 0; side < 2; ++side)
            for (const auto k : kernel) pads.push_back(k / 2);
        return node("Conv", {x, uniform(shape, fanIn), uniform({outputs}, fanIn)},
                    {OnnxAttribute::ints("kernel_shape", kernel),
                     OnnxAttribute::ints("strides", std::vector<std::int64_t>(kernel.size(), stride)),
                     OnnxAttribute::ints("pads", pads), OnnxAttribute("group", groups)});
    }

private:
    std::mt19937_64 random_;
    int count_ = 0;
};

// Triangular filters evenly spaced on the mel scale over 0..8 kHz, [128, 257].
std::vector<double> melFilterbank() {
    // The mel scale in its 2595 · log10(1 + f / 700) form, with its inverse below.
    const auto mel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
    const auto hz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
    const std::int64_t bins = fftSize / 2 + 1;
    // 128 triangles need 130 edges, since neighbours share their corners.
    std::vector<double> edges(static_cast<std::size_t>(melBins + 2));
    for (std::size_t i = 0; i < edges.size(); ++i) {
        // Edges are evenly spaced in mel from 0 Hz (i = 0) up to 8000 Hz (i = 129).
        edges[i] = hz(mel(melSampleRate / 2.0) * static_cast<double>(i) / static_cast<double>(melBins + 1));
    }
    std::vector<double> filters(static_cast<std::size_t>(melBins * bins), 0.0);
    for (std::int64_t m = 0; m < melBins; ++m) {
        const double low = edges[m], centre = edges[m + 1], high = edges[m + 2];
        for (std::int64_t k = 0; k < bins; ++k) {
            // Bin k sits at k · 16000 / 512 = 31.25 k Hz, so bin 256 is 8000 Hz.
            const double f = static_cast<double>(k * melSampleRate) / fftSize;
            const double rising = (f - low) / (centre - low), falling = (high - f) / (high - centre);
            // Each triangle peaks at its centre. The 2 / (high − low) factor gives each filter
            // unit area, since a triangle's area is height × base / 2.
            filters[static_cast<std::size_t>(m * bins + k)] = std::max(0.0, std::min(rising, falling)) * 2.0 / (high - low);
        }
    }
    return filters;
}

// The frame count after one "same"-padded stride-2 convolution of kernel 3: floor((n - 1) / 2) + 1, in float.
std::string halvedLength(GraphWriter& w, const std::string& n) {
    // For example, 100 frames give floor(99 / 2) + 1 = 50.
    return w.node("Add", {w.node("Floor", {w.node("Div", {w.node("Sub", {n, w.scalar(1)}), w.scalar(2)})}), w.scalar(1)});
}

fs::path writePreprocessor(const fs::path& folder, const std::string& name) {
    // The sample count stays symbolic as "audio_samples", so one bundle takes any length of audio.
    GraphWriter w(11);
    w.model.input("audio_signal", OnnxType::Float32, {1, std::string("audio_samples")}).input("audio_length", OnnxType::Int32, {1});
    // Adds a channel axis, [1, 1, samples], for Conv.
    const auto audio = w.node("Unsqueeze", {"audio_signal", w.integers({1})});
    // Pre-emphasis y[t] = x[t] - 0.97 x[t - 1] keeps the length.
    const auto emphasised = w.node("Conv", {audio, w.constant({1, 1, 2}, {-0.97, 1.0})},
                                   {OnnxAttribute::ints("kernel_shape", {2}), OnnxAttribute::ints("pads", {1, 0})});
    // A centred 512-point DFT under a 400-sample Hann window (zero-padded to 512): one convolution for the real
    // part and one for the imaginary part, one frame every 160 samples.
    const std::int64_t bins = fftSize / 2 + 1;
    // Row k of each [257, 512] basis is the windowed cosine or negative sine of DFT bin k, so
    // convolving with it yields that bin's real or imaginary part per frame.
    std::vector<double> cosines(static_cast<std::size_t>(bins * fftSize)), sines(cosines.size());
    for (std::int64_t k = 0; k < bins; ++k) {
        for (std::int64_t n = 0; n < fftSize; ++n) {
            // The 400-tap window sits at taps 56 to 455 of the 512, with (512 − 400) / 2 = 56 zero
            // taps on each side.
            const std::int64_t offset = n - (fftSize - windowLength) / 2;
            // A periodic Hann window, 0.5 − 0.5 cos(2π o / 400).
            const double window = offset < 0 || offset >= windowLength
                                      ? 0.0
                                      : 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(offset) / windowLength);
            const double phase = 2 * std::numbers::pi * static_cast<double>(k * n) / fftSize;
            cosines[static_cast<std::size_t>(k * fftSize + n)] = window * std::cos(phase);
            sines[static_cast<std::size_t>(k * fftSize + n)] = -window * std::sin(phase);
        }
    }
    std::vector<std::string> parts;
    // Each basis is moved into its constant, so the vectors are empty once the loop ends. With 256
    // pads on each side, n samples give floor(n / 160) + 1 frames. For example, 16000 samples give
    // 101 frames, the count mel_length reports.
    for (auto* basis : {&cosines, &sines}) {
        const auto part = w.node("Conv", {emphasised, w.constant({bins, 1, fftSize}, std::move(*basis))},
                                 {OnnxAttribute::ints("kernel_shape", {fftSize}), OnnxAttribute::ints("strides", {hopLength}),
                                  OnnxAttribute::ints("pads", {fftSize / 2, fftSize / 2})});
        // Squaring the real and imaginary parts and summing them below gives the power spectrum
        // [1, 257, frames].
        parts.push_back(w.node("Mul", {part, part}));
    }
    const auto power = w.node("Add", parts);
    // [128, 257] × [1, 257, frames] broadcasts to [1, 128, frames].
    const auto mel = w.node("MatMul", {w.constant({melBins, bins}, melFilterbank()), power});
    // The 2^−24 floor keeps silent bins away from log(0).
    const auto logMel = w.node("Log", {w.node("Add", {mel, w.scalar(std::ldexp(1.0, -24))})});
    // Each bin to zero mean and unit deviation over the window.
    const auto axes = std::vector<OnnxAttribute>{OnnxAttribute::ints("axes", {2}), OnnxAttribute("keepdims", 1)};
    // The mean is taken over axis 2, time, for each mel bin across every frame of the input.
    const auto centred = w.node("Sub", {logMel, w.node("ReduceMean", {logMel}, axes)});
    // Population deviation. The 1e-5 added below keeps a constant bin from dividing by zero.
    const auto deviation = w.node("Sqrt", {w.node("ReduceMean", {w.node("Mul", {centred, centred})}, axes)});
    w.named("Div", {centred, w.node("Add", {deviation, w.scalar(1e-5)})}, "mel");
    // frames = floor(length / 160) + 1
    const auto length = w.node("Cast", {"audio_length"}, {OnnxAttribute("to", testsupport::onnxFloat)});
    const auto frames = w.node("Add", {w.node("Floor", {w.node("Div", {length, w.scalar(hopLength)})}), w.scalar(1)});
    w.named("Cast", {frames}, "mel_length", {OnnxAttribute("to", testsupport::onnxInt32)});
    w.model.output("mel", OnnxType::Float32, {1, melBins, std::string("mel_frames")}).output("mel_length", OnnxType::Int32, {1});
    return testsupport::writeCompiledBundle(folder, name, w.model);
}

// FastConformer blocks: half feed-forward, self-attention, convolution module, half feed-forward, norm.
std::string halfFeedForward(GraphWriter& w, const std::string& x) {
    // LayerNorm, 1024 → 4096, SiLU, 4096 → 1024, then half of that added back to the input.
    const auto y = w.linear(w.silu(w.linear(w.layerNorm(x, modelWidth), modelWidth, feedForward)), feedForward, modelWidth);
    return w.node("Add", {x, w.node("Mul", {y, w.scalar(0.5)})});
}

std::string selfAttention(GraphWriter& w, const std::string& x) {
    const auto y = w.layerNorm(x, modelWidth);
    // Q, K and V become [1, T, 8, 128], eight heads of 128.
    const std::vector<std::int64_t> split{1, -1, heads, modelWidth / heads};
    const auto q = w.reshape(w.linear(y, modelWidth, modelWidth), split);
    const auto k = w.reshape(w.linear(y, modelWidth, modelWidth), split);
    const auto v = w.reshape(w.linear(y, modelWidth, modelWidth), split);
    // Q as [1, 8, T, 128] times K as [1, 8, 128, T] gives scores [1, 8, T, T], scaled by 1 /
    // sqrt(128).
    auto scores = w.node("MatMul", {w.transpose(q, {0, 2, 1, 3}), w.transpose(k, {0, 2, 3, 1})});
    scores = w.node("Mul", {scores, w.scalar(1.0 / std::sqrt(static_cast<double>(modelWidth / heads)))});
    // Softmax over the key axis, then the weighted sum of V gives [1, 8, T, 128].
    auto context = w.node("MatMul", {w.node("Softmax", {scores}, {OnnxAttribute("axis", -1)}), w.transpose(v, {0, 2, 1, 3})});
    // Heads are joined back to [1, T, 1024] before the output projection and the residual.
    context = w.reshape(w.transpose(context, {0, 2, 1, 3}), {1, -1, modelWidth});
    return w.node("Add", {x, w.linear(context, modelWidth, modelWidth)});
}

std::string convolutionModule(GraphWriter& w, const std::string& x) {
    // Conv needs channels first: [1, T, 1024] becomes [1, 1024, T].
    auto y = w.transpose(w.layerNorm(x, modelWidth), {0, 2, 1});
    // A pointwise conv to 2048 channels, split into halves a and b and gated as a · sigmoid(b),
    // returns to 1024 channels.
    const auto doubled = w.conv(y, modelWidth, 2 * modelWidth, {1});
    const auto a = w.fresh("glu_a"), b = w.fresh("glu_b");
    w.model.node("Split", {doubled, w.integers({modelWidth, modelWidth})}, {a, b}, {OnnxAttribute("axis", 1)});
    y = w.node("Mul", {a, w.node("Sigmoid", {b})});
    // The depthwise convolution with its batch norm folded in, as exporters leave it.
    y = w.silu(w.conv(y, modelWidth, modelWidth, {convolutionKernel}, 1, modelWidth));
    // A pointwise conv, then back to [1, T, 1024] for the residual.
    y = w.transpose(w.conv(y, modelWidth, modelWidth, {1}), {0, 2, 1});
    return w.node("Add", {x, y});
}

fs::path writeEncoder(const fs::path& folder, const std::string& name) {
    GraphWriter w(12);
    w.model.input("mel", OnnxType::Float32, {1, melBins, std::string("mel_frames")}).input("mel_length", OnnxType::Int32, {1});
    // 8x subsampling over time and frequency: a full stride-2 convolution, then two depthwise stride-2 ones each
    // followed by a pointwise one.
    auto x = w.node("Unsqueeze", {w.transpose("mel", {0, 2, 1}), w.integers({1})});
    // Each of the three stride-2 convs halves both axes, so 128 bins end as 16.
    x = w.node("Relu", {w.conv(x, 1, subsamplingChannels, {3, 3}, 2)});
    for (int stage = 0; stage < 2; ++stage) {
        x = w.conv(x, subsamplingChannels, subsamplingChannels, {3, 3}, 2, subsamplingChannels);
        x = w.node("Relu", {w.conv(x, subsamplingChannels, subsamplingChannels, {1, 1})});
    }
    // [1, 256, T', 16] is transposed to [1, T', 256, 16] and flattened to 256 × 16 = 4096 features
    // per frame.
    x = w.reshape(w.transpose(x, {0, 2, 1, 3}), {1, -1, subsamplingChannels * melBins / 8});
    x = w.linear(x, subsamplingChannels * melBins / 8, modelWidth);
    for (int block = 0; block < blocks; ++block) {
        x = halfFeedForward(w, x);
        x = selfAttention(w, x);
        x = convolutionModule(w, x);
        // A final LayerNorm closes each block.
        x = w.layerNorm(halfFeedForward(w, x), modelWidth);
    }
    // Encoder frames go out channels first, [1, 1024, T'].
    w.named("Transpose", {x}, "encoder", {OnnxAttribute::ints("perm", {0, 2, 1})});
    auto length = w.node("Cast", {"mel_length"}, {OnnxAttribute("to", testsupport::onnxFloat)});
    // Three halvings, one per stride-2 conv. For example, 101 mel frames give 51, then 26, then
    // 13.
    for (int stage = 0; stage < 3; ++stage) length = halvedLength(w, length);
    w.named("Cast", {length}, "encoder_length", {OnnxAttribute("to", testsupport::onnxInt32)});
    w.model.output("encoder", OnnxType::Float32, {1, modelWidth, std::string("encoder_frames")})
        .output("encoder_length", OnnxType::Int32, {1});
    return testsupport::writeCompiledBundle(folder, name, w.model);
}

fs::path writeDecoder(const fs::path& folder, const std::string& name) {
    GraphWriter w(13);
    // The layer count comes from decoderLayers for v3, so the state shapes follow it.
    const auto layers = static_cast<std::int64_t>(dorive::decoderLayers(dorive::AsrModelVersion::v3));
    w.model.input("targets", OnnxType::Int32, {1, 1})
        .input("target_length", OnnxType::Int32, {1})
        .input("h_in", OnnxType::Float32, {layers, 1, predictorWidth})
        .input("c_in", OnnxType::Float32, {layers, 1, predictorWidth});
    // The blank is the start symbol, so the table has a row for it too.
    auto x = w.node("Gather", {w.uniform({tokens, predictorWidth}, 1), "targets"}, {OnnxAttribute("axis", 0)});
    std::vector<std::string> hs, cs, hOut, cOut;
    // Fresh names for each layer's slice of h_in and c_in.
    for (int layer = 0; layer < layers; ++layer) hs.push_back(w.fresh("h")), cs.push_back(w.fresh("c"));
    // Split sizes of all ones give each layer its own [1, 1, 640] slice.
    const auto perLayer = w.integers(std::vector<std::int64_t>(static_cast<std::size_t>(layers), 1));
    w.model.node("Split", {"h_in", perLayer}, hs, {OnnxAttribute("axis", 0)});
    w.model.node("Split", {"c_in", perLayer}, cs, {OnnxAttribute("axis", 0)});
    for (std::size_t layer = 0; layer < hs.size(); ++layer) {
        const auto y = w.fresh("y"), h = w.fresh("h_out"), c = w.fresh("c_out");
        // Gates i, o, f, c stacked; both biases in one row.
        w.model.node("LSTM",
                     {x, w.uniform({1, 4 * predictorWidth, predictorWidth}, predictorWidth),
                      w.uniform({1, 4 * predictorWidth, predictorWidth}, predictorWidth), w.uniform({1, 8 * predictorWidth}, predictorWidth), "",
                      hs[layer], cs[layer]},
                     {y, h, c}, {OnnxAttribute("hidden_size", predictorWidth)});
        // Reshaping drops the LSTM's direction axis so the next layer reads [1, 1, 640].
        x = w.reshape(y, {1, 1, predictorWidth});
        hOut.push_back(h);
        cOut.push_back(c);
    }
    // [1, 1, 640] becomes the [1, 640, 1] column.
    w.named("Transpose", {x}, "decoder", {OnnxAttribute::ints("perm", {0, 2, 1})});
    w.named("Concat", hOut, "h_out", {OnnxAttribute("axis", 0)});
    w.named("Concat", cOut, "c_out", {OnnxAttribute("axis", 0)});
    w.model.output("decoder", OnnxType::Float32, {1, predictorWidth, 1})
        .output("h_out", OnnxType::Float32, {layers, 1, predictorWidth})
        .output("c_out", OnnxType::Float32, {layers, 1, predictorWidth});
    return testsupport::writeCompiledBundle(folder, name, w.model);
}

fs::path writeJoint(const fs::path& folder, const std::string& name) {
    GraphWriter w(14);
    w.model.input("encoder_step", OnnxType::Float32, {1, modelWidth, 1}).input("decoder_step", OnnxType::Float32, {1, predictorWidth, 1});
    // [1, 1024, 1] is transposed to [1, 1, 1024] and projected to 640.
    const auto encoder = w.linear(w.transpose("encoder_step", {0, 2, 1}), modelWidth, jointWidth);
    const auto predictor = w.linear(w.transpose("decoder_step", {0, 2, 1}), predictorWidth, jointWidth);
    // The logits are [1, 1, 8198]: 8193 token scores followed by 5 duration scores.
    const auto logits = w.linear(w.node("Relu", {w.node("Add", {encoder, predictor})}), jointWidth, tokens + durationClasses);
    const auto slice = [&](std::int64_t from, std::int64_t to) {
        // Slices axis 2 over [from, to).
        return w.node("Slice", {logits, w.integers({from}), w.integers({to}), w.integers({2})});
    };
    const auto tokenLogits = slice(0, tokens);
    const auto durationLogits = slice(tokens, tokens + durationClasses);
    const auto argmax = std::vector<OnnxAttribute>{OnnxAttribute("axis", 2), OnnxAttribute("keepdims", 1)};
    // ArgMax keeps its axis, giving [1, 1, 1] in int64, then cast to int32.
    w.named("Cast", {w.node("ArgMax", {tokenLogits}, argmax)}, "token_id", {OnnxAttribute("to", testsupport::onnxInt32)});
    // token_prob is the largest softmax probability over the token logits.
    w.named("ReduceMax", {w.node("Softmax", {tokenLogits}, {OnnxAttribute("axis", -1)})}, "token_prob",
            {OnnxAttribute::ints("axes", {2}), OnnxAttribute("keepdims", 1)});
    // duration is the index of the best of the five duration classes.
    w.named("Cast", {w.node("ArgMax", {durationLogits}, argmax)}, "duration", {OnnxAttribute("to", testsupport::onnxInt32)});
    w.model.output("token_id", OnnxType::Int32, {1, 1, 1})
        .output("token_prob", OnnxType::Float32, {1, 1, 1})
        .output("duration", OnnxType::Int32, {1, 1, 1});
    return testsupport::writeCompiledBundle(folder, name, w.model);
}

// Pieces made of letter pairs, a word start on every fourth.
std::map<int, std::string> junkVocabulary() {
    std::map<int, std::string> pieces;
    // Writes ids 0 to 8191, every id but the blank. For example, id 28 is a word start followed by
    // 'c' (28 % 26 = 2) and 'b' (28 / 26 = 1). The letter pairs repeat every 676 ids, so pieces
    // are not unique.
    for (int id = 0; id < tokens - 1; ++id) {
        std::string piece = id % 4 == 0 ? "\u2581" : "";
        piece += static_cast<char>('a' + id % 26);
        piece += static_cast<char>('a' + id / 26 % 26);
        pieces[id] = piece;
    }
    return pieces;
}

}  // namespace

fs::path fullSizeSetFolder(const fs::path& root) { return root / dorive::folderName(dorive::repository(dorive::AsrModelVersion::v3)); }

fs::path writeFullSizeTdtSet(const fs::path& root) {
    const fs::path folder = fullSizeSetFolder(root);
    fs::create_directories(folder);
    // The encoder name is dereferenced, so the v3 file list must carry one.
    const auto files = dorive::AsrModelFiles::of(dorive::AsrModelVersion::v3);
    // A set written before its weights were stored in half precision is written again.
    const fs::path halfWeights = folder / "weights-in-float16";
    // Without the marker, all four bundles are removed. The vocabulary is not.
    if (!fs::exists(halfWeights))
        for (const auto& bundle : {files.preprocessor, *files.encoder, files.decoder, files.joint}) fs::remove_all(folder / bundle);
    // metadata.json is written last: a bundle whose writing was cut short is written again.
    const auto missing = [&](const std::string& file) { return !fs::exists(folder / file / "metadata.json"); };
    // The bundle name without its extension, as the write functions take it.
    const auto stem = [](const std::string& file) { return fs::path(file).stem().string(); };
    if (missing(files.preprocessor)) writePreprocessor(folder, stem(files.preprocessor));
    if (missing(*files.encoder)) writeEncoder(folder, stem(*files.encoder));
    if (missing(files.decoder)) writeDecoder(folder, stem(files.decoder));
    if (missing(files.joint)) writeJoint(folder, stem(files.joint));
    // The vocabulary is written only when absent and never rewritten.
    if (!fs::exists(folder / files.vocabulary)) testsupport::writeVocabularyJson(folder / files.vocabulary, junkVocabulary());
    // The marker is written after every bundle exists, so a run cut short before this point
    // removes and rewrites all four bundles on the next call.
    std::ofstream(halfWeights).put('\n');
    return folder;
}

}  // namespace tdtbench
