// Compiled ML programs against their ONNX twins, in one run: a conformer encoder block and one transducer
// decoder step, each written as a program with float16 weights (model.mil + weights/weight.bin) and as an
// ONNX graph with float32 weights, loaded and predicted through MLModel.
//
//   BUILD/bench/ML/ProgramBench [benchmark flags]
//
// Prints the resident memory of a fresh process after it loaded each model and the time per call of each
// pair measured in alternating rounds (the ratios are the figures to compare), then times each prediction
// on its own with Google Benchmark.

#include "Platform/ML/MLModel.hpp"
#include "support/MilWriter.hpp"
#include "support/OnnxBuilder.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace platform::ml;
using testsupport::MilStorage;
using testsupport::MilWriter;
using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;
using testsupport::OnnxType;

// The MIL type strings below spell these sizes out as literals (200, 256, 4, 64, 640, 1024, 1030),
// so changing a constant means changing those strings too; heads 4 gives a head width of 64 and
// kernel 31 a padding of 15.
constexpr std::int64_t width = 256, heads = 4, frames = 200, kernel = 31, expansion = 4;
// jointOutputs is 1025 + 5 = 1030, the width of the "tensor<fp16, [1, 1030]>" logits in the
// program.
constexpr std::int64_t vocabulary = 1025, hidden = 640, encoderWidth = 1024, jointOutputs = vocabulary + 5;

// One fixed seed for all weights: each value is drawn once and written to both builders, so
// program and twin share weights, and the weights depend on the order of randomMatrix calls.
std::mt19937 randomSource(17);

std::vector<double> randomMatrix(std::int64_t rows, std::int64_t columns) {
    // The standard deviation is 1/sqrt(columns), e.g. 0.0625 for 256 columns; values are laid out
    // row-major, rows × columns.
    std::normal_distribution<double> value(0.0, 1.0 / std::sqrt(static_cast<double>(columns)));
    std::vector<double> values(static_cast<std::size_t>(rows * columns));
    for (auto& v : values) v = value(randomSource);
    return values;
}

std::vector<double> constantVector(std::int64_t n, double v) { return std::vector<double>(static_cast<std::size_t>(n), v); }

// Turns a row-major rows × columns matrix into columns × rows: element (r 0, c 2) of a 2 × 3
// matrix moves from index 2 to index 4.
std::vector<double> transposed(const std::vector<double>& m, std::int64_t rows, std::int64_t columns) {
    std::vector<double> t(m.size());
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < columns; ++c) t[static_cast<std::size_t>(c * rows + r)] = m[static_cast<std::size_t>(r * columns + c)];
    return t;
}

// Writes the same layer into both builders: `out` linear layers take weights [out, in] (the program's
// layout) and the twin gets their transpose for MatMul.
struct Twins {
    OnnxBuilder onnx;
    MilWriter mil;
    // Counter behind fresh, shared by all hints, so every generated name is unique in both graphs.
    int next = 0;

    // E.g. fresh("linear") then fresh("norm") give "linear_0" and "norm_1".
    std::string fresh(const std::string& hint) { return hint + "_" + std::to_string(next++); }

    // In the twin, MatMul by the [in, out] transpose and then Add or Identity, so the layer's
    // output is always named `name`; in the program one linear op with the [out, in] weight and
    // optional bias; rank3Type is the program's output type string.
    std::string linear(const std::string& x, const std::string& rank3Type, std::int64_t in, std::int64_t out, bool bias = true) {
        auto w = randomMatrix(out, in);
        std::string name = fresh("linear");
        onnx.constant(name + "_w", OnnxType::Float32, {in, out}, transposed(w, out, in));
        onnx.node("MatMul", {x, name + "_w"}, {name + "_mm"});
        mil.constant(name + "_w", "fp16", {out, in}, w, MilStorage::weightFile);
        std::string args = "x = " + x + ", weight = " + name + "_w";
        if (bias) {
            auto b = randomMatrix(1, out);
            onnx.constant(name + "_b", OnnxType::Float32, {out}, b).node("Add", {name + "_mm", name + "_b"}, {name});
            mil.constant(name + "_b", "fp16", {out}, b, MilStorage::weightFile);
            args += ", bias = " + name + "_b";
        } else {
            onnx.node("Identity", {name + "_mm"}, {name});
        }
        mil.op(rank3Type + " " + name, "linear", args);
        return name;
    }

