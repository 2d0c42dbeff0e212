// Element-wise arithmetic, comparisons and logic, activations, softmax, reductions, matrix products,
// attention, normalisations, casts and (de)quantisation.

#include "Platform/ML/Runtime/Mil/Lowering.hpp"

#include <cmath>
#include <limits>
#include <numeric>

namespace platform::ml::runtime::mil {

namespace {

using Attributes = std::map<std::string, ir::Attribute>;

bool isBool(DataType type) { return type == DataType::boolean; }

// Both operands in one computing type: a float beats an integer, a number beats a boolean.
std::pair<std::string, std::string> commonOperands(const OpContext& c, const std::string& xName = "x", const std::string& yName = "y") {
    // Only one operand is ever cast, to the other's type. A float beats anything; only when
    // neither is float does a boolean take the other's type. Two different float types, or two
    // different integer types, pass through unchanged: x fp16 with y fp32 reaches the node as is.
    std::string x = c.input(xName), y = c.input(yName);
    DataType tx = c.typeOf(xName).dataType, ty = c.typeOf(yName).dataType;
    if (isFloat(tx) && !isFloat(ty)) y = c.castTo(y, ty, tx);
    else if (isFloat(ty) && !isFloat(tx)) x = c.castTo(x, tx, ty);
    else if (isBool(tx) && !isBool(ty)) x = c.castTo(x, tx, ty);
    else if (isBool(ty) && !isBool(tx)) y = c.castTo(y, ty, tx);
    return {x, y};
}

// Picks the same winner as commonOperands: x's type if it is float, else y's if it is float, else
// y's when x is boolean and x's otherwise. For example, int32 x with bool y gives int32.
DataType commonType(const OpContext& c) {
    DataType tx = c.typeOf("x").dataType, ty = c.typeOf("y").dataType;
    if (isFloat(tx)) return tx;
    if (isFloat(ty)) return ty;
    return isBool(tx) ? ty : tx;
}

// The computed value in the result's declared computing type.
void bindAs(const OpContext& c, const std::string& value, DataType computed) {
    // The node computed in `computed`; this casts it to the result's declared data type so that
    // later statements see the declared type.
    c.bind(0, c.castTo(value, computed, c.resultType().dataType));
}

// Arithmetic in the common computing type, then cast to the declared result type. The ONNX
// operator name is captured by value and used for every statement this lowering handles.
OpLowering binary(const char* onnx) {
    return [onnx](OpContext& c) {
        auto [x, y] = commonOperands(c);
        bindAs(c, c.node(onnx, {x, y}), commonType(c));
    };
}

// Comparisons and logic bind the node's boolean output directly, with no cast to the declared
// type. When negate is set the output is wrapped in Not, which is how not_equal becomes
// Not(Equal).
OpLowering comparison(const char* onnx, bool negate = false) {
    return [onnx, negate](OpContext& c) {
        auto [x, y] = commonOperands(c);
        std::string result = c.node(onnx, {x, y});
        c.bind(0, negate ? c.node("Not", {result}) : result);
    };
}

// x goes in uncast and the output is bound as the node produces it.
OpLowering unary(const char* onnx) {
    return [onnx](OpContext& c) { c.bind(0, c.node(onnx, {c.input("x")})); };
}

// The unary operator on x made float first (sqrt of an integer tensor and the like).
OpLowering floatUnary(const char* onnx) {
    // Integer or boolean x is cast to fp32 first, because the ONNX float operators reject other
    // types.
    return [onnx](OpContext& c) {
        DataType type = c.typeOf("x").dataType;
        std::string x = isFloat(type) ? c.input("x") : c.castTo(c.input("x"), type, DataType::fp32);
        bindAs(c, c.node(onnx, {x}), DataType::fp32);
    };
}

// An epsilon in x's precision: the default 1e-45 of log is 0 in fp16 and the smallest subnormal in fp32.
float epsilonOf(const OpContext& c, double fallback) {
    // An explicit epsilon parameter is used exactly as given. Only the fallback is rounded,
    // through a one-element Float32 tensor, to x's declared data type.
    if (c.has("epsilon")) return static_cast<float>(c.real("epsilon"));
    Tensor value(ElementType::Float32, {});
    value.data<float>()[0] = static_cast<float>(fallback);
    roundToType(value, c.typeOf("x").dataType);
    return value.data<float>()[0];
}

std::string plusEpsilon(const OpContext& c, double fallback) {
    float epsilon = epsilonOf(c, fallback);
    std::string x = c.input("x");
    // When the rounded epsilon is exactly 0, no Add node is made. For example, log's 1e-45 on an
    // fp16 x rounds to 0, so Log receives x itself.
    return epsilon == 0 ? x : c.node("Add", {x, c.scalar(epsilon)});
}

// An absent parameter becomes an fp32 scalar holding the fallback; a present one is passed as its
// own input, whatever its type.
std::string constantScalarLike(const OpContext& c, const std::string& name, double fallback) {
    if (!c.has(name)) return c.scalar(static_cast<float>(fallback));
    return c.input(name);
}

// A per-channel vector [C] shaped to broadcast along axis 1 of a rank-r tensor.
std::string channelVector(const OpContext& c, const std::string& name, std::size_t rank) {
    // Builds the shape [-1, 1, ..., 1] with rank-1 entries. For rank 4 this is [-1,1,1], which
    // broadcasts from the right against [N,C,H,W] and lands the C values on axis 1. Rank 1 or less
    // gives [-1].
    std::vector<std::int64_t> shape(rank > 1 ? rank - 1 : 1, 1);
    shape[0] = -1;
    return c.node("Reshape", {c.input(name), c.integersTensor(shape)});
}

std::vector<std::int64_t> normalizedAxes(const OpContext& c, std::vector<std::int64_t> axes, std::size_t rank) {
    auto r = static_cast<std::int64_t>(rank);
    for (auto& a : axes) {
        // Each axis must lie in [-rank, rank). Negative axes wrap: rank 4 turns -1 into 3.
        if (a < -r || a >= r) c.invalid("axis " + std::to_string(a) + " is out of range for rank " + std::to_string(rank));
        if (a < 0) a += r;
    }
    return axes;
}

std::string swapLastTwo(const OpContext& c, const std::string& value, std::size_t rank) {
    // Rank 0 or 1 has nothing to transpose. Otherwise the permutation is the identity with its
    // last two entries swapped, so rank 3 gives [0,2,1].
    if (rank < 2) return value;
    std::vector<std::int64_t> perm(rank);
    std::iota(perm.begin(), perm.end(), 0);
    std::swap(perm[rank - 1], perm[rank - 2]);
    return c.node("Transpose", {value}, {{"perm", intsAttribute(perm)}});
}

OpLowering reduction(const char* onnx) {
    return [onnx](OpContext& c) {
        std::vector<std::string> inputs = {c.input("x")};
        // The axes travel as a second input tensor. Without axes only x is passed, so the ONNX
        // reduction covers every axis. keep_dims defaults to false.
        if (c.has("axes")) inputs.push_back(c.integersTensor(c.integers("axes")));
        c.bind(0, c.node(onnx, inputs, {{"keepdims", intAttribute(c.flag("keep_dims", false))}}));
    };
}

OpLowering argExtreme(const char* onnx) {
    return [onnx](OpContext& c) {
        // axis defaults to the last axis, and keep_dims defaults to false.
        c.bind(0, c.node(onnx, {c.input("x")}, {{"axis", intAttribute(c.integer("axis", -1))}, {"keepdims", intAttribute(c.flag("keep_dims", false))}}));
    };
}

// Each operand is widened separately rather than through commonOperands, so two integers divide as
// real numbers: 7 and 2 give 3.5 before any cast back.
void realDivide(OpContext& c) {
    DataType tx = c.typeOf("x").dataType, ty = c.typeOf("y").dataType;
    // Integer operands divide as floats; an integer result keeps the quotient truncated toward zero.
    std::string x = isFloat(tx) ? c.input("x") : c.castTo(c.input("x"), tx, DataType::fp32);
    std::string y = isFloat(ty) ? c.input("y") : c.castTo(c.input("y"), ty, DataType::fp32);
    bindAs(c, c.node("Div", {x, y}), DataType::fp32);
}

void floorDivide(OpContext& c) {
    auto [x, y] = commonOperands(c);
    // Float operands take Floor(Div) and are then cast to the declared type. Integer operands go
    // to the kernel domain's FloorDiv, whose output is bound without a cast.
    if (isFloat(commonType(c))) bindAs(c, c.node("Floor", {c.node("Div", {x, y})}), commonType(c));
    else c.bind(0, c.node("FloorDiv", {x, y}, {}, kernelDomain));
}

void gelu(OpContext& c) {
    // mode defaults to EXACT. The sigmoid form computes x·sigmoid(1.702·x) from plain nodes, and
    // any other mode is rejected.
    std::string mode = c.text("mode", std::string("EXACT"));
    std::string x = c.input("x");
    if (mode == "EXACT") c.bind(0, c.node("Gelu", {x}));
    else if (mode == "TANH_APPROXIMATION") c.bind(0, c.node("Gelu", {x}, {{"approximate", stringAttribute("tanh")}}));
    else if (mode == "SIGMOID_APPROXIMATION") c.bind(0, c.node("Mul", {x, c.node("Sigmoid", {c.node("Mul", {x, c.scalar(1.702f)})})}));
    else c.invalid("unknown mode '" + mode + "'");
}

void linear(OpContext& c) {
    // The weight is stored as [out, in] and transposed to [in, out], so x [..., in] times it gives
    // [..., out]. The optional bias is then added by broadcasting.
    std::string weight = c.node("Transpose", {c.input("weight")}, {{"perm", intsAttribute({1, 0})}});
    std::string y = c.node("MatMul", {c.input("x"), weight});
    if (c.has("bias")) y = c.node("Add", {y, c.input("bias")});
    c.bind(0, y);
}

void matmul(OpContext& c) {
    std::string x = c.input("x"), y = c.input("y");
    // Transposes are applied before the casts. Non-float operands are widened to fp32, and the
    // fp32 product is then cast to the declared type.
    if (c.flag("transpose_x", false)) x = swapLastTwo(c, x, rankOf(c, "x"));
    if (c.flag("transpose_y", false)) y = swapLastTwo(c, y, rankOf(c, "y"));
    DataType tx = c.typeOf("x").dataType, ty = c.typeOf("y").dataType;
    if (!isFloat(tx)) x = c.castTo(x, tx, DataType::fp32);
    if (!isFloat(ty)) y = c.castTo(y, ty, DataType::fp32);
    bindAs(c, c.node("MatMul", {x, y}), DataType::fp32);
}

// The two products the operation defines: "nchw,nwhu->nchu" (rank 4) and "chw,whr->chr" (rank 3), any
// letters: a batched product over the last axis of the first input and axis -3 of the second.
void einsum(OpContext& c) {
    std::string equation = c.text("equation");
    // Spaces are dropped, and the equation must hold a comma before the arrow.
    std::string compact;
    for (char ch : equation)
        if (ch != ' ') compact += ch;
    auto arrow = compact.find("->");
    auto comma = compact.find(',');
    if (arrow == std::string::npos || comma == std::string::npos || comma > arrow) c.unsupported("equation '" + equation + "'");
    std::string a = compact.substr(0, comma), b = compact.substr(comma + 1, arrow - comma - 1), out = compact.substr(arrow + 2);
    auto values = c.inputList("values");
    if (values.size() != 2) c.invalid("needs two values");
    // The checks compare positions, not letters. For "nchw,nwhu->nchu", a="nchw" and b="nwhu":
    // a[0]=b[0]=out[0]=n, a[2]=b[2]=h, a[3]=b[1]=w, and out is n,c,h,u.
    bool rank4 = a.size() == 4 && b.size() == 4 && out.size() == 4 && a[0] == b[0] && a[0] == out[0] && a[2] == b[2] && a[3] == b[1] &&
                 out[1] == a[1] && out[2] == a[2] && out[3] == b[3];
    bool rank3 = a.size() == 3 && b.size() == 3 && out.size() == 3 && a[1] == b[1] && a[2] == b[0] && out[0] == a[0] && out[1] == a[1] &&
                 out[2] == b[2];
    if (rank4) {
        // x [n,c,h,w] -> [n,h,c,w]; y [n,w,h,u] -> [n,h,w,u]; product [n,h,c,u] -> [n,c,h,u]
        std::string x = c.node("Transpose", {values[0]}, {{"perm", intsAttribute({0, 2, 1, 3})}});
        std::string y = c.node("Transpose", {values[1]}, {{"perm", intsAttribute({0, 2, 1, 3})}});
        c.bind(0, c.node("Transpose", {c.node("MatMul", {x, y})}, {{"perm", intsAttribute({0, 2, 1, 3})}}));
    } else if (rank3) {
        // For "chw,whr->chr": x [c,h,w] becomes [h,c,w] and y [w,h,r] becomes [h,w,r]. MatMul
        // gives [h,c,r], which is transposed back to [c,h,r].
        std::string x = c.node("Transpose", {values[0]}, {{"perm", intsAttribute({1, 0, 2})}});
        std::string y = c.node("Transpose", {values[1]}, {{"perm", intsAttribute({1, 0, 2})}});
        c.bind(0, c.node("Transpose", {c.node("MatMul", {x, y})}, {{"perm", intsAttribute({1, 0, 2})}}));
    } else {
        c.unsupported("equation '" + equation + "' (only the two batched products are defined)");
    }
}

void scaledDotProductAttention(OpContext& c) {
    const Type& queryType = c.typeOf("query");
    std::size_t rank = queryType.dims.size();
    if (rank < 3) c.invalid("query must have rank 3 or more");
    std::string query = c.input("query");
    // scores = query · keyᵀ over the last two axes of key.
    std::string scores = c.node("MatMul", {query, swapLastTwo(c, c.input("key"), rankOf(c, "key"))});
    std::string scale;
    // A known head width gives a constant scale, so 64 gives 0.125. An unknown width (negative
    // dimension) reads the last dimension from Shape at run time, casts it to float (ONNX code 1)
    // and takes 1/sqrt of it.
    if (queryType.dims.back() > 0) {
        scale = c.scalar(static_cast<float>(1.0 / std::sqrt(static_cast<double>(queryType.dims.back()))));
    } else {
        std::string width = c.node("Cast", {c.node("Shape", {query}, {{"start", intAttribute(-1)}})}, {{"to", intAttribute(1)}});
        scale = c.node("Reciprocal", {c.node("Sqrt", {width})});
    }
    scores = c.node("Mul", {scores, scale});
    if (c.has("attn_mask")) {
        std::string mask = c.input("attn_mask");
        // A boolean mask keeps a score where true and sets -inf where false, so those positions
        // get zero weight after Softmax. Any other mask is added to the scores.
        if (isBool(c.typeOf("attn_mask").dataType)) scores = c.node("Where", {mask, scores, c.scalar(-std::numeric_limits<float>::infinity())});
        else scores = c.node("Add", {scores, mask});
    }
    std::string weights = c.node("Softmax", {scores}, {{"axis", intAttribute(-1)}});
    c.bind(0, c.node("MatMul", {weights, c.input("value")}));
}

// One float element of shape [1]; it broadcasts against any input, for example as a uniform gamma.
std::string onesLike(const OpContext& c, float value) {
    Tensor t(ElementType::Float32, {1});
    t.data<float>()[0] = value;
    return c.tensor(std::move(t));
}

void layerNorm(OpContext& c) {
    std::size_t rank = rankOf(c, "x");
    std::vector<std::int64_t> all(rank);
    std::iota(all.begin(), all.end(), 0);
    // axes defaults to every axis. An empty list leaves x unchanged.
    auto axes = normalizedAxes(c, c.integers("axes", all), rank);
    if (axes.empty()) {
        c.bind(0, c.input("x"));  // nothing normalised
        return;
    }
    float epsilon = static_cast<float>(c.real("epsilon", 1e-5));
    std::string gamma = c.has("gamma") ? c.input("gamma") : onesLike(c, 1.0f);
    std::vector<std::string> inputs = {c.input("x"), gamma};
    if (c.has("beta")) inputs.push_back(c.input("beta"));
    // The axes are trailing only when they are exactly rank-k, ..., rank-1 in ascending order.
    // With rank 4, [2,3] is trailing; [3,2] and [1,3] are not. LayerNormalization normalises from
    // `first` to the end, so only this case needs no transpose.
    bool trailing = true;
    for (std::size_t i = 0; i < axes.size(); ++i)
        if (axes[i] != static_cast<std::int64_t>(rank - axes.size() + i)) trailing = false;
    auto first = static_cast<std::int64_t>(rank - axes.size());
    Attributes attributes = {{"axis", intAttribute(first)}, {"epsilon", floatAttribute(epsilon)}};
    if (trailing) {
        c.bind(0, c.node("LayerNormalization", inputs, attributes));
        return;
    }
    // Normalised axes moved last (in the listed order, which is gamma's), then back.
    std::vector<std::int64_t> perm;
    for (std::size_t d = 0; d < rank; ++d)
        if (std::find(axes.begin(), axes.end(), static_cast<std::int64_t>(d)) == axes.end()) perm.push_back(static_cast<std::int64_t>(d));
    perm.insert(perm.end(), axes.begin(), axes.end());
    std::vector<std::int64_t> inverse(rank);
    // Inverts the permutation. With rank 3 and axes [1], perm is [0,2,1]; inverse[0]=0,
    // inverse[2]=1 and inverse[1]=2 give [0,2,1].
    for (std::size_t i = 0; i < rank; ++i) inverse[static_cast<std::size_t>(perm[i])] = static_cast<std::int64_t>(i);
    inputs[0] = c.node("Transpose", {inputs[0]}, {{"perm", intsAttribute(perm)}});
    std::string normalized = c.node("LayerNormalization", inputs, attributes);
    c.bind(0, c.node("Transpose", {normalized}, {{"perm", intsAttribute(inverse)}}));
}

// A per-channel parameter, or a constant vector of `fill` as long as the channel dimension.
std::string channelParameter(const OpContext& c, const std::string& name, float fill, std::int64_t channels) {
    // A negative channel count is an unknown dimension, so no default vector can be sized for it.
    if (c.has(name)) return c.input(name);
    if (channels < 0) c.unsupported("a default '" + name + "' needs a known channel count");
    // The count is a declared dimension, so the file chooses it.
    try {
        c.limit().check(channels, sizeof(float), "a default '" + name + "' of " + std::to_string(channels) + " channels");
    } catch (const RuntimeError& error) {
        // A refusal from the allocation limit is reported as an invalid model, since the file
        // chose the size.
        c.invalid(error.what());
    }
    Tensor t(ElementType::Float32, {channels});
    std::fill(t.data<float>(), t.data<float>() + channels, fill);
    return c.tensor(std::move(t));
}

std::int64_t channelsOf(const OpContext& c) {
    const auto& dims = c.typeOf("x").dims;
    if (dims.size() < 2) c.invalid("x needs a channel axis");
    // Returns the declared size of axis 1, which is negative when unknown.
    return dims[1];
}

void batchNorm(OpContext& c) {
    std::int64_t channels = channelsOf(c);
    // An unknown channel count falls back to the element count of a constant mean.
    if (channels < 0 && c.constant("mean")) channels = c.constant("mean")->tensor.elementCount();
    float epsilon = static_cast<float>(c.real("epsilon", 1e-5));
    c.bind(0, c.node("BatchNormalization", {c.input("x"), channelParameter(c, "gamma", 1, channels), channelParameter(c, "beta", 0, channels),
                                            c.input("mean"), c.input("variance")},
                     {{"epsilon", floatAttribute(epsilon)}}));
}

void instanceNorm(OpContext& c) {
    std::int64_t channels = channelsOf(c);
    float epsilon = static_cast<float>(c.real("epsilon", 1e-5));
    c.bind(0, c.node("InstanceNormalization", {c.input("x"), channelParameter(c, "gamma", 1, channels), channelParameter(c, "beta", 0, channels)},
                     {{"epsilon", floatAttribute(epsilon)}}));
}

void l2Norm(OpContext& c) {
    std::size_t rank = rankOf(c, "x");
    if (rank < 3) c.invalid("x must have rank 3 or more");
    auto r = static_cast<std::int64_t>(rank);
    std::string x = c.input("x");
    // Sums squares over the last three axes, keeping them, so for rank 4 each [C,H,W] block is
    // divided by sqrt(its sum + epsilon), with epsilon defaulting to 1e-6.
    std::string sum = c.node("ReduceSumSquare", {x, c.integersTensor({r - 3, r - 2, r - 1})}, {{"keepdims", intAttribute(1)}});
    float epsilon = static_cast<float>(c.real("epsilon", 1e-6));
    c.bind(0, c.node("Div", {x, c.node("Sqrt", {c.node("Add", {sum, c.scalar(epsilon)})})}));
}

void cast(OpContext& c) {
    std::string name = c.text("dtype");
    auto type = dataTypeFromText(name);
    // The target must parse and must not be string. It must also equal the declared result type,
    // because the Cast output is bound without any further cast.
    if (!type || *type == DataType::string) c.invalid("cannot cast to '" + name + "'");
    if (*type != c.resultType().dataType) c.invalid("casts to " + name + " but its result is declared " + dataTypeText(c.resultType().dataType));
    c.bind(0, c.node("Cast", {c.input("x")}, {{"to", intAttribute(castCode(*type))}}));
}

std::string quantizationZeroPoint(const OpContext& c, bool isSigned) {
    // A missing zero point becomes a scalar 0. A rank-1 constant gives a vector, for per-axis
    // quantisation; otherwise the shape is scalar.
    std::vector<std::int64_t> values = c.has("zero_point") ? c.integers("zero_point") : std::vector<std::int64_t>{0};
    std::vector<std::int64_t> shape;
    if (c.has("zero_point") && c.constant("zero_point")->tensor.rank() == 1) shape = {static_cast<std::int64_t>(values.size())};
    // The element type follows output_dtype, because QuantizeLinear takes its output type from the
    // zero point's type.
    Tensor t(isSigned ? ElementType::Int8 : ElementType::UInt8, shape);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (isSigned) t.data<std::int8_t>()[i] = static_cast<std::int8_t>(values[i]);
        else t.data<std::uint8_t>()[i] = static_cast<std::uint8_t>(values[i]);
    }
    return c.tensor(std::move(t));
}

void quantize(OpContext& c) {
    std::string type = c.text("output_dtype");
    if (type != "int8" && type != "uint8") c.invalid("output_dtype must be int8 or uint8");
    // axis defaults to 0 and is used only for a per-axis scale.
    c.bind(0, c.node("QuantizeLinear", {c.input("input"), c.input("scale"), quantizationZeroPoint(c, type == "int8")},
                     {{"axis", intAttribute(c.integer("axis", 0))}}));
}

void dequantize(OpContext& c) {
    std::vector<std::string> inputs = {c.input("input"), c.input("scale")};
    // The zero point is passed only when present, so DequantizeLinear falls back to its own
    // default.
    if (c.has("zero_point")) inputs.push_back(c.input("zero_point"));
    c.bind(0, c.node("DequantizeLinear", inputs, {{"axis", intAttribute(c.integer("axis", 0))}}));
}

}  // namespace

