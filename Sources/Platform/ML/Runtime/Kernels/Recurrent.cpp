// Recurrent layers: LSTM, GRU and RNN (forward, reverse, bidirectional; sequence lengths; initial states;
// both layouts). The input projection of every time step is one matrix product up front; each step then
// multiplies only the hidden state.

#include "Platform/ML/Runtime/ElementConversion.hpp"
#include "Platform/ML/Runtime/Kernels/FastMath.hpp"
#include "Platform/ML/Runtime/Kernels/FusedAttributes.hpp"
#include "Platform/ML/Runtime/Kernels/Gemm.hpp"
#include "Platform/ML/Runtime/Kernels/Kernels.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <cmath>
#include <cstring>

namespace platform::ml::runtime::kernels {

namespace {

// One elementwise activation, applied in place to a vector. Only the kinds that take parameters
// read alpha and beta.
struct Activation {
    enum class Kind { Sigmoid, Tanh, Relu, Affine, LeakyRelu, ThresholdedRelu, ScaledTanh, HardSigmoid, Elu, Softsign, Softplus };
    Kind kind = Kind::Sigmoid;
    float alpha = 0;
    float beta = 0;

    void apply(float* v, std::int64_t n) const {
        switch (kind) {
        case Kind::Sigmoid:
            for (std::int64_t i = 0; i < n; ++i) v[i] = fastSigmoid(v[i]);
            break;
        case Kind::Tanh:
            for (std::int64_t i = 0; i < n; ++i) v[i] = fastTanh(v[i]);
            break;
        case Kind::Relu:
            for (std::int64_t i = 0; i < n; ++i) v[i] = std::max(v[i], 0.0f);
            break;
        case Kind::Affine:
            for (std::int64_t i = 0; i < n; ++i) v[i] = alpha * v[i] + beta;
            break;
        case Kind::LeakyRelu:
            for (std::int64_t i = 0; i < n; ++i) v[i] = v[i] < 0 ? alpha * v[i] : v[i];
            break;
        case Kind::ThresholdedRelu:
            for (std::int64_t i = 0; i < n; ++i) v[i] = v[i] > alpha ? v[i] : 0.0f;
            break;
        case Kind::ScaledTanh:
            for (std::int64_t i = 0; i < n; ++i) v[i] = alpha * std::tanh(beta * v[i]);
            break;
        case Kind::HardSigmoid:
            for (std::int64_t i = 0; i < n; ++i) v[i] = std::clamp(alpha * v[i] + beta, 0.0f, 1.0f);
            break;
        case Kind::Elu:
            // expm1 keeps precision for inputs near zero, where exp(v) - 1 would cancel.
            for (std::int64_t i = 0; i < n; ++i) v[i] = v[i] < 0 ? alpha * std::expm1(v[i]) : v[i];
            break;
        case Kind::Softsign:
            for (std::int64_t i = 0; i < n; ++i) v[i] = v[i] / (1.0f + std::fabs(v[i]));
            break;
        case Kind::Softplus:
            // Above 20, log1p(exp(v)) differs from v by about exp(-v), which is below float
            // precision. Returning v there also keeps exp from overflowing for large inputs.
            for (std::int64_t i = 0; i < n; ++i) v[i] = v[i] > 20.0f ? v[i] : std::log1p(std::exp(v[i]));
            break;
        }
    }
};

// What LSTM, GRU and RNN share: direction, sizes, layout, clipping and the activation functions.
struct RecurrentAttributes {
    // 2 means bidirectional: direction 0 then runs forward and direction 1 backward.
    std::int64_t directions = 1;
    bool reverse = false;
    std::int64_t hiddenSize = 0;
    // With layout 0, X is [sequence, batch, input] and the states are [directions, batch, hidden].
    // With layout 1, batch comes first in both.
    std::int64_t layout = 0;
    float clip = 0;  // 0: no clipping
    std::vector<Activation> activations;  // per direction, `perDirection` functions each
    bool projectedInput = false;          // X is already X W^T (see GraphRewrites)