    std::string layerNorm(const std::string& x, const std::string& type) {
        std::string name = fresh("norm");
        // Gamma of ones and beta of zeros, always `width` long, so this layer only fits tensors
        // whose last axis is `width`.
        onnx.constant(name + "_g", OnnxType::Float32, {width}, constantVector(width, 1.0))
            .constant(name + "_b", OnnxType::Float32, {width}, constantVector(width, 0.0))
            .node("LayerNormalization", {x, name + "_g", name + "_b"}, {name}, {OnnxAttribute("axis", -1)});
        mil.constant(name + "_g", "fp16", {width}, constantVector(width, 1.0), MilStorage::weightFile);
        mil.constant(name + "_b", "fp16", {width}, constantVector(width, 0.0), MilStorage::weightFile);
        mil.op(type + " " + name, "layer_norm", "x = " + x + ", gamma = " + name + "_g, beta = " + name + "_b, axes = tensor<int32, [1]>([-1]), epsilon = fp16(0x1.5p-17)");
        return name;
    }

    // Element-wise binary op of the same name in both ("Add" / "add", ...).
    std::string binary(const std::string& onnxOp, const std::string& milOp, const std::string& a, const std::string& b, const std::string& type) {
        std::string name = fresh(milOp);
        onnx.node(onnxOp, {a, b}, {name});
        mil.op(type + " " + name, milOp, "x = " + a + ", y = " + b);
        return name;
    }

    std::string scale(const std::string& x, double factor, const std::string& type) {
        std::string name = fresh("scale");
        // The twin gets a scalar constant (shape {}); the program gets the factor through
        // std::to_string, which keeps six decimals, so 0.5 becomes "0.500000" and 0.125 stays
        // exact.
        onnx.constant(name + "_f", OnnxType::Float32, {}, {factor}).node("Mul", {x, name + "_f"}, {name});
        mil.op(type + " " + name, "mul", "x = " + x + ", y = fp16(" + std::to_string(factor) + ")");
        return name;
    }

    std::string unary(const std::string& onnxOp, const std::string& milOp, const std::string& x, const std::string& type) {
        std::string name = fresh(milOp);
        onnx.node(onnxOp, {x}, {name});
        mil.op(type + " " + name, milOp, "x = " + x);
        return name;
    }

    // x · sigmoid(x), built from the two ops both graphs share.
    std::string silu(const std::string& x, const std::string& type) { return binary("Mul", "mul", x, unary("Sigmoid", "sigmoid", x, type), type); }

    std::string transpose(const std::string& x, const std::vector<std::int64_t>& perm, const std::string& type) {
        std::string name = fresh("transpose");
        onnx.node("Transpose", {x}, {name}, {OnnxAttribute::ints("perm", perm)});
        std::string p;
        for (auto v : perm) p += (p.empty() ? "" : ", ") + std::to_string(v);
        // E.g. perm {0, 2, 1, 3} becomes "tensor<int32, [4]>([0, 2, 1, 3])".
        mil.op(type + " " + name, "transpose", "x = " + x + ", perm = tensor<int32, [" + std::to_string(perm.size()) + "]>([" + p + "])");
        return name;
    }

    std::string reshape(const std::string& x, const std::vector<std::int64_t>& shape, const std::string& type) {
        std::string name = fresh("reshape");
        std::vector<double> values(shape.begin(), shape.end());
        // The twin's shape is an int64 constant; the program's an int32 literal of the same
        // values.
        onnx.constant(name + "_s", OnnxType::Int64, {static_cast<std::int64_t>(shape.size())}, values).node("Reshape", {x, name + "_s"}, {name});
        mil.op(type + " " + name, "reshape", "x = " + x + ", shape = " + mil.literal("int32", {static_cast<std::int64_t>(shape.size())}, values));
        return name;
    }
};

std::string t3(std::int64_t a, std::int64_t b, std::int64_t c) {
    // E.g. t3(1, 200, 256) gives "tensor<fp16, [1, 200, 256]>".
    return "tensor<fp16, [" + std::to_string(a) + ", " + std::to_string(b) + ", " + std::to_string(c) + "]>";
}

