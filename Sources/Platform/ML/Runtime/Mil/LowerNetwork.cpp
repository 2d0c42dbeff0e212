// Convolutions, pooling, recurrent layers and resampling.

#include "Platform/ML/Runtime/ElementConversion.hpp"
#include "Platform/ML/Runtime/Executor/GraphRewrites.hpp"
#include "Platform/ML/Runtime/Mil/Lowering.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <cstring>

namespace platform::ml::runtime::mil {

namespace {

using Attributes = std::map<std::string, ir::Attribute>;

// Rank 3 to 5 is batch, channel and 1 to 3 spatial axes; NCHW rank 4 gives 2.
std::size_t spatialRank(const OpContext& c) {
    std::size_t rank = c.typeOf("x").dims.size();
    if (rank < 3 || rank > 5) c.invalid("x must have 1 to 3 spatial dimensions, got rank " + std::to_string(rank));
    return rank - 2;
}

// pad_type and pad as ONNX auto_pad / pads. "same" puts the extra element of an odd total padding after
// (for conv_transpose: crops it at the end); "same_lower" before. The converter's other backend reads
// "same" this way; the operation's own worked example says otherwise for even kernels.
void addPadding(const OpContext& c, Attributes& attributes, std::size_t spatial, std::optional<std::string> fallback) {
    // `fallback` applies when pad_type is absent: convolution passes "valid", pooling passes none.
    std::string type = c.text("pad_type", fallback);
    if (type == "valid") attributes["auto_pad"] = stringAttribute("VALID");
    else if (type == "same") attributes["auto_pad"] = stringAttribute("SAME_UPPER");
    else if (type == "same_lower") attributes["auto_pad"] = stringAttribute("SAME_LOWER");
    else if (type == "custom") {
        // The pad list holds begin/end pairs per axis, while ONNX wants all begins and then all
        // ends. With 2 spatial axes, [1,2,3,4] becomes [1,3,2,4]. pad defaults to zeros.
        auto pad = c.integers("pad", std::vector<std::int64_t>(2 * spatial, 0));
        if (pad.size() != 2 * spatial) c.invalid("pad has " + std::to_string(pad.size()) + " entries for " + std::to_string(spatial) + " spatial dimensions");
        std::vector<std::int64_t> pads(2 * spatial);
        for (std::size_t d = 0; d < spatial; ++d) {
            if (pad[2 * d] < 0 || pad[2 * d + 1] < 0) c.invalid("pad must not be negative");
            pads[d] = pad[2 * d];
            pads[spatial + d] = pad[2 * d + 1];
        }
        attributes["pads"] = intsAttribute(pads);
    } else {
        c.invalid("unknown pad_type '" + type + "'");
    }
}

std::vector<std::int64_t> perAxis(const OpContext& c, const std::string& name, std::size_t spatial) {
    // Defaults to 1 per spatial axis; every entry must be positive and the count must match the
    // spatial rank.
    auto values = c.integers(name, std::vector<std::int64_t>(spatial, 1));
    if (values.size() != spatial) c.invalid(name + " has " + std::to_string(values.size()) + " entries for " + std::to_string(spatial) + " spatial dimensions");
    for (auto v : values)
        if (v <= 0) c.invalid(name + " must be positive");
    return values;
}

void convolution(OpContext& c, bool transposed) {
    std::size_t spatial = spatialRank(c);
    Attributes attributes = {{"strides", intsAttribute(perAxis(c, "strides", spatial))},
                             {"dilations", intsAttribute(perAxis(c, "dilations", spatial))},
                             {"group", intAttribute(c.integer("groups", 1))}};
    addPadding(c, attributes, spatial, std::string("valid"));
    // Only transposed convolution takes an explicit output_shape.
    if (transposed && c.has("output_shape")) attributes["output_shape"] = intsAttribute(c.integers("output_shape"));
    std::vector<std::string> inputs = {c.input("x"), c.input("weight")};
    if (c.has("bias")) inputs.push_back(c.input("bias"));
    c.bind(0, c.node(transposed ? "ConvTranspose" : "Conv", inputs, attributes));
}

void pool(OpContext& c, const char* onnx) {
    std::size_t spatial = spatialRank(c);
    // kernel_sizes is required, unlike strides, which default to 1.
    auto kernel = c.integers("kernel_sizes");
    if (kernel.size() != spatial) c.invalid("kernel_sizes does not match the spatial rank");
    Attributes attributes = {{"kernel_shape", intsAttribute(kernel)},
                             {"strides", intsAttribute(perAxis(c, "strides", spatial))},
                             {"ceil_mode", intAttribute(c.flag("ceil_mode", false))}};
    addPadding(c, attributes, spatial, std::nullopt);
    // ONNX's count_include_pad is the negation of exclude_padding_from_average, which defaults to
    // false, so padding is counted by default.
    if (std::strcmp(onnx, "AveragePool") == 0) attributes["count_include_pad"] = intAttribute(!c.flag("exclude_padding_from_average", false));
    // "L2" is not an ONNX operator; it selects the composite below.
    if (std::strcmp(onnx, "L2") != 0) {
        c.bind(0, c.node(onnx, {c.input("x")}, attributes));
        return;
    }
    // sqrt of the window's sum of squares: the mean over the full window (padding counts as zeros) times its size.
    attributes["count_include_pad"] = intAttribute(1);
    std::string x = c.input("x");
    std::int64_t size = 1;
    // The window size is the product of the kernel sizes, with overflow checked; a 3×3 kernel
    // gives 9. AveragePool of x² times 9 is the sum of squares, and Sqrt then gives the L2 norm.
    for (auto k : kernel) size = checkedMultiply(size, k, "pooling window");
    std::string mean = c.node("AveragePool", {c.node("Mul", {x, x})}, attributes);
    c.bind(0, c.node("Sqrt", {c.node("Mul", {mean, c.scalar(static_cast<float>(size))})}));
}

// ---- recurrent layers -----------------------------------------------------------------------------------

std::string activationName(const OpContext& c, const std::string& name) {
    // Maps MIL activation names to the names ONNX recurrent operators accept; linear becomes
    // Affine. Anything else is unsupported.
    if (name == "sigmoid") return "Sigmoid";
    if (name == "tanh") return "Tanh";
    if (name == "relu") return "Relu";
    if (name == "linear") return "Affine";
    if (name == "hard_sigmoid" || name == "sigmoid_hard") return "HardSigmoid";
    if (name == "scaled_tanh") return "ScaledTanh";
    c.unsupported("activation '" + name + "'");
}

// The floats of a constant (half-precision weights widened).
Tensor constantTensor(const OpContext& c, const std::string& name) {
    // The value must be a constant of Float32 or Float16 and is returned as a Float32 copy.
    const Constant* value = c.constant(name);
    if (!value) c.unsupported("'" + name + "' must be a constant");
    if (value->tensor.type() != ElementType::Float32 && value->tensor.type() != ElementType::Float16) c.invalid("'" + name + "' must be floats");
    return convertTensor(value->tensor, ElementType::Float32);
}

// Rows of `source` grouped in `gates` equal blocks, reordered as `order` lists them, appended to `target`.
void appendGateBlocks(const OpContext& c, const Tensor& source, std::size_t gates, const std::vector<std::size_t>& order, std::vector<float>& target,
                      std::int64_t expectedRows) {
    // A scalar counts as one row. For LSTM with H=2, a weight [8, in] splits into 4 blocks of 2·in
    // floats. Order {0,2,1,3} then appends MIL blocks i,o,f,z, which is ONNX's i,o,f,c.
    std::int64_t rows = source.rank() == 0 ? 1 : source.shape()[0];
    if (rows != expectedRows) c.invalid("a weight or bias has " + std::to_string(rows) + " rows, expected " + std::to_string(expectedRows));
    std::int64_t block = source.elementCount() / static_cast<std::int64_t>(gates);
    for (std::size_t g : order) {
        const float* from = source.data<float>() + static_cast<std::int64_t>(g) * block;
        target.insert(target.end(), from, from + block);
    }
}

Tensor floatTensor(std::vector<std::int64_t> shape, const std::vector<float>& values) {
    // The caller supplies exactly as many values as the shape holds.
    Tensor t = Tensor::uninitialized(ElementType::Float32, std::move(shape));
    std::copy(values.begin(), values.end(), t.data<float>());
    return t;
}

// Describes one recurrent operator: its ONNX name, its gate count, the order in which MIL gate
// blocks are appended, and which MIL parameters give its activations.
struct RecurrentKind {
    const char* onnx;
    std::size_t gates;
    std::vector<std::size_t> order;         // MIL gate blocks in ONNX order
    std::vector<std::string> activationParameters;  // MIL parameter names, in ONNX order
    std::vector<std::string> activationDefaults;
};

// [b, D*H] -> [D, b, H] (one direction: a view)
std::string stateIn(const OpContext& c, const std::string& value, std::int64_t directions, std::int64_t hidden) {
    // One direction: [b,H] becomes [1,b,H]. Two: reshape to [b,2,H] (the 0 keeps b), then swap the
    // first two axes to [2,b,H].
    if (directions == 1) return c.node("Unsqueeze", {value, c.integersTensor({0})});
    std::string split = c.node("Reshape", {value, c.integersTensor({0, directions, hidden})});
    return c.node("Transpose", {split}, {{"perm", intsAttribute({1, 0, 2})}});
}

// [D, b, H] -> [b, D*H] (one direction: a view)
std::string stateOut(const OpContext& c, const std::string& value, std::int64_t directions, std::int64_t hidden) {
    // Undoes stateIn: [1,b,H] becomes [b,H], or [2,b,H] becomes [b,2,H] and then [b,2H].
    if (directions == 1) return c.node("Squeeze", {value, c.integersTensor({0})});
    std::string moved = c.node("Transpose", {value}, {{"perm", intsAttribute({1, 0, 2})}});
    return c.node("Reshape", {moved, c.integersTensor({0, directions * hidden})});
}

void recurrent(OpContext& c, const RecurrentKind& kind) {
    std::string direction = c.text("direction", std::string("forward"));
    // bidirectional is accepted only for the four-gate (LSTM) kind.
    if (direction != "forward" && direction != "reverse" && (direction != "bidirectional" || kind.gates != 4))
        c.invalid("unknown direction '" + direction + "'");
    std::int64_t directions = direction == "bidirectional" ? 2 : 1;
    const Tensor& recurrentWeights = constantTensor(c, "weight_hh");
    if (recurrentWeights.rank() != 2) c.invalid("weight_hh must be a matrix");
    // The hidden size comes from weight_hh's second dimension and the input size from weight_ih's.
    std::int64_t hidden = recurrentWeights.shape()[1];
    auto G = static_cast<std::int64_t>(kind.gates);
    const Tensor& inputWeights = constantTensor(c, "weight_ih");
    if (inputWeights.rank() != 2) c.invalid("weight_ih must be a matrix");
    std::int64_t inputSize = inputWeights.shape()[1];

    std::vector<float> w, r, b, p;
    bool haveBias = false, havePeephole = false;
    bool resetAfter = kind.gates == 3 && c.flag("reset_after", false);
    for (std::int64_t d = 0; d < directions; ++d) {
        // The second direction reads the same parameter names with "_back" appended.
        std::string suffix = d == 0 ? "" : "_back";
        const Tensor& wd = constantTensor(c, "weight_ih" + suffix);
        const Tensor& rd = constantTensor(c, "weight_hh" + suffix);
        if (wd.shape() != std::vector<std::int64_t>{G * hidden, inputSize} || rd.shape() != std::vector<std::int64_t>{G * hidden, hidden})
            c.invalid("weights of direction " + std::to_string(d) + " do not have the shapes [" + std::to_string(G * hidden) + ", input] and [" +
                      std::to_string(G * hidden) + ", " + std::to_string(hidden) + "]");
        appendGateBlocks(c, wd, kind.gates, kind.order, w, G * hidden);
        appendGateBlocks(c, rd, kind.gates, kind.order, r, G * hidden);
        // ONNX keeps an input bias and a recurrent bias; the input one carries the sum unless the reset comes after.
        std::vector<float> inputBias, recurrentBias;
        // ONNX B is [input half, recurrent half] per direction, each G·H long. The MIL bias goes
        // into the recurrent half when reset_after (GRU's linear_before_reset) is set, and into
        // the input half otherwise.
        if (c.has("bias" + suffix)) {
            haveBias = true;
            appendGateBlocks(c, constantTensor(c, "bias" + suffix), kind.gates, kind.order, resetAfter ? recurrentBias : inputBias, G * hidden);
        }
        // The same unsuffixed input_bias is added into the input half of every direction.
        if (c.has("input_bias")) {
            haveBias = true;
            std::vector<float> extra;
            appendGateBlocks(c, constantTensor(c, "input_bias"), kind.gates, kind.order, extra, G * hidden);
            if (inputBias.empty()) inputBias = extra;
            else
                for (std::size_t i = 0; i < extra.size(); ++i) inputBias[i] += extra[i];
        }
        // Missing halves are zero-filled, so each direction adds exactly 2·G·H floats to b.
        inputBias.resize(static_cast<std::size_t>(G * hidden), 0.0f);
        recurrentBias.resize(static_cast<std::size_t>(G * hidden), 0.0f);
        b.insert(b.end(), inputBias.begin(), inputBias.end());
        b.insert(b.end(), recurrentBias.begin(), recurrentBias.end());
        // MIL peephole blocks are reordered with {0,2,1} into ONNX's i,o,f. A direction without
        // one is zero-filled so that the two directions stay aligned.
        if (kind.gates == 4 && c.has("peephole" + suffix)) {
            havePeephole = true;
            appendGateBlocks(c, constantTensor(c, "peephole" + suffix), 3, {0, 2, 1}, p, 3 * hidden);
        } else if (kind.gates == 4) {
            p.resize(p.size() + static_cast<std::size_t>(3 * hidden), 0.0f);
        }
    }

    // ONNX input order is X, W, R, B, sequence_lens, initial_h, initial_c, P; an empty name marks
    // an absent optional input. sequence_lens is never given.
    std::vector<std::string> inputs = {c.input("x"), c.tensor(floatTensor({directions, G * hidden, inputSize}, w)),
                                       c.tensor(floatTensor({directions, G * hidden, hidden}, r)),
                                       haveBias ? c.tensor(floatTensor({directions, 2 * G * hidden}, b)) : std::string(), std::string()};
    inputs.push_back(c.has("initial_h") ? stateIn(c, c.input("initial_h"), directions, hidden) : std::string());
    if (kind.gates == 4) {
        inputs.push_back(c.has("initial_c") ? stateIn(c, c.input("initial_c"), directions, hidden) : std::string());
        inputs.push_back(havePeephole ? c.tensor(floatTensor({directions, 3 * hidden}, p)) : std::string());
    }
    std::vector<std::string> activations;
    // ONNX wants the activation list once per direction.
    for (std::int64_t d = 0; d < directions; ++d)
        for (std::size_t k = 0; k < kind.activationParameters.size(); ++k)
            activations.push_back(activationName(c, c.text(kind.activationParameters[k], kind.activationDefaults[k])));
    Attributes attributes = {{"hidden_size", intAttribute(hidden)},
                             {"direction", stringAttribute(direction)},
                             {"activations", stringsAttribute(activations)}};
    if (kind.gates == 3) attributes["linear_before_reset"] = intAttribute(resetAfter);
    if (kind.gates == 4 && c.has("clip")) {
        float clip = static_cast<float>(c.real("clip"));
        // The test also rejects NaN.
        if (!(clip > 0)) c.invalid("clip must be positive");
        attributes["clip"] = floatAttribute(clip);
        attributes[cellClipAttribute] = intAttribute(1);
    }
    // LSTM yields Y, Y_h and Y_c; GRU and RNN yield only Y and Y_h.
    std::size_t outputCount = kind.gates == 4 ? 3 : 2;
    auto outputs = c.nodes(kind.onnx, inputs, outputCount, attributes);

    if (c.flag("output_sequence", false)) {
        // [s, D, b, H] -> [s, b, D*H]; a reverse layer lists its steps in the order it took them.
        std::string sequence = directions == 1 ? c.node("Squeeze", {outputs[0], c.integersTensor({1})})
                                               : c.node("Reshape", {c.node("Transpose", {outputs[0]}, {{"perm", intsAttribute({0, 2, 1, 3})}}),
                                                                    c.integersTensor({0, 0, directions * hidden})});
        if (direction == "reverse")
            sequence = c.node("Slice", {sequence, c.integersTensor({-1}), c.integersTensor({std::numeric_limits<std::int64_t>::min() / 2}),
                                        c.integersTensor({0}), c.integersTensor({-1})});
        c.bind(0, sequence);
    } else {
        // Without a sequence, output 0 is the final hidden state with a leading axis of 1: [1, b,
        // D·H].
        c.bind(0, c.node("Unsqueeze", {stateOut(c, outputs[1], directions, hidden), c.integersTensor({0})}));
    }
    c.bind(1, stateOut(c, outputs[1], directions, hidden));
    // Only LSTM has a final cell state to bind.
    if (kind.gates == 4) c.bind(2, stateOut(c, outputs[2], directions, hidden));
}

// ---- resampling -----------------------------------------------------------------------------------------

void resample(OpContext& c, const std::string& interpolation, const std::string& coordinates, bool bySize) {
    Attributes attributes = {{"interpolation", stringAttribute(interpolation)}, {"coordinates", stringAttribute(coordinates)}};
    if (bySize) {
        // Target sizes default to 1 for each axis.
        attributes["sizes"] = intsAttribute({c.integer("target_size_height", 1), c.integer("target_size_width", 1)});
    } else {
        float height = static_cast<float>(c.real("scale_factor_height", 1.0));
        float width = static_cast<float>(c.real("scale_factor_width", 1.0));
        // Each factor must be positive; the negated test also rejects NaN.
        if (!(height > 0) || !(width > 0)) c.invalid("scale factors must be positive");
        attributes["scales"] = floatsAttribute({height, width});
    }
    c.bind(0, c.node("Resample", {c.input("x")}, attributes, kernelDomain));
}

void upsampleBilinear(OpContext& c) {
    // align_corners defaults to true and wins over half_pixel_centers, whose default is its
    // negation. With both false the coordinates are asymmetric.
    bool alignCorners = c.flag("align_corners", true);
    bool halfPixel = c.flag("half_pixel_centers", !alignCorners);
    resample(c, "linear", alignCorners ? "align_corners" : (halfPixel ? "half_pixel" : "asymmetric"), false);
}

// Declared here so that resizeBilinear, which calls it, can come first.
std::string coordinatesOf(const OpContext& c, const std::string& mode);

void resizeBilinear(OpContext& c) { resample(c, "linear", coordinatesOf(c, c.text("sampling_mode", std::string("DEFAULT"))), true); }

// Sampling modes of resize_bilinear, as resampling coordinates.
std::string coordinatesOf(const OpContext& c, const std::string& mode) {
    // The strict and plain align-corners modes give the same coordinates. An unknown mode is
    // rejected.
    if (mode == "STRICT_ALIGN_CORNERS" || mode == "ALIGN_CORNERS") return "align_corners";
    if (mode == "DEFAULT") return "default_spacing";
    if (mode == "OFFSET_CORNERS") return "offset_corners";
    if (mode == "UNALIGN_CORNERS") return "half_pixel";
    c.invalid("unknown sampling_mode '" + mode + "'");
}

// resize: the last resized_dims (1 or 2) axes take the last entries of `shape` (0 keeps a size); the
// shape must be known when the model loads.
void resize(OpContext& c) {
    auto shape = c.integers("shape");
    // resized_dims defaults to the length of shape and must be 1 or 2, and no more than that
    // length.
    std::int64_t dims = c.integer("resized_dims", static_cast<std::int64_t>(shape.size()));
    if (dims < 1 || dims > 2 || static_cast<std::size_t>(dims) > shape.size()) c.unsupported("resizing " + std::to_string(dims) + " axes");
    std::vector<std::int64_t> sizes = {0, shape.back()};
    // With shape [1,3,20,30], two resized axes give sizes [20,30] and one gives [0,30], where 0
    // keeps that axis's size.
    if (dims == 2) sizes[0] = shape[shape.size() - 2];
    std::string interpolation = c.text("interpolation_mode", std::string("LINEAR"));
    if (interpolation != "LINEAR" && interpolation != "NEAREST_NEIGHBOR") c.invalid("unknown interpolation_mode '" + interpolation + "'");
    Attributes attributes = {{"interpolation", stringAttribute(interpolation == "LINEAR" ? "linear" : "nearest")},
                             {"coordinates", stringAttribute(coordinatesOf(c, c.text("sampling_mode", std::string("DEFAULT"))))},
                             {"sizes", intsAttribute(sizes)}};
    std::string x = c.input("x");
    std::size_t rank = c.typeOf("x").dims.size();
    if (rank < 2) {
        // One axis: resampled as [1, L].
        std::string wide = c.node("Unsqueeze", {x, c.integersTensor({0})});
        c.bind(0, c.node("Squeeze", {c.node("Resample", {wide}, attributes, kernelDomain), c.integersTensor({0})}));
        return;
    }
    c.bind(0, c.node("Resample", {x}, attributes, kernelDomain));
}

void localResponseNorm(OpContext& c) {
    // size is required; alpha, beta and k default to 1e-4, 0.75 and 1.
    c.bind(0, c.node("LocalResponseNorm", {c.input("x")},
                     {{"size", intAttribute(c.integer("size"))},
                      {"alpha", floatAttribute(static_cast<float>(c.real("alpha", 1e-4)))},
                      {"beta", floatAttribute(static_cast<float>(c.real("beta", 0.75)))},
                      {"k", floatAttribute(static_cast<float>(c.real("k", 1.0)))}},
                     kernelDomain));
}

}  // namespace

void addNetworkOperations(std::map<std::string, OpLowering>& t) {
    t["conv"] = [](OpContext& c) { convolution(c, false); };
    t["conv_transpose"] = [](OpContext& c) { convolution(c, true); };
    t["max_pool"] = [](OpContext& c) { pool(c, "MaxPool"); };
    t["avg_pool"] = [](OpContext& c) { pool(c, "AveragePool"); };
    t["l2_pool"] = [](OpContext& c) { pool(c, "L2"); };
    // Gate orders: lstm i, f, o, z (ONNX i, o, f, c); gru r, o, z (ONNX z, r, h).
    t["lstm"] = [](OpContext& c) {
        recurrent(c, {"LSTM", 4, {0, 2, 1, 3}, {"recurrent_activation", "cell_activation", "activation"}, {"sigmoid", "tanh", "tanh"}});
    };
    t["gru"] = [](OpContext& c) { recurrent(c, {"GRU", 3, {2, 0, 1}, {"recurrent_activation", "activation"}, {"sigmoid", "tanh"}}); };
    t["rnn"] = [](OpContext& c) { recurrent(c, {"RNN", 1, {0}, {"activation"}, {"tanh"}}); };
    t["upsample_nearest_neighbor"] = [](OpContext& c) { resample(c, "nearest", "asymmetric", false); };
    t["upsample_bilinear"] = upsampleBilinear;
    t["resize_nearest_neighbor"] = [](OpContext& c) { resample(c, "nearest", "asymmetric", true); };
    t["resize_bilinear"] = resizeBilinear;
    t["resize"] = resize;
    t["local_response_norm"] = localResponseNorm;
    t["pixel_shuffle"] = [](OpContext& c) {
        c.bind(0, c.node("PixelShuffle", {c.input("x")}, {{"factor", intAttribute(c.integer("upscale_factor"))}}, kernelDomain));
    };
    t["pixel_unshuffle"] = [](OpContext& c) {
        // Uses the same kernel operator as pixel_shuffle, with inverse set to run it backwards.
        c.bind(0, c.node("PixelShuffle", {c.input("x")}, {{"factor", intAttribute(c.integer("downscale_factor"))}, {"inverse", intAttribute(1)}}, kernelDomain));
    };
}

}  // namespace platform::ml::runtime::mil