    // `defaults` lists the activations of one direction, and its size is how many each direction
    // takes: 3 for LSTM, 2 for GRU, 1 for RNN.
    RecurrentAttributes(const NodeContext& node, const std::vector<std::string>& defaults) {
        projectedInput = node.intAttribute(projectedInputAttribute, 0) != 0;
        std::string direction = node.stringAttribute("direction", "forward");
        if (direction == "bidirectional") directions = 2;
        else if (direction == "reverse") reverse = true;
        else if (direction != "forward") node.invalid("direction '" + direction + "'");
        hiddenSize = node.intAttribute("hidden_size", 0);
        layout = node.intAttribute("layout", 0);
        if (layout != 0 && layout != 1) node.invalid("layout must be 0 or 1");
        if (node.hasAttribute("clip")) {
            clip = node.floatAttribute("clip", 0);
            if (!(clip > 0)) node.invalid("clip must be positive");
        }
        auto names = node.stringsAttribute("activations");
        std::size_t perDirection = defaults.size();
        if (names.empty())
            for (std::int64_t d = 0; d < directions; ++d) names.insert(names.end(), defaults.begin(), defaults.end());
        if (names.size() != perDirection * static_cast<std::size_t>(directions)) node.invalid("activations has the wrong number of entries");
        auto alphas = node.floatsAttribute("activation_alpha");
        auto betas = node.floatsAttribute("activation_beta");
        // Alphas and betas are consumed in order across all names, and only by the activations
        // that take them; once a list runs out, each activation falls back to its default.
        // Example: names LeakyRelu, Tanh, HardSigmoid with alphas 0.1, 0.3 and betas 0.4 give
        // LeakyRelu alpha 0.1 and HardSigmoid alpha 0.3, beta 0.4.
        std::size_t nextAlpha = 0, nextBeta = 0;
        for (auto& name : names) {
            Activation a;
            auto takeAlpha = [&](float fallback) { return nextAlpha < alphas.size() ? alphas[nextAlpha++] : fallback; };
            auto takeBeta = [&](float fallback) { return nextBeta < betas.size() ? betas[nextBeta++] : fallback; };
            if (name == "Sigmoid") a.kind = Activation::Kind::Sigmoid;
            else if (name == "Tanh") a.kind = Activation::Kind::Tanh;
            else if (name == "Relu") a.kind = Activation::Kind::Relu;
            else if (name == "Affine") { a.kind = Activation::Kind::Affine; a.alpha = takeAlpha(1.0f); a.beta = takeBeta(0.0f); }
            else if (name == "LeakyRelu") { a.kind = Activation::Kind::LeakyRelu; a.alpha = takeAlpha(0.01f); }
            else if (name == "ThresholdedRelu") { a.kind = Activation::Kind::ThresholdedRelu; a.alpha = takeAlpha(1.0f); }
            else if (name == "ScaledTanh") { a.kind = Activation::Kind::ScaledTanh; a.alpha = takeAlpha(1.0f); a.beta = takeBeta(1.0f); }
            else if (name == "HardSigmoid") { a.kind = Activation::Kind::HardSigmoid; a.alpha = takeAlpha(0.2f); a.beta = takeBeta(0.5f); }
            else if (name == "Elu") { a.kind = Activation::Kind::Elu; a.alpha = takeAlpha(1.0f); }
            else if (name == "Softsign") a.kind = Activation::Kind::Softsign;
            else if (name == "Softplus") a.kind = Activation::Kind::Softplus;
            else node.unsupported("activation '" + name + "'");
            activations.push_back(a);
        }
    }
};

// Weights a graph stores in half precision, which the kernel keeps so (either may be absent).
struct HalfWeights {
    // An empty tensor marks a weight that is not kept in half precision.
    Tensor w, r;
};

// The checked inputs and outputs of one recurrent call.
struct Recurrence {
    ExecutionContext& context;
    // gates is 4 for LSTM, 3 for GRU and 1 for RNN: the number of stacked hidden-wide blocks in W,
    // R and B.
    std::int64_t sequence = 0, batch = 0, inputSize = 0, hidden = 0, directions = 1, gates = 1;
    std::int64_t layout = 0;
    bool projected = false;
    const float* x = nullptr;
    const float* w = nullptr;  // [directions, gates*hidden, inputSize]; null when X is already projected
    const float* r = nullptr;  // [directions, gates*hidden, hidden]
    const float* b = nullptr;  // [directions, 2*gates*hidden] or null
    // The same weights as half-precision bits, where the kernel keeps them so (w and r are then null).
    const std::uint16_t* wHalf = nullptr;
    const std::uint16_t* rHalf = nullptr;
    const HalfWeights* halves = nullptr;
    // Float copies made by widenWhereNeeded; when a copy exists, w or r points into it.
    Tensor widenedW, widenedR;
    // One length per batch item, defaulting to the full sequence.
    std::vector<std::int64_t> lengths;
    const float* initialH = nullptr;
    const float* initialC = nullptr;
    // These hold Y, Y_h and Y_c; y stays empty unless Y was requested.
    Tensor y, yH, yC;