// One conformer block on [1, frames, width]: half feed-forward, self-attention, convolution module, half
// feed-forward, final norm.
void conformerBlock(Twins& t) {
    t.onnx.input("x", OnnxType::Float32, {1, frames, width});
    t.mil.function("main", "ios17").input("tensor<fp32, [1, 200, 256]>", "x");
    std::string seq = t3(1, frames, width), wide = t3(1, frames, expansion * width);
    // Both graphs get a tensor named x16: an identity in the twin, a cast to fp16 in the program,
    // so later layers name the same input in both.
    t.onnx.node("Identity", {"x"}, {"x16"});
    t.mil.op(seq + " x16", "cast", "x = x, dtype = string(\"fp16\")");
    auto feedForward = [&](const std::string& x) {
        // Norm, widen to 1024, SiLU, narrow back to 256, halve, then add the residual.
        auto up = t.linear(t.layerNorm(x, seq), wide, width, expansion * width);
        auto down = t.linear(t.silu(up, wide), seq, expansion * width, width);
        return t.binary("Add", "add", x, t.scale(down, 0.5, seq), seq);
    };
    std::string x = feedForward("x16");

    // self-attention
    std::int64_t headWidth = width / heads;
    std::string n = t.layerNorm(x, seq);
    std::string h4 = "tensor<fp16, [1, 200, 4, 64]>", hT = "tensor<fp16, [1, 4, 200, 64]>";
    auto split = [&](const std::string& projected, const std::vector<std::int64_t>& perm, const std::string& type) {
        // Reshapes [1, 200, 256] to [1, 200, 4, 64] and then transposes per head.
        return t.transpose(t.reshape(projected, {1, frames, heads, headWidth}, h4), perm, type);
    };
    std::string q = split(t.linear(n, seq, width, width), {0, 2, 1, 3}, hT);
    // k's permutation gives [1, 4, 64, 200], so q × k is [1, 4, 200, 200] with no further
    // transpose.
    std::string k = split(t.linear(n, seq, width, width), {0, 2, 3, 1}, "tensor<fp16, [1, 4, 64, 200]>");
    std::string v = split(t.linear(n, seq, width, width), {0, 2, 1, 3}, hT);
    std::string sT = "tensor<fp16, [1, 4, 200, 200]>";
    // Scaled by 1/sqrt(64) = 0.125 before the softmax over the last axis.
    std::string scores = t.scale(t.binary("MatMul", "matmul", q, k, sT), 1.0 / std::sqrt(static_cast<double>(headWidth)), sT);
    std::string weights = t.fresh("softmax");
    t.onnx.node("Softmax", {scores}, {weights}, {OnnxAttribute("axis", -1)});
    t.mil.op(sT + " " + weights, "softmax", "x = " + scores + ", axis = int32(-1)");
    std::string attended = t.binary("MatMul", "matmul", weights, v, hT);
    // Back to [1, 200, 4, 64] and then [1, 200, 256], undoing split.
    std::string merged = t.reshape(t.transpose(attended, {0, 2, 1, 3}, h4), {1, frames, width}, seq);
    x = t.binary("Add", "add", x, t.linear(merged, seq, width, width), seq);

    // convolution module on [1, width, frames]
    std::string channels = t3(1, width, frames), doubled = t3(1, 2 * width, frames);
    // The convolution module works on [1, width, frames], channels first.
    std::string c = t.transpose(t.layerNorm(x, seq), {0, 2, 1}, channels);
    auto conv = [&](const std::string& in, std::int64_t out, std::int64_t inPerGroup, std::int64_t size, std::int64_t groups, const std::string& type) {
        // Drawn as out × (inPerGroup · size) and stored as [out, inPerGroup, size] in both graphs.
        auto w = randomMatrix(out, inPerGroup * size);
        std::string name = t.fresh("conv");
        // Keeps the length: kernel 31 pads 15 on each side, so 200 frames stay 200; kernel 1 pads
        // 0.
        std::int64_t pad = (size - 1) / 2;
        t.onnx.constant(name + "_w", OnnxType::Float32, {out, inPerGroup, size}, w)
            .node("Conv", {in, name + "_w"}, {name}, {OnnxAttribute("group", groups), OnnxAttribute::ints("pads", {pad, pad})});
        t.mil.constant(name + "_w", "fp16", {out, inPerGroup, size}, w, MilStorage::weightFile);
        t.mil.op(type + " " + name, "conv",
                 "x = " + in + ", weight = " + name + "_w, pad_type = string(\"custom\"), pad = " + t.mil.literal("int32", {2}, {double(pad), double(pad)}) +
                     ", strides = tensor<int32, [1]>([1]), dilations = tensor<int32, [1]>([1]), groups = int32(" + std::to_string(groups) + ")");
        return name;
    };
    // A pointwise convolution doubling the channels to 512 for the gated unit.
    std::string gates = conv(c, 2 * width, width, 1, 1, doubled);
    std::string a = t.fresh("glu_a"), b = t.fresh("glu_b");
    // Splits the 512 channels into two halves of 256; the output is the first half times the
    // sigmoid of the second.
    t.onnx.constant(a + "_sizes", OnnxType::Int64, {2}, {double(width), double(width)}).node("Split", {gates, a + "_sizes"}, {a, b}, {OnnxAttribute("axis", 1)});
    t.mil.op(channels + " " + a + ", " + channels + " " + b, "split", "x = " + gates + ", axis = int32(1), num_splits = int32(2)");
    std::string glu = t.binary("Mul", "mul", a, t.unary("Sigmoid", "sigmoid", b, channels), channels);
    // Depthwise: groups equals width and each group has one input channel.
    std::string depthwise = conv(glu, width, 1, kernel, width, channels);
    std::string normalized = t.fresh("batch_norm");
    // Random mean, unit variance; the twin's gamma and beta are ones and zeros, while the
    // program's op is given only mean and variance.
    auto mean = randomMatrix(1, width), variance = constantVector(width, 1.0), gamma = constantVector(width, 1.0), beta = constantVector(width, 0.0);
    t.onnx.constant(normalized + "_m", OnnxType::Float32, {width}, mean).constant(normalized + "_v", OnnxType::Float32, {width}, variance)
        .constant(normalized + "_g", OnnxType::Float32, {width}, gamma).constant(normalized + "_b", OnnxType::Float32, {width}, beta)
        .node("BatchNormalization", {depthwise, normalized + "_g", normalized + "_b", normalized + "_m", normalized + "_v"}, {normalized});
    t.mil.constant(normalized + "_m", "fp16", {width}, mean, MilStorage::weightFile);
    t.mil.constant(normalized + "_v", "fp16", {width}, variance, MilStorage::weightFile);
    t.mil.op(channels + " " + normalized, "batch_norm", "x = " + depthwise + ", mean = " + normalized + "_m, variance = " + normalized + "_v, epsilon = fp16(0x1.5p-17)");
    // SiLU and a pointwise convolution back to 256 channels, then transposed to [1, 200, 256] for
    // the residual add.
    std::string pointwise = conv(t.silu(normalized, channels), width, width, 1, 1, channels);
    x = t.binary("Add", "add", x, t.transpose(pointwise, {0, 2, 1}, seq), seq);

    x = feedForward(x);
    std::string out = t.layerNorm(x, seq);
    // The output is named encoded in both graphs and is fp32: an identity in the twin, a cast from
    // fp16 in the program.
    t.onnx.node("Identity", {out}, {"encoded"}).output("encoded", OnnxType::Float32, {1, frames, width});
    t.mil.op("tensor<fp32, [1, 200, 256]> encoded", "cast", "x = " + out + ", dtype = string(\"fp32\")");
    t.mil.output("encoded");
}