// Registers lowerings keyed by operation name; a later assignment to the same key replaces the
// earlier one.
void addMathOperations(std::map<std::string, OpLowering>& t) {
    t["add"] = binary("Add");
    t["sub"] = binary("Sub");
    t["mul"] = binary("Mul");
    t["real_div"] = realDivide;
    t["floor_div"] = floorDivide;
    t["mod"] = binary("Mod");
    // The same as binary("Pow"): operands are unified and the result is cast to the declared type.
    t["pow"] = [](OpContext& c) {
        auto [x, y] = commonOperands(c);
        bindAs(c, c.node("Pow", {x, y}), commonType(c));
    };
    t["maximum"] = binary("Max");
    t["minimum"] = binary("Min");
    t["equal"] = comparison("Equal");
    t["not_equal"] = comparison("Equal", true);
    t["less"] = comparison("Less");
    t["less_equal"] = comparison("LessOrEqual");
    t["greater"] = comparison("Greater");
    t["greater_equal"] = comparison("GreaterOrEqual");
    t["logical_and"] = comparison("And");
    t["logical_or"] = comparison("Or");
    t["logical_xor"] = comparison("Xor");
    t["logical_not"] = unary("Not");

    t["abs"] = unary("Abs");
    t["sign"] = unary("Sign");
    t["square"] = [](OpContext& c) { c.bind(0, c.node("Mul", {c.input("x"), c.input("x")})); };
    t["exp"] = floatUnary("Exp");
    t["exp2"] = [](OpContext& c) {
        DataType type = c.typeOf("x").dataType;
        std::string x = isFloat(type) ? c.input("x") : c.castTo(c.input("x"), type, DataType::fp32);
        // 2^x is computed as Pow with a scalar base of 2, on x widened to fp32 when it is not
        // float.
        bindAs(c, c.node("Pow", {c.scalar(2.0f), x}), DataType::fp32);
    };
    t["log"] = [](OpContext& c) { c.bind(0, c.node("Log", {plusEpsilon(c, 1e-45)})); };
    t["sqrt"] = floatUnary("Sqrt");
    // 1/sqrt(x + epsilon), where epsilon defaults to 1e-12 rounded to x's type.
    t["rsqrt"] = [](OpContext& c) { c.bind(0, c.node("Reciprocal", {c.node("Sqrt", {plusEpsilon(c, 1e-12)})})); };
    // 1/(x + epsilon), where epsilon defaults to 1e-4.
    t["inverse"] = [](OpContext& c) { c.bind(0, c.node("Reciprocal", {plusEpsilon(c, 1e-4)})); };
    for (auto [mil, onnx] : {std::pair{"sin", "Sin"}, {"cos", "Cos"}, {"tan", "Tan"}, {"asin", "Asin"}, {"acos", "Acos"}, {"atan", "Atan"},
                             {"atanh", "Atanh"}, {"sinh", "Sinh"}, {"cosh", "Cosh"}, {"tanh", "Tanh"}, {"erf", "Erf"}, {"floor", "Floor"},
                             {"ceil", "Ceil"}, {"round", "Round"}, {"sigmoid", "Sigmoid"}, {"softsign", "Softsign"}, {"softplus", "Softplus"}})
        t[mil] = floatUnary(onnx);
    t["clip"] = [](OpContext& c) { c.bind(0, c.node("Clip", {c.input("x"), c.input("alpha"), c.input("beta")})); };
    // max(x, alpha): values below alpha are raised to alpha.
    t["threshold"] = [](OpContext& c) { c.bind(0, c.node("Max", {c.input("x"), c.input("alpha")})); };

    t["relu"] = unary("Relu");
    t["relu6"] = [](OpContext& c) { c.bind(0, c.node("Clip", {c.input("x"), c.scalar(0), c.scalar(6)})); };
    t["leaky_relu"] = [](OpContext& c) {
        c.bind(0, c.node("LeakyRelu", {c.input("x")}, {{"alpha", floatAttribute(static_cast<float>(c.real("alpha", 0.01)))}}));
    };
    t["elu"] = [](OpContext& c) { c.bind(0, c.node("Elu", {c.input("x")}, {{"alpha", floatAttribute(static_cast<float>(c.real("alpha", 1.0)))}})); };
    t["clamped_relu"] = [](OpContext& c) {
        // LeakyRelu with alpha (default 0) is capped at beta (default 6). With the defaults this
        // equals relu6.
        std::string leaky = c.node("LeakyRelu", {c.input("x")}, {{"alpha", floatAttribute(static_cast<float>(c.real("alpha", 0.0)))}});
        c.bind(0, c.node("Min", {leaky, constantScalarLike(c, "beta", 6.0)}));
    };
    t["thresholded_relu"] = [](OpContext& c) {
        std::string x = c.input("x");
        std::string alpha = constantScalarLike(c, "alpha", 1.0);
        // Keeps x where x ≥ alpha (default 1) and writes 0 elsewhere.
        c.bind(0, c.node("Where", {c.node("GreaterOrEqual", {x, alpha}), x, c.scalar(0)}));
    };
    t["sigmoid_hard"] = [](OpContext& c) {
        c.bind(0, c.node("HardSigmoid", {c.input("x")}, {{"alpha", floatAttribute(static_cast<float>(c.real("alpha", 0.2)))},
                                                         {"beta", floatAttribute(static_cast<float>(c.real("beta", 0.5)))}}));
    };
    t["silu"] = [](OpContext& c) { c.bind(0, c.node("Mul", {c.input("x"), c.node("Sigmoid", {c.input("x")})})); };
    t["softplus_parametric"] = [](OpContext& c) {
        std::size_t rank = rankOf(c, "x");
        // alpha·softplus(beta·x), with alpha and beta per channel along axis 1.
        std::string scaled = c.node("Mul", {c.input("x"), channelVector(c, "beta", rank)});
        c.bind(0, c.node("Mul", {c.node("Softplus", {scaled}), channelVector(c, "alpha", rank)}));
    };
    t["scaled_tanh"] = [](OpContext& c) {
        std::string inner = c.node("Mul", {c.input("x"), constantScalarLike(c, "beta", 1.0)});
        c.bind(0, c.node("Mul", {c.node("Tanh", {inner}), constantScalarLike(c, "alpha", 1.0)}));
    };
    t["linear_activation"] = [](OpContext& c) {
        std::string scaled = c.node("Mul", {c.input("x"), constantScalarLike(c, "alpha", 1.0)});
        c.bind(0, c.node("Add", {scaled, constantScalarLike(c, "beta", 0.0)}));
    };
    // The slope is per channel along axis 1, reshaped to broadcast.
    t["prelu"] = [](OpContext& c) { c.bind(0, c.node("PRelu", {c.input("x"), channelVector(c, "alpha", rankOf(c, "x"))})); };
    t["gelu"] = gelu;
    // axis defaults to the last axis.
    t["softmax"] = [](OpContext& c) { c.bind(0, c.node("Softmax", {c.input("x")}, {{"axis", intAttribute(c.integer("axis", -1))}})); };

    for (auto [mil, onnx] : {std::pair{"reduce_sum", "ReduceSum"}, {"reduce_mean", "ReduceMean"}, {"reduce_prod", "ReduceProd"},
                             {"reduce_max", "ReduceMax"}, {"reduce_min", "ReduceMin"}, {"reduce_sum_square", "ReduceSumSquare"},
                             {"reduce_l1_norm", "ReduceL1"}, {"reduce_l2_norm", "ReduceL2"}, {"reduce_log_sum", "ReduceLogSum"},
                             {"reduce_log_sum_exp", "ReduceLogSumExp"}})
        t[mil] = reduction(onnx);
    t["reduce_argmax"] = argExtreme("ArgMax");
    t["reduce_argmin"] = argExtreme("ArgMin");

    t["linear"] = linear;
    t["matmul"] = matmul;
    t["einsum"] = einsum;
    t["scaled_dot_product_attention"] = scaledDotProductAttention;
    t["layer_norm"] = layerNorm;
    t["batch_norm"] = batchNorm;
    t["instance_norm"] = instanceNorm;
    t["l2_norm"] = l2Norm;

    t["cast"] = cast;
    t["identity"] = unary("Identity");
    t["quantize"] = quantize;
    t["dequantize"] = dequantize;
}

}  // namespace platform::ml::runtime::mil