    Recurrence(ExecutionContext& context, Inputs inputs, const RecurrentAttributes& a, std::int64_t gateCount, bool cell, Outputs outputs,
               const HalfWeights* halfWeights)
        : context(context), halves(halfWeights) {
        const Tensor& xt = required(inputs, 0);
        // Kept half weights stand in for the W and R inputs, so those inputs are then not read
        // from the call.
        const bool halfR = halves && !halves->r.empty(), halfW = halves && !halves->w.empty();
        const Tensor& rt = halfR ? halves->r : required(inputs, 2);
        expectFloat(xt, "X");
        if (!halfR) expectFloat(rt, "R");
        projected = a.projectedInput;
        if (xt.rank() != 3) fail("X must have rank 3, got " + shapeText(xt.shape()));
        layout = a.layout;
        sequence = layout == 0 ? xt.shape()[0] : xt.shape()[1];
        batch = layout == 0 ? xt.shape()[1] : xt.shape()[0];
        inputSize = xt.shape()[2];
        directions = a.directions;
        gates = gateCount;
        // Without a positive hidden_size attribute, hidden is taken from R's last dimension.
        hidden = a.hiddenSize > 0 ? a.hiddenSize : (rt.rank() == 3 ? rt.shape()[2] : 0);
        if (hidden <= 0) fail("hidden_size is unknown");
        // R holds gates x hidden x hidden weights, so a hidden size whose rows do not even fit is no model's.
        auto rows = multiplyExactly(gates, hidden);
        // Passing these checks also keeps 2 * gates * hidden, used for B's shape, from
        // overflowing. Example: an LSTM with hidden 8 needs 32 rows, and R of shape [1, 32, 8] has
        // 256 elements.
        if (!rows || !multiplyExactly(*rows, std::int64_t{2}) || *rows > rt.elementCount())
            fail("hidden_size " + std::to_string(hidden) + " does not fit R of shape " + shapeText(rt.shape()));
        if (projected) {
            // Projected X rows are already the gates*hidden-wide products of a single direction,
            // so W is never read.
            if (directions != 1 || inputSize != gates * hidden) fail("the projected input has shape " + shapeText(xt.shape()));
        } else {
            const Tensor& wt = halfW ? halves->w : required(inputs, 1);
            if (!halfW) expectFloat(wt, "W");
            if (wt.shape() != Shape{directions, gates * hidden, inputSize})
                fail("W has shape " + shapeText(wt.shape()) + ", expected " + shapeText({directions, gates * hidden, inputSize}));
            if (halfW) wHalf = wt.data<std::uint16_t>();
            else w = wt.data<float>();
        }
        if (rt.shape() != Shape{directions, gates * hidden, hidden}) fail("R has shape " + shapeText(rt.shape()) + ", expected " + shapeText({directions, gates * hidden, hidden}));
        x = xt.data<float>();
        if (halfR) rHalf = rt.data<std::uint16_t>();
        else r = rt.data<float>();
        if (inputs.size() > 3 && inputs[3]) {
            expectFloat(*inputs[3], "B");
            if (inputs[3]->shape() != Shape{directions, 2 * gates * hidden}) fail("B has shape " + shapeText(inputs[3]->shape()));
            b = inputs[3]->data<float>();
        }
        lengths.assign(static_cast<std::size_t>(batch), sequence);
        if (inputs.size() > 4 && inputs[4]) {
            lengths = integers(*inputs[4]);
            if (static_cast<std::int64_t>(lengths.size()) != batch) fail("sequence_lens must have one entry per batch item");
            // A length of zero is allowed: that item never steps and keeps its initial state.
            for (auto l : lengths)
                if (l < 0 || l > sequence) fail("a sequence length is out of range");
        }
        Shape stateShape = layout == 0 ? Shape{directions, batch, hidden} : Shape{batch, directions, hidden};
        auto state = [&](std::size_t index, const char* what) -> const float* {
            if (inputs.size() <= index || !inputs[index]) return nullptr;
            expectFloat(*inputs[index], what);
            if (inputs[index]->shape() != stateShape) fail(std::string(what) + " has shape " + shapeText(inputs[index]->shape()) + ", expected " + shapeText(stateShape));
            return inputs[index]->data<float>();
        };
        initialH = state(5, "initial_h");
        if (cell) initialC = state(6, "initial_c");
        Shape yShape = layout == 0 ? Shape{sequence, directions, batch, hidden} : Shape{batch, sequence, directions, hidden};
        if (outputs.size() > 0) {
            y = context.allocate(ElementType::Float32, yShape);
            // Zero-filled because steps past an item's length never write Y, and those positions
            // must read as zero.
            std::memset(y.rawData(), 0, y.byteCount());
        }
        // Y_h is allocated even when it is not requested, since every direction stores its final
        // state into it.
        yH = context.allocate(ElementType::Float32, stateShape);
        if (cell) yC = context.allocate(ElementType::Float32, stateShape);
        // Runs last, after w, r, wHalf and rHalf have been set.
        widenWhereNeeded();
    }