// One transducer decoder step: embedding, two LSTM layers of `hidden`, the joint with an encoder frame.
void decoderStep(Twins& t) {
    // Inputs: a token id [1, 1], two layers of LSTM state h and c [2, 1, 640], and one encoder
    // frame [1, 1024].
    t.onnx.input("token", OnnxType::Int32, {1, 1}).input("h", OnnxType::Float32, {2, 1, hidden}).input("c", OnnxType::Float32, {2, 1, hidden});
    t.onnx.input("encoder_frame", OnnxType::Float32, {1, encoderWidth});
    t.mil.function("main", "ios17").input("tensor<int32, [1, 1]>", "token").input("tensor<fp32, [2, 1, 640]>", "h").input("tensor<fp32, [2, 1, 640]>", "c");
    t.mil.input("tensor<fp32, [1, 1024]>", "encoder_frame");
    // A 1025 × 640 table; the token's row becomes the first layer's input.
    auto table = randomMatrix(vocabulary, hidden);
    t.onnx.constant("embedding", OnnxType::Float32, {vocabulary, hidden}, table).node("Gather", {"embedding", "token"}, {"embedded"});
    t.mil.constant("embedding", "fp16", {vocabulary, hidden}, table, MilStorage::weightFile);
    t.mil.op("tensor<fp16, [1, 1, 640]> embedded", "gather", "x = embedding, indices = token, axis = int32(0)");
    std::string x = "embedded";
    std::vector<std::string> hs, cs;
    for (int layer = 0; layer < 2; ++layer) {
        std::string l = std::to_string(layer);
        auto wih = randomMatrix(4 * hidden, hidden), whh = randomMatrix(4 * hidden, hidden), bias = randomMatrix(1, 4 * hidden);
        // The twin's gate order is i, o, f, c; the program's i, f, o, z.
        auto reorder = [](const std::vector<double>& m, std::int64_t rowsPerGate, std::int64_t columns) {
            std::vector<double> out;
            // Takes gate blocks 0, 2, 1, 3, turning the program's i, f, o, z into i, o, f, z; each
            // block is rowsPerGate · columns values, 409,600 for a weight and 640 for the bias.
            for (int g : {0, 2, 1, 3}) out.insert(out.end(), m.begin() + g * rowsPerGate * columns, m.begin() + (g + 1) * rowsPerGate * columns);
            return out;
        };
        auto onnxBias = reorder(bias, hidden, 1);
        // ONNX LSTM's B is the input bias followed by the recurrence bias, so the reordered bias
        // fills the first half and the recurrence half stays zero.
        onnxBias.resize(static_cast<std::size_t>(8 * hidden), 0.0);
        // The layer's initial h and c are gathered at row `layer`; the empty input name omits
        // sequence_lens; Y [1, 1, 1, 640] is squeezed on axis 1 to [1, 1, 640] for the next layer.
        t.onnx.constant("w" + l, OnnxType::Float32, {1, 4 * hidden, hidden}, reorder(wih, hidden, hidden))
            .constant("r" + l, OnnxType::Float32, {1, 4 * hidden, hidden}, reorder(whh, hidden, hidden))
            .constant("b" + l, OnnxType::Float32, {1, 8 * hidden}, onnxBias)
            .constant("index" + l, OnnxType::Int64, {1}, {double(layer)})
            .node("Gather", {"h", "index" + l}, {"h0_" + l}, {OnnxAttribute("axis", 0)})
            .node("Gather", {"c", "index" + l}, {"c0_" + l}, {OnnxAttribute("axis", 0)})
            .node("LSTM", {x, "w" + l, "r" + l, "b" + l, "", "h0_" + l, "c0_" + l}, {"y" + l, "h" + l, "c" + l}, {OnnxAttribute("hidden_size", hidden)})
            .constant("squeeze" + l, OnnxType::Int64, {1}, {1})
            .node("Squeeze", {"y" + l, "squeeze" + l}, {"out" + l});
        x = "out" + l;
        hs.push_back("h" + l);
        cs.push_back("c" + l);

        t.mil.constant("wih" + l, "fp16", {4 * hidden, hidden}, wih, MilStorage::weightFile);
        t.mil.constant("whh" + l, "fp16", {4 * hidden, hidden}, whh, MilStorage::weightFile);
        t.mil.constant("bias" + l, "fp16", {4 * hidden}, bias, MilStorage::weightFile);
        // Picks row `layer` of h or c and drops that axis: for layer 1, begin [1, 0, 0] and end
        // [2, 1, 640] give [1, 640].
        std::string slice = "begin = tensor<int32, [3]>([" + l + ", 0, 0]), end = tensor<int32, [3]>([" + std::to_string(layer + 1) +
                            ", 1, 640]), squeeze_mask = tensor<bool, [3]>([true, false, false])";
        t.mil.op("tensor<fp32, [1, 640]> mh" + l, "slice_by_index", "x = h, " + slice);
        t.mil.op("tensor<fp32, [1, 640]> mc" + l, "slice_by_index", "x = c, " + slice);
        t.mil.op("tensor<fp16, [1, 640]> mh16_" + l, "cast", "x = mh" + l + ", dtype = string(\"fp16\")");
        t.mil.op("tensor<fp16, [1, 640]> mc16_" + l, "cast", "x = mc" + l + ", dtype = string(\"fp16\")");
        // The second layer reads the first layer's output sequence.
        std::string input = layer == 0 ? "embedded" : "mo0";
        t.mil.op("tensor<fp16, [1, 1, 640]> mo" + l + ", tensor<fp16, [1, 640]> mhn" + l + ", tensor<fp16, [1, 640]> mcn" + l, "lstm",
                 "x = " + input + ", initial_h = mh16_" + l + ", initial_c = mc16_" + l + ", weight_ih = wih" + l + ", weight_hh = whh" + l + ", bias = bias" + l +
                     ", direction = string(\"forward\"), output_sequence = bool(true), recurrent_activation = string(\"sigmoid\"), cell_activation = string(\"tanh\"), activation = string(\"tanh\")");
    }
    // joint: tanh(encoder W_e + decoder W_d) W_o
    auto we = randomMatrix(hidden, encoderWidth), wd = randomMatrix(hidden, hidden), wo = randomMatrix(jointOutputs, hidden);
    // The twin's weights are the transposes for MatMul; the program's linear ops take the
    // untransposed [out, in] matrices below.
    t.onnx.constant("we", OnnxType::Float32, {encoderWidth, hidden}, transposed(we, hidden, encoderWidth))
        .constant("wd", OnnxType::Float32, {hidden, hidden}, transposed(wd, hidden, hidden))
        .constant("wo", OnnxType::Float32, {hidden, jointOutputs}, transposed(wo, jointOutputs, hidden))
        .constant("flat", OnnxType::Int64, {2}, {1, double(hidden)})
        .node("Reshape", {"out1", "flat"}, {"decoder_out"})
        .node("MatMul", {"encoder_frame", "we"}, {"pe"})
        .node("MatMul", {"decoder_out", "wd"}, {"pd"})
        .node("Add", {"pe", "pd"}, {"joined"})
        .node("Tanh", {"joined"}, {"activated"})
        .node("MatMul", {"activated", "wo"}, {"logits"})
        .node("Concat", {hs[0], hs[1]}, {"h_out"}, {OnnxAttribute("axis", 0)})
        .node("Concat", {cs[0], cs[1]}, {"c_out"}, {OnnxAttribute("axis", 0)})
        .output("logits", OnnxType::Float32, {1, jointOutputs})
        .output("h_out", OnnxType::Float32, {2, 1, hidden})
        .output("c_out", OnnxType::Float32, {2, 1, hidden});
    t.mil.constant("we", "fp16", {hidden, encoderWidth}, we, MilStorage::weightFile);
    t.mil.constant("wd", "fp16", {hidden, hidden}, wd, MilStorage::weightFile);
    t.mil.constant("wo", "fp16", {jointOutputs, hidden}, wo, MilStorage::weightFile);
    t.mil.op("tensor<fp16, [1, 1024]> frame16", "cast", "x = encoder_frame, dtype = string(\"fp16\")");
    t.mil.op("tensor<fp16, [1, 640]> decoder_out", "reshape", "x = mo1, shape = tensor<int32, [2]>([1, 640])");
    t.mil.op("tensor<fp16, [1, 640]> pe", "linear", "x = frame16, weight = we");
    t.mil.op("tensor<fp16, [1, 640]> pd", "linear", "x = decoder_out, weight = wd");
    t.mil.op("tensor<fp16, [1, 640]> joined", "add", "x = pe, y = pd");
    t.mil.op("tensor<fp16, [1, 640]> activated", "tanh", "x = joined");
    t.mil.op("tensor<fp16, [1, 1030]> logits16", "linear", "x = activated, weight = wo");
    t.mil.op("tensor<fp32, [1, 1030]> logits", "cast", "x = logits16, dtype = string(\"fp32\")");
    // Stacking two [1, 640] states on a new axis 0 gives [2, 1, 640], matching the twin's
    // concatenation.
    t.mil.op("tensor<fp16, [2, 1, 640]> h16", "stack", "values = (mhn0, mhn1), axis = int32(0)");
    t.mil.op("tensor<fp16, [2, 1, 640]> c16", "stack", "values = (mcn0, mcn1), axis = int32(0)");
    t.mil.op("tensor<fp32, [2, 1, 640]> h_out", "cast", "x = h16, dtype = string(\"fp32\")");
    t.mil.op("tensor<fp32, [2, 1, 640]> c_out", "cast", "x = c16, dtype = string(\"fp32\")");
    t.mil.output("logits").output("h_out").output("c_out");
}

// Paths filled in by main before any benchmark runs; the benchmark functions only read them.
struct Bundles {
    fs::path encoderProgram, encoderTwin, decoderProgram, decoderTwin;
};

Bundles bundles;

// A fresh generator seeded 3 in every call, so equal shapes always get equal values; int32 arrays
// are all 7, float arrays uniform in [-0.5, 0.5) by default.
std::shared_ptr<MLMultiArray> filled(std::vector<std::int64_t> shape, MLMultiArrayDataType type = MLMultiArrayDataType::float32, double scale = 0.5) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), type);
    std::mt19937 random(3);
    std::uniform_real_distribution<double> value(-scale, scale);
    for (std::int64_t i = 0; i < array->count(); ++i) (*array)[i] = type == MLMultiArrayDataType::int32 ? 7.0 : value(random);
    return array;
}

// Built anew on each call but deterministic, so a program and its twin always see the same inputs.
MLDictionaryFeatureProvider encoderInputs() { return MLDictionaryFeatureProvider({{"x", filled({1, frames, width})}}); }
MLDictionaryFeatureProvider decoderInputs() {
    return MLDictionaryFeatureProvider({{"token", filled({1, 1}, MLMultiArrayDataType::int32)},
                                        {"h", filled({2, 1, hidden})},
                                        {"c", filled({2, 1, hidden})},
                                        {"encoder_frame", filled({1, encoderWidth})}});
}