    // Half-precision weights are read as they are where they multiply one row of inputs or one item's state
    // (a decoder's per-token call); products over more rows take them widened, once for the call.
    void widenWhereNeeded() {
        // sequence * batch is the number of projected rows. With exactly one row, the half W stays
        // as it is for gemv.
        if (wHalf && sequence * batch > 1) {
            widenedW = convertTensor(halves->w, ElementType::Float32);
            w = widenedW.data<float>();
            wHalf = nullptr;
        }
        if (rHalf && batch > 1) {
            widenedR = convertTensor(halves->r, ElementType::Float32);
            r = widenedR.data<float>();
            rHalf = nullptr;
        }
    }

    // out[item, 0:n] (+)= state[item, :] . R[d][first + j, :] for every item, out's rows `ldOut` apart.
    void multiplyRecurrent(std::int64_t d, std::int64_t first, std::int64_t n, const float* state, float* out, std::int64_t ldOut, bool accumulate) const {
        // R is laid out as [directions, gates*hidden, hidden], so this offset is the start of row
        // `first` of direction d. GRU, for example, passes first = 2H to select the candidate-gate
        // rows.
        const std::int64_t offset = (d * gates * hidden + first) * hidden;
        // rHalf survives only when batch is 1, so a gemv over one state row suffices and ldOut is
        // not used.
        if (rHalf) gemv(n, rHalf + offset, hidden, state, out, accumulate);  // one item
        else gemm(false, true, batch, n, hidden, 1.0f, state, hidden, r + offset, hidden, accumulate ? 1.0f : 0.0f, out, ldOut);
    }

    std::int64_t stateOffset(std::int64_t d, std::int64_t item) const {
        // Example: layout 1 with 2 directions, d 1, item 3 and hidden 4 gives (3 * 2 + 1) * 4 =
        // 28.
        return (layout == 0 ? d * batch + item : item * directions + d) * hidden;
    }
    // X is [sequence, batch, input] for layout 0 and [batch, sequence, input] for layout 1.
    std::int64_t xRow(std::int64_t t, std::int64_t item) const { return layout == 0 ? t * batch + item : item * sequence + t; }
    float* yAt(std::int64_t t, std::int64_t d, std::int64_t item) {
        // Y is [sequence, directions, batch, hidden] for layout 0 and [batch, sequence,
        // directions, hidden] for layout 1.
        std::int64_t index = layout == 0 ? (t * directions + d) * batch + item : (item * sequence + t) * directions + d;
        return y.data<float>() + index * hidden;
    }

    // X W^T + the input bias, for every (time, item) row of one direction: [rows, gates*hidden].
    std::vector<float> projectInputs(std::int64_t d) const {
        std::int64_t rows = sequence * batch;
        std::int64_t width = gates * hidden;
        // checkedMultiply fails instead of letting rows * width overflow the scratch size.
        auto result = context.scratch<float>(checkedMultiply(rows, width, "the projected inputs"));
        if (rows == 0) return result;
        // Projected X already has width columns, as the constructor checked, and receives its
        // input bias in the loop below like the other paths.
        if (projected) std::copy(x, x + rows * width, result.begin());
        else if (wHalf) gemv(width, wHalf + d * width * inputSize, inputSize, x, result.data(), false);  // one row
        else gemm(false, true, rows, width, inputSize, 1.0f, x, inputSize, w + d * width * inputSize, inputSize, 0.0f, result.data(), width);
        // The first width entries of each direction's B are the input bias. The recurrent bias
        // that follows is added by each layer per step.
        if (b)
            for (std::int64_t row = 0; row < rows; ++row)
                for (std::int64_t j = 0; j < width; ++j) result[row * width + j] += b[d * 2 * width + j];
        return result;
    }