// Largest absolute element difference of one output of both models, counted over a's output, so
// b's must be at least as long.
double largestDifference(const MLModel& a, const MLModel& b, const MLFeatureProvider& inputs, const std::string& output) {
    auto x = a.prediction(inputs)->featureValue(output)->multiArrayValue();
    auto y = b.prediction(inputs)->featureValue(output)->multiArrayValue();
    double worst = 0;
    for (std::int64_t i = 0; i < x->count(); ++i) worst = std::max(worst, std::fabs((*x)[i].doubleValue() - (*y)[i].doubleValue()));
    return worst;
}

void predictions(benchmark::State& state, const fs::path& bundle, const fs::path& twin, bool encoder) {
    auto model = MLModel::load(bundle);
    auto reference = MLModel::load(twin);
    auto inputs = encoder ? encoderInputs() : decoderInputs();
    std::string output = encoder ? "encoded" : "logits";
    // One prediction of each model, before the timed loop; only `model` is timed.
    double difference = largestDifference(*model, *reference, inputs, output);
    for (auto _ : state) benchmark::DoNotOptimize(model->prediction(inputs));
    state.counters["max_abs_diff_to_twin"] = difference;
}

void encoderProgram(benchmark::State& state) { predictions(state, bundles.encoderProgram, bundles.encoderTwin, true); }
// The twin benchmarks swap roles, so each pair reports the same difference measured from the other
// side.
void encoderTwin(benchmark::State& state) { predictions(state, bundles.encoderTwin, bundles.encoderProgram, true); }
void decoderProgram(benchmark::State& state) { predictions(state, bundles.decoderProgram, bundles.decoderTwin, false); }
void decoderTwin(benchmark::State& state) { predictions(state, bundles.decoderTwin, bundles.decoderProgram, false); }

BENCHMARK(encoderProgram)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(encoderTwin)->Unit(benchmark::kMillisecond)->UseRealTime();
// Decoder steps are far shorter than encoder blocks, hence microseconds here.
BENCHMARK(decoderProgram)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(decoderTwin)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Time per call of a program and of its twin, measured in alternating rounds (so that a machine whose load
// drifts slows both alike): the medians over rounds, in microseconds.
std::pair<double, double> alternatingMedians(const fs::path& program, const fs::path& twin, bool encoder, int rounds, int calls) {
    auto a = MLModel::load(program), b = MLModel::load(twin);
    auto inputs = encoder ? encoderInputs() : decoderInputs();
    // One untimed call of each model first, so first-call costs fall outside the rounds.
    a->prediction(inputs);
    b->prediction(inputs);
    std::vector<double> first, second;
    auto time = [&](const MLModel& model) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) benchmark::DoNotOptimize(model.prediction(inputs));
        // Mean time per call within a round, in microseconds.
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / calls;
    };
    for (int r = 0; r < rounds; ++r) {
        first.push_back(time(*a));
        second.push_back(time(*b));
    }
    // Takes a copy, so first and second keep their order; with 21 rounds the median is element 10
    // of the sorted values.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    return {median(first), median(second)};
}

long residentKilobytes() {
    // Reads the VmRSS line of /proc/self/status, whose value is in kilobytes; -1 if the file or
    // the line is absent.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Resident memory of a fresh process of this program after it loaded `bundle` (and before, for the
// baseline): "<before> <after>" in kilobytes on standard output.
int measureLoad(const fs::path& bundle) {
    long before = residentKilobytes();
    // The model stays alive until after the second reading, so the load's memory is still counted.
    auto model = MLModel::load(bundle);
    long after = residentKilobytes();
    std::printf("%ld %ld\n", before, after);
    return 0;
}

// Runs this program again in a fresh process to load one model, so that no model finds memory another
// one freed. Returns {before, after} in megabytes.
std::pair<double, double> megabytesAfterLoad(const fs::path& bundle) {
    // Runs this same executable through /proc/self/exe with --load-only=, quoting both paths for
    // the shell.
    std::string command = "'" + fs::read_symlink("/proc/self/exe").string() + "' --load-only='" + bundle.string() + "'";
    FILE* child = popen(command.c_str(), "r");
    if (!child) return {-1, -1};
    long before = -1, after = -1;
    // Any failure to start the child or read two numbers gives -1, which the division turns into
    // about -0.001 MB.
    if (std::fscanf(child, "%ld %ld", &before, &after) != 2) before = after = -1;
    pclose(child);
    return {static_cast<double>(before) / 1024.0, static_cast<double>(after) / 1024.0};
}

}  // namespace