    void loadState(std::int64_t d, const float* initial, std::vector<float>& state) const {
        // Without an initial state, the state starts at zero. Otherwise each item's row is
        // gathered from its layout-dependent offset into a contiguous [batch, hidden] buffer.
        state.assign(static_cast<std::size_t>(batch * hidden), 0.0f);
        if (!initial) return;
        for (std::int64_t item = 0; item < batch; ++item)
            std::memcpy(state.data() + item * hidden, initial + stateOffset(d, item), static_cast<std::size_t>(hidden) * sizeof(float));
    }

    void storeState(std::int64_t d, const std::vector<float>& state, Tensor& target) const {
        // The inverse of loadState: each item's row is scattered back to the layout of Y_h or Y_c.
        for (std::int64_t item = 0; item < batch; ++item)
            std::memcpy(target.data<float>() + stateOffset(d, item), state.data() + item * hidden, static_cast<std::size_t>(hidden) * sizeof(float));
    }
};

// Weights the graph stores in half precision stay half (see Recurrence), when every weight matrix present is
// half; the kernel then owns them.
HalfWeights keptHalfWeights(const NodeContext& node, const RecurrentAttributes& attributes, std::vector<std::size_t>& owned) {
    HalfWeights halves;
    const Tensor* storedW = node.storedConstantInput(1);
    const Tensor* storedR = node.storedConstantInput(2);
    auto isHalf = [](const Tensor* t) { return t && t->type() == ElementType::Float16; };
    // Mixed precision keeps nothing in half; both matrices then arrive as ordinary float inputs.
    // With projected input, W must be absent for R alone to be kept.
    if (!isHalf(storedR) || !(attributes.projectedInput ? !node.hasInput(1) : isHalf(storedW))) return halves;
    halves.r = *storedR;
    // Indices of the inputs the kernel takes over, later handed to makeKernel.
    owned.push_back(2);
    if (!attributes.projectedInput) {
        halves.w = *storedW;
        owned.push_back(1);
    }
    return halves;
}

void clipValues(float* v, std::int64_t n, float clip) {
    // A clip of 0, the attribute's default, disables clipping.
    if (clip <= 0) return;
    for (std::int64_t i = 0; i < n; ++i) v[i] = std::clamp(v[i], -clip, clip);
}

std::unique_ptr<Kernel> makeLSTM(const NodeContext& node) {
    // Activation order per direction: the first acts on gates i, o and f, the second on the
    // candidate, the third on the output.
    RecurrentAttributes attributes(node, {"Sigmoid", "Tanh", "Tanh"});
    bool inputForget = node.intAttribute("input_forget", 0) != 0;
    bool clipCell = node.intAttribute(cellClipAttribute, 0) != 0;
    bool wantY = node.hasOutput(0);
    std::vector<std::size_t> owned;
    HalfWeights halves = keptHalfWeights(node, attributes, owned);
    return makeKernel([attributes, inputForget, clipCell, wantY, halves](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        Recurrence rc(context, inputs, attributes, 4, true, wantY ? outputs : Outputs{}, &halves);
        std::int64_t H = rc.hidden;
        // One step of one item (a decoder's per-token call): both products in one pass over the weights.
        const bool single = rc.sequence == 1 && rc.batch == 1;
        const float* peepholes = nullptr;
        if (inputs.size() > 7 && inputs[7]) {
            expectFloat(*inputs[7], "P");
            if (inputs[7]->shape() != Shape{rc.directions, 3 * H}) fail("P has shape " + shapeText(inputs[7]->shape()));
            peepholes = inputs[7]->data<float>();
        }
        // Holds one step's pre-activations for all items, four H-wide gates per item.
        std::vector<float> h, c, gates(static_cast<std::size_t>(rc.batch * 4 * H));
        for (std::int64_t d = 0; d < rc.directions; ++d) {
            const Activation& f = attributes.activations[static_cast<std::size_t>(d * 3)];
            const Activation& g = attributes.activations[static_cast<std::size_t>(d * 3 + 1)];
            const Activation& hAct = attributes.activations[static_cast<std::size_t>(d * 3 + 2)];
            // In a bidirectional layer, direction 1 always runs backward.
            bool backward = attributes.reverse || d == 1;
            // The single-step path skips the up-front projection and computes W x inside the step.
            auto projected = single ? std::vector<float>{} : rc.projectInputs(d);
            rc.loadState(d, rc.initialH, h);
            rc.loadState(d, rc.initialC, c);
            // Each direction's 8H entries of B hold the 4H input bias first and the recurrent bias
            // after it.
            const float* recurrentBias = rc.b ? rc.b + d * 8 * H + 4 * H : nullptr;
            // For each direction, P holds the input, output and forget peepholes, H values each,
            // in that order.
            const float* pi = peepholes ? peepholes + d * 3 * H : nullptr;
            const float* po = pi ? pi + H : nullptr;
            const float* pf = pi ? pi + 2 * H : nullptr;
            for (std::int64_t s = 0; s < rc.sequence; ++s) {
                std::int64_t t = backward ? rc.sequence - 1 - s : s;
                // Projected X is already x W^T for the one direction, so only h R^T and the input
                // bias are added.
                if (single && rc.projected) {
                    std::copy(rc.x, rc.x + 4 * H, gates.begin());
                    rc.multiplyRecurrent(0, 0, 4 * H, h.data(), gates.data(), 4 * H, true);
                    if (rc.b)
                        for (std::int64_t j = 0; j < 4 * H; ++j) gates[j] += rc.b[j];
                } else if (single) {
                    // When W is half, R is half too: keptHalfWeights keeps them together, and a
                    // single step widens neither.
                    if (rc.wHalf)
                        gemvPair(4 * H, rc.wHalf + d * 4 * H * rc.inputSize, rc.inputSize, rc.x, rc.rHalf + d * 4 * H * H, H, h.data(), gates.data());
                    else
                        gemvPair(4 * H, rc.w + d * 4 * H * rc.inputSize, rc.inputSize, rc.x, rc.r + d * 4 * H * H, H, h.data(), gates.data());
                    // Only the input half of B is added here; the recurrent half is added per item
                    // below, as on the other paths.
                    if (rc.b)
                        for (std::int64_t j = 0; j < 4 * H; ++j) gates[j] += rc.b[d * 8 * H + j];
                } else {
                    for (std::int64_t item = 0; item < rc.batch; ++item)
                        std::memcpy(gates.data() + item * 4 * H, projected.data() + rc.xRow(t, item) * 4 * H,
                                    static_cast<std::size_t>(4 * H) * sizeof(float));
                    // The gates start from the projected inputs of step t and accumulate h R^T on
                    // top.
                    rc.multiplyRecurrent(d, 0, 4 * H, h.data(), gates.data(), 4 * H, true);
                }
                for (std::int64_t item = 0; item < rc.batch; ++item) {
                    if (t >= rc.lengths[static_cast<std::size_t>(item)]) continue;  // past this item's end: state kept, output zero
                    float* gi = gates.data() + item * 4 * H;  // gate order i, o, f, c
                    float* go = gi + H;
                    float* gf = gi + 2 * H;
                    float* gc = gi + 3 * H;
                    float* ci = c.data() + item * H;
                    float* hi = h.data() + item * H;
                    if (recurrentBias)
                        for (std::int64_t j = 0; j < 4 * H; ++j) gi[j] += recurrentBias[j];
                    // The input and forget peepholes see the cell state from before this step's
                    // update.
                    if (pi)
                        for (std::int64_t j = 0; j < H; ++j) {
                            gi[j] += pi[j] * ci[j];
                            gf[j] += pf[j] * ci[j];
                        }
                    // With cell clipping, the gate pre-activations stay unclipped and the cell
                    // state is clipped instead.
                    if (!clipCell) clipValues(gi, 4 * H, attributes.clip);
                    f.apply(gi, H);
                    // Coupled gates: the forget gate becomes 1 - i, and its own pre-activation is
                    // ignored.
                    if (inputForget)
                        for (std::int64_t j = 0; j < H; ++j) gf[j] = 1.0f - gi[j];
                    else
                        f.apply(gf, H);
                    g.apply(gc, H);
                    for (std::int64_t j = 0; j < H; ++j) ci[j] = gf[j] * ci[j] + gi[j] * gc[j];
                    if (clipCell) clipValues(ci, H, attributes.clip);
                    // The output peephole sees the updated cell state, which is why it is added
                    // only after c is computed.
                    if (po) {
                        for (std::int64_t j = 0; j < H; ++j) go[j] += po[j] * ci[j];
                        if (!clipCell) clipValues(go, H, attributes.clip);
                    }
                    f.apply(go, H);
                    // h = hAct(c) * o, computed in place in the state buffer.
                    std::memcpy(hi, ci, static_cast<std::size_t>(H) * sizeof(float));
                    hAct.apply(hi, H);
                    for (std::int64_t j = 0; j < H; ++j) hi[j] *= go[j];
                    if (wantY) std::memcpy(rc.yAt(t, d, item), hi, static_cast<std::size_t>(H) * sizeof(float));
                }
            }
            // Y_h and Y_c receive the state after the last step each item took.
            rc.storeState(d, h, rc.yH);
            rc.storeState(d, c, rc.yC);
        }
        if (wantY) outputs[0] = std::move(rc.y);
        // Y_h and Y_c are moved out only when the call has that many outputs.
        if (outputs.size() > 1) outputs[1] = std::move(rc.yH);
        if (outputs.size() > 2) outputs[2] = std::move(rc.yC);
    }, -1, std::move(owned));
}

std::unique_ptr<Kernel> makeGRU(const NodeContext& node) {
    RecurrentAttributes attributes(node, {"Sigmoid", "Tanh"});
    // With linear_before_reset, the reset gate scales h R_h^T + Rb_h. Without it, the reset gate
    // scales h before the product is taken.
    bool linearBeforeReset = node.intAttribute("linear_before_reset", 0) != 0;
    bool wantY = node.hasOutput(0);
    std::vector<std::size_t> owned;
    HalfWeights halves = keptHalfWeights(node, attributes, owned);
    return makeKernel([attributes, linearBeforeReset, wantY, halves](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        Recurrence rc(context, inputs, attributes, 3, false, wantY ? outputs : Outputs{}, &halves);
        std::int64_t H = rc.hidden;
        // recurrent holds h R^T for each item, 3H wide, in the row order z, r, h.
        std::vector<float> h, recurrent(static_cast<std::size_t>(rc.batch * 3 * H)), gates(static_cast<std::size_t>(rc.batch * 3 * H));
        std::vector<float> resetHidden(static_cast<std::size_t>(rc.batch * H));
        for (std::int64_t d = 0; d < rc.directions; ++d) {
            const Activation& f = attributes.activations[static_cast<std::size_t>(d * 2)];
            const Activation& g = attributes.activations[static_cast<std::size_t>(d * 2 + 1)];
            bool backward = attributes.reverse || d == 1;
            auto projected = rc.projectInputs(d);
            rc.loadState(d, rc.initialH, h);
            const float* recurrentBias = rc.b ? rc.b + d * 6 * H + 3 * H : nullptr;
            for (std::int64_t s = 0; s < rc.sequence; ++s) {
                std::int64_t t = backward ? rc.sequence - 1 - s : s;
                // h R^T for the gates that need it before the reset is known.
                std::int64_t width = linearBeforeReset ? 3 * H : 2 * H;
                // Not accumulated: the products stay separate from the inputs because the
                // candidate gate may scale its part by r.
                rc.multiplyRecurrent(d, 0, width, h.data(), recurrent.data(), 3 * H, false);  // rows: z, r, h
                for (std::int64_t item = 0; item < rc.batch; ++item) {
                    float* gz = gates.data() + item * 3 * H;
                    float* gr = gz + H;
                    const float* xp = projected.data() + rc.xRow(t, item) * 3 * H;
                    const float* hr = recurrent.data() + item * 3 * H;
                    // The z and r pre-activations are the projected input plus the recurrent
                    // product plus the recurrent bias. They are computed for every item, but only
                    // items within their length update h below.
                    for (std::int64_t j = 0; j < 2 * H; ++j) gz[j] = xp[j] + hr[j] + (recurrentBias ? recurrentBias[j] : 0.0f);
                    clipValues(gz, 2 * H, attributes.clip);
                    f.apply(gz, 2 * H);
                    if (!linearBeforeReset)
                        for (std::int64_t j = 0; j < H; ++j) resetHidden[item * H + j] = gr[j] * h[item * H + j];
                }
                if (!linearBeforeReset)
                    rc.multiplyRecurrent(d, 2 * H, H, resetHidden.data(), recurrent.data() + 2 * H, 3 * H, false);
                for (std::int64_t item = 0; item < rc.batch; ++item) {
                    if (t >= rc.lengths[static_cast<std::size_t>(item)]) continue;
                    float* gz = gates.data() + item * 3 * H;
                    float* gr = gz + H;
                    float* gh = gz + 2 * H;
                    const float* xp = projected.data() + rc.xRow(t, item) * 3 * H + 2 * H;
                    const float* hr = recurrent.data() + item * 3 * H + 2 * H;
                    float* hi = h.data() + item * H;
                    for (std::int64_t j = 0; j < H; ++j) {
                        float rb = recurrentBias ? recurrentBias[2 * H + j] : 0.0f;
                        // Example with H 1: input part 0.5, r 0.2, recurrent product 1.0 and bias
                        // 0.1 give 0.5 + 0.2 * 1.1 = 0.72 with linear_before_reset. Without it the
                        // result is 0.5 + product + 0.1, where the product already used r * h.
                        gh[j] = linearBeforeReset ? xp[j] + gr[j] * (hr[j] + rb) : xp[j] + hr[j] + rb;
                    }
                    clipValues(gh, H, attributes.clip);
                    g.apply(gh, H);
                    // z blends the old state with the candidate: z of 1 keeps h unchanged, z of 0
                    // takes the candidate.
                    for (std::int64_t j = 0; j < H; ++j) hi[j] = (1.0f - gz[j]) * gh[j] + gz[j] * hi[j];
                    if (wantY) std::memcpy(rc.yAt(t, d, item), hi, static_cast<std::size_t>(H) * sizeof(float));
                }
            }
            rc.storeState(d, h, rc.yH);
        }
        if (wantY) outputs[0] = std::move(rc.y);
        if (outputs.size() > 1) outputs[1] = std::move(rc.yH);
    }, -1, std::move(owned));
}

std::unique_ptr<Kernel> makeRNN(const NodeContext& node) {
    RecurrentAttributes attributes(node, {"Tanh"});
    bool wantY = node.hasOutput(0);
    std::vector<std::size_t> owned;
    HalfWeights halves = keptHalfWeights(node, attributes, owned);
    return makeKernel([attributes, wantY, halves](ExecutionContext& context, Inputs inputs, Outputs outputs) {
        Recurrence rc(context, inputs, attributes, 1, false, wantY ? outputs : Outputs{}, &halves);
        std::int64_t H = rc.hidden;
        std::vector<float> h, gates(static_cast<std::size_t>(rc.batch * H));
        for (std::int64_t d = 0; d < rc.directions; ++d) {
            const Activation& f = attributes.activations[static_cast<std::size_t>(d)];
            bool backward = attributes.reverse || d == 1;
            auto projected = rc.projectInputs(d);
            rc.loadState(d, rc.initialH, h);
            const float* recurrentBias = rc.b ? rc.b + d * 2 * H + H : nullptr;
            for (std::int64_t s = 0; s < rc.sequence; ++s) {
                std::int64_t t = backward ? rc.sequence - 1 - s : s;
                for (std::int64_t item = 0; item < rc.batch; ++item)
                    std::memcpy(gates.data() + item * H, projected.data() + rc.xRow(t, item) * H, static_cast<std::size_t>(H) * sizeof(float));
                // gates = x W^T + Wb + h R^T for all items; the recurrent bias is then added per
                // item.
                rc.multiplyRecurrent(d, 0, H, h.data(), gates.data(), H, true);
                for (std::int64_t item = 0; item < rc.batch; ++item) {
                    if (t >= rc.lengths[static_cast<std::size_t>(item)]) continue;
                    float* gi = gates.data() + item * H;
                    if (recurrentBias)
                        for (std::int64_t j = 0; j < H; ++j) gi[j] += recurrentBias[j];
                    clipValues(gi, H, attributes.clip);
                    f.apply(gi, H);
                    // The activated value is both the new state and Y for this step.
                    std::memcpy(h.data() + item * H, gi, static_cast<std::size_t>(H) * sizeof(float));
                    if (wantY) std::memcpy(rc.yAt(t, d, item), gi, static_cast<std::size_t>(H) * sizeof(float));
                }
            }
            rc.storeState(d, h, rc.yH);
        }
        if (wantY) outputs[0] = std::move(rc.y);
        if (outputs.size() > 1) outputs[1] = std::move(rc.yH);
    }, -1, std::move(owned));
}

}  // namespace

void registerRecurrent(KernelRegistry& registry) {
    registry.add("LSTM", makeLSTM);
    // Binds the operator names to their kernel factories.
    registry.add("GRU", makeGRU);
    registry.add("RNN", makeRNN);
}

}  // namespace platform::ml::runtime::kernels