int main(int argc, char** argv) {
    // The child mode is checked first, so a child only loads and measures and never writes bundles
    // or runs benchmarks; argv[1] + 12 is the path after "--load-only=".
    if (argc == 2 && std::strncmp(argv[1], "--load-only=", 12) == 0) return measureLoad(argv[1] + 12);
    // A per-process folder for the four bundles, removed at the end of main.
    fs::path folder = fs::temp_directory_path() / ("program-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    {
        Twins encoder;
        conformerBlock(encoder);
        bundles.encoderTwin = testsupport::writeCompiledBundle(folder, "EncoderTwin", encoder.onnx);
        bundles.encoderProgram = encoder.mil.writeBundle(folder, "EncoderProgram");
        Twins decoder;
        decoderStep(decoder);
        bundles.decoderTwin = testsupport::writeCompiledBundle(folder, "DecoderTwin", decoder.onnx);
        bundles.decoderProgram = decoder.mil.writeBundle(folder, "DecoderProgram");
    }
    // The baseline is the child's reading before it loaded the encoder twin.
    std::printf("resident memory of a process after it loaded one model, MB (before the load: %.1f)\n", megabytesAfterLoad(bundles.encoderTwin).first);
    for (auto [name, program, twin] : {std::tuple{"conformer encoder block", bundles.encoderProgram, bundles.encoderTwin},
                                      std::tuple{"transducer decoder step", bundles.decoderProgram, bundles.decoderTwin}}) {
        double p = megabytesAfterLoad(program).second, o = megabytesAfterLoad(twin).second;
        // The ratio is program over twin, and 0 when the twin's reading failed (the -1 case gives
        // a negative value).
        std::printf("  %-24s program (fp16 weights) %7.1f   ONNX twin (fp32 weights) %7.1f   ratio %.2f\n", name, p, o, o > 0 ? p / o : 0.0);
    }
    // The 21 printed here must match the rounds passed to alternatingMedians below.
    std::printf("time per call, medians of 21 alternating rounds:\n");
    // Five calls per round for the encoder block and 100 for the much shorter decoder step.
    for (auto [name, program, twin, encoder, calls] : {std::tuple{"conformer encoder block", bundles.encoderProgram, bundles.encoderTwin, true, 5},
                                                       std::tuple{"transducer decoder step", bundles.decoderProgram, bundles.decoderTwin, false, 100}}) {
        auto [p, o] = alternatingMedians(program, twin, encoder, 21, calls);
        // Program time over twin time.
        std::printf("  %-24s program %9.1f us   ONNX twin %9.1f us   ratio %.2f\n", name, p, o, p / o);
    }
    // Flushed so the summary appears before Google Benchmark's report.
    std::fflush(stdout);
    // Google Benchmark starts only after the manual measurements, and runs on the bundles they
    // used.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(folder);
    return 0;
}
