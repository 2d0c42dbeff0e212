/*
 * Predicts, for one parsed statement, what its results may be: candidate element types and, where
 * they can be told, sizes. It uses only the op name, the declared types of the inputs and any
 * constant inputs reached through OpContext. producedTypes dispatches on the op name, either to
 * fixed name sets or to one helper per op. Each helper fills a ProducedType by way of producedAs,
 * leaving the dims unset, or a size at -1, when only the run can tell. An empty list of types is
 * how a helper says the element type cannot be predicted, and an empty vector says nothing about
 * the results at all.
 */
#include "Platform/ML/Runtime/Mil/ProducedTypes.hpp"

#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace platform::ml::runtime::mil {

namespace {

using Dims = std::vector<std::int64_t>;
// Same meaning as the -1 the parser stores for '?' or a symbolic dimension.
constexpr std::int64_t openSize = -1;

ProducedType producedAs(std::vector<DataType> types, std::optional<Dims> dims = std::nullopt) { return {std::move(types), std::move(dims)}; }

// Returns nullptr both for an absent input and for a structured one of kind other, so helpers only
// ever see tensor and state types.
const Type* declaredTypeOf(const OpContext& c, const std::string& name) {
    if (!c.has(name)) return nullptr;
    const Type& type = c.typeOf(name);
    return type.kind == Type::Kind::other ? nullptr : &type;
}

// A constant parameter's integers, or nullopt when it is absent or known only at run time.
std::optional<Dims> constantIntegers(const OpContext& c, const std::string& name) {
    if (!c.has(name)) return std::nullopt;
    const Constant* value = c.constant(name);
    if (!value || value->isString()) return std::nullopt;
    return value->integers();
}

// Only a constant holding exactly one integer counts. Lists of any other length give nullopt.
std::optional<std::int64_t> constantInteger(const OpContext& c, const std::string& name) {
    auto values = constantIntegers(c, name);
    if (!values || values->size() != 1) return std::nullopt;
    return values->front();
}

// The fallback is used both when the input is absent and when it is not a single known integer.
// Any nonzero value reads as true.
bool constantFlag(const OpContext& c, const std::string& name, bool fallback) {
    if (!c.has(name)) return fallback;
    auto value = constantInteger(c, name);
    return value ? *value != 0 : fallback;
}

// For rank 3, -1 gives 2 and -3 gives 0, while 3 and -4 give nullopt. For rank 0 every axis gives
// nullopt.
std::optional<std::size_t> axisIn(std::int64_t axis, std::size_t rank) {
    auto r = static_cast<std::int64_t>(rank);
    if (axis < -r || axis >= r) return std::nullopt;
    return static_cast<std::size_t>(axis < 0 ? axis + r : axis);
}

// Sizes broadcast as the element-wise operations do; nullopt when they cannot.
std::optional<Dims> broadcastDims(const Dims& a, const Dims& b) {
    Dims out(std::max(a.size(), b.size()));
    for (std::size_t k = 0; k < out.size(); ++k) {
        std::int64_t x = k < out.size() - a.size() ? 1 : a[k - (out.size() - a.size())];
        std::int64_t y = k < out.size() - b.size() ? 1 : b[k - (out.size() - b.size())];
        if (x == 1) out[k] = y;
        else if (y == 1) out[k] = x;
        else if (x == openSize || y == openSize) out[k] = x == openSize ? y : x;
        else if (x == y) out[k] = x;
        else return std::nullopt;
    }
    return out;
}

// Operands of one type give that type; mixed ones (which the lowering brings to a common computing type)
// may give either.
std::vector<DataType> operandTypes(const Type& x, const Type& y) {
    if (x.dataType == y.dataType) return {x.dataType};
    return {x.dataType, y.dataType};
}

// When x and y do not broadcast, the types are kept and only the shape is left open.
ProducedType elementwise(const OpContext& c, std::vector<DataType> types) {
    const Type* x = declaredTypeOf(c, "x");
    const Type* y = declaredTypeOf(c, "y");
    if (!x || !y) return producedAs(std::move(types));
    return producedAs(std::move(types), broadcastDims(x->dims, y->dims));
}

// With singleAxis, an absent axis means -1; otherwise an absent axes means every axis. An axis
// given but not constant, or out of range, leaves the shape open, and duplicate axes count once.
// For x [2, 3, 4] with axes [1], the shape is [2, 4], or [2, 1, 4] with keep_dims.
ProducedType reducedType(const OpContext& c, std::vector<DataType> types, bool singleAxis) {
    const Type* x = declaredTypeOf(c, "x");
    if (!x) return {};
    std::size_t rank = x->dims.size();
    std::optional<Dims> axes;
    if (singleAxis) {
        auto axis = constantInteger(c, "axis");
        if (c.has("axis") && !axis) return producedAs(std::move(types));
        axes = Dims{axis.value_or(-1)};
    } else if (c.has("axes")) axes = constantIntegers(c, "axes");
    else {
        axes = Dims(rank);
        for (std::size_t k = 0; k < rank; ++k) (*axes)[k] = static_cast<std::int64_t>(k);
    }
    bool keep = constantFlag(c, "keep_dims", false);
    if (!axes) return producedAs(std::move(types));
    std::set<std::size_t> reduced;
    for (auto axis : *axes) {
        auto at = axisIn(axis, rank);
        if (!at) return producedAs(std::move(types));
        reduced.insert(*at);
    }
    Dims out;
    for (std::size_t k = 0; k < rank; ++k) {
        if (!reduced.count(k)) out.push_back(x->dims[k]);
        else if (keep) out.push_back(1);
    }
    return producedAs(std::move(types), out);
}

// The transpose flags swap the last two sizes before anything else. The leading sizes broadcast,
// then the rows of x and the columns of y are appended. x [2, 3, 4] with y [4, 5] gives [2, 3, 5].
// The inner sizes are not compared.
ProducedType matrixProduct(const OpContext& c) {
    const Type* x = declaredTypeOf(c, "x");
    const Type* y = declaredTypeOf(c, "y");
    if (!x || !y) return {};
    std::vector<DataType> types = operandTypes(*x, *y);
    if (x->dims.size() < 2 || y->dims.size() < 2) return producedAs(types);
    Dims a = x->dims, b = y->dims;
    if (constantFlag(c, "transpose_x", false)) std::swap(a[a.size() - 1], a[a.size() - 2]);
    if (constantFlag(c, "transpose_y", false)) std::swap(b[b.size() - 1], b[b.size() - 2]);
    auto batch = broadcastDims(Dims(a.begin(), a.end() - 2), Dims(b.begin(), b.end() - 2));
    if (!batch) return producedAs(types);
    batch->push_back(a[a.size() - 2]);
    batch->push_back(b.back());
    return producedAs(types, batch);
}

// weight is taken as [outputs, inputs], and x's last size is replaced by weight's first: x [8, 16]
// with weight [32, 16] gives [8, 32].
ProducedType linearProduct(const OpContext& c) {
    const Type* x = declaredTypeOf(c, "x");
    const Type* weight = declaredTypeOf(c, "weight");
    if (!x) return {};
    if (!weight) return producedAs({x->dataType});
    if (x->dims.empty() || weight->dims.size() != 2) return producedAs(operandTypes(*x, *weight));
    Dims out = x->dims;
    out.back() = weight->dims[0];
    return producedAs(operandTypes(*x, *weight), out);
}

// A shape that is not constant but declared 1-D of known length n gives n open sizes. For a
// constant shape the trace goes like this: x [2, 3, 4] with shape [4, -1] leaves known = 4 and
// inferred = 1, then the total 24 gives 24 / 4 = 6, so the result is [4, 6].
ProducedType reshaped(const OpContext& c) {
    const Type* x = declaredTypeOf(c, "x");
    if (!x) return {};
    auto shape = constantIntegers(c, "shape");
    if (!shape) {
        const Type* shapeType = declaredTypeOf(c, "shape");
        if (shapeType && shapeType->dims.size() == 1 && shapeType->dims[0] >= 0)
            return producedAs({x->dataType}, Dims(static_cast<std::size_t>(shapeType->dims[0]), openSize));
        return producedAs({x->dataType});
    }
    // -1 takes what is left: worked out only when x's sizes are all known (and their products fit, as sizes
    // from the text may be absurd). A 0 copies one of x's sizes (which one depends on the opset): left to the run.
    Dims out = *shape;
    std::optional<std::int64_t> known = 1;
    std::optional<std::size_t> inferred;
    for (std::size_t k = 0; k < out.size(); ++k) {
        // shape [0, -1] turns the 0 into an open size, which clears known, so both results are
        // open. Only the first -1 is inferred; a later one counts as unknown.
        if (out[k] == 0) out[k] = openSize;
        if ((*shape)[k] == -1 && !inferred) inferred = k;
        else if (out[k] < 0 || !known) known = std::nullopt;
        else known = multiplyExactly(*known, out[k]);
    }
    if (inferred) {
        std::optional<std::int64_t> total = x->fixedShape() ? std::optional<std::int64_t>(1) : std::nullopt;
        for (auto d : x->dims)
            if (total) total = multiplyExactly(*total, d);
        // A total that is not a multiple of the known product leaves the inferred size open.
        out[*inferred] = total && known && *known > 0 && *total % *known == 0 ? *total / *known : openSize;
    }
    for (auto& d : out)
        if (d < 0) d = openSize;
    return producedAs({x->dataType}, out);
}

// perm must have one entry per axis, each of them in range. x [2, 3, 4] with perm [2, 0, 1] gives
// [4, 2, 3].
ProducedType transposed(const OpContext& c) {
    const Type* x = declaredTypeOf(c, "x");
    if (!x) return {};
    auto perm = constantIntegers(c, "perm");
    if (!perm || perm->size() != x->dims.size()) return producedAs({x->dataType});
    Dims out;
    for (auto p : *perm) {
        auto at = axisIn(p, x->dims.size());
        if (!at) return producedAs({x->dataType});
        out.push_back(x->dims[*at]);
    }
    return producedAs({x->dataType}, out);
}

// The element type comes from the first value only. The axis must be constant, and every value
// must have the first one's rank. Sizes along the axis are summed, so [2, 3] with [2, 5] on axis 1
// gives [2, 8], and an open part makes the sum open. On other axes, the first known size replaces
// an open one.
ProducedType concatenated(const OpContext& c) {
    if (!c.has("values")) return {};
    std::vector<Type> types = c.typesOf("values");
    if (types.empty() || types.front().kind == Type::Kind::other) return {};
    std::vector<DataType> dataTypes = {types.front().dataType};
    auto axisValue = constantInteger(c, "axis");
    std::size_t rank = types.front().dims.size();
    auto axis = axisValue ? axisIn(*axisValue, rank) : std::nullopt;
    if (!axis) return producedAs(dataTypes);
    Dims out = types.front().dims;
    out[*axis] = 0;
    for (const auto& type : types) {
        if (type.dims.size() != rank) return producedAs(dataTypes);
        for (std::size_t k = 0; k < rank; ++k) {
            // Sizes from the text may be absurd: a sum past the range is left to the run.
            if (k == *axis) out[k] = out[k] == openSize || type.dims[k] == openSize ? openSize : addExactly(out[k], type.dims[k]).value_or(openSize);
            else if (out[k] == openSize) out[k] = type.dims[k];
        }
    }
    return producedAs(dataTypes, out);
}

// The axes refer to positions in the result. x [3, 4] with axes [0, -1] has rank 4, so 1s go in at
// positions 0 and 3, giving [1, 3, 4, 1]. An axis out of range, or named twice, leaves the shape
// open.
ProducedType withAxesInserted(const OpContext& c) {
    const Type* x = declaredTypeOf(c, "x");
    if (!x) return {};
    auto axes = constantIntegers(c, "axes");
    if (!axes) return producedAs({x->dataType});
    std::size_t rank = x->dims.size() + axes->size();
    std::vector<bool> inserted(rank, false);
    for (auto axis : *axes) {
        auto at = axisIn(axis, rank);
        if (!at || inserted[*at]) return producedAs({x->dataType});
        inserted[*at] = true;
    }
    Dims out;
    std::size_t next = 0;
    for (std::size_t k = 0; k < rank; ++k) out.push_back(inserted[k] ? 1 : x->dims[next++]);
    return producedAs({x->dataType}, out);
}

// x [1, 3, 1] with axes [0] gives [3, 1]. With no axes and a fixed shape every 1 goes, giving [3].
// Non-constant axes, or an open x without axes, leave the shape open.
ProducedType withAxesRemoved(const OpContext& c) {
    const Type* x = declaredTypeOf(c, "x");
    if (!x) return {};
    // A listed axis goes only where its size is 1 (others are left alone), so its size must be known.
    std::set<std::size_t> removed;
    if (auto axes = constantIntegers(c, "axes")) {
        for (auto axis : *axes) {
            auto at = axisIn(axis, x->dims.size());
            if (!at || x->dims[*at] == openSize) return producedAs({x->dataType});
            if (x->dims[*at] == 1) removed.insert(*at);
        }
    } else if (c.has("axes") || !x->fixedShape()) {
        return producedAs({x->dataType});
    } else {
        for (std::size_t k = 0; k < x->dims.size(); ++k)
            if (x->dims[k] == 1) removed.insert(k);
    }
    Dims out;
    for (std::size_t k = 0; k < x->dims.size(); ++k)
        if (!removed.count(k)) out.push_back(x->dims[k]);
    return producedAs({x->dataType}, out);
}

// axis defaults to 0. A nonzero batch_dims, a missing indices type or a bad axis leaves the shape
// open. x [10, 4] with indices [2, 3] on axis 0 gives [2, 3, 4].
ProducedType gathered(const OpContext& c) {
    const Type* x = declaredTypeOf(c, "x");
    const Type* indices = declaredTypeOf(c, "indices");
    if (!x) return {};
    auto axis = axisIn(constantInteger(c, "axis").value_or(0), x->dims.size());
    if (!indices || !axis || constantInteger(c, "batch_dims").value_or(0) != 0) return producedAs({x->dataType});
    Dims out(x->dims.begin(), x->dims.begin() + static_cast<std::ptrdiff_t>(*axis));
    out.insert(out.end(), indices->dims.begin(), indices->dims.end());
    out.insert(out.end(), x->dims.begin() + static_cast<std::ptrdiff_t>(*axis) + 1, x->dims.end());
    return producedAs({x->dataType}, out);
}

// The types come from a and b. The shape also broadcasts against cond, and it stays open when
// cond's type is not declared.
ProducedType selected(const OpContext& c) {
    const Type* condition = declaredTypeOf(c, "cond");
    const Type* a = declaredTypeOf(c, "a");
    const Type* b = declaredTypeOf(c, "b");
    if (!a || !b) return {};
    std::vector<DataType> types = operandTypes(*a, *b);
    auto dims = broadcastDims(a->dims, b->dims);
    if (dims && condition) dims = broadcastDims(condition->dims, *dims);
    return producedAs(types, condition ? dims : std::nullopt);
}

// Same element type and shape as x.
const std::set<std::string>& shapePreserving() {
    static const std::set<std::string> names = {
        "abs", "sign", "square", "clip", "threshold", "relu", "relu6", "leaky_relu", "elu", "clamped_relu", "thresholded_relu",
        "sigmoid_hard", "silu", "softplus_parametric", "scaled_tanh", "linear_activation", "prelu", "gelu", "softmax", "layer_norm",
        "batch_norm", "instance_norm", "l2_norm", "identity", "local_response_norm", "cumsum", "band_part", "reverse",
        "reverse_sequence", "slice_update"};
    return names;
}

// Same shape as x; x itself is made float first, so its own element type holds only for a float x.
const std::set<std::string>& floatShapePreserving() {
    static const std::set<std::string> names = {"exp", "exp2", "log", "sqrt", "rsqrt", "inverse", "sin", "cos", "tan", "asin",
                                                "acos", "atan", "atanh", "sinh", "cosh", "tanh", "erf", "floor", "ceil",
                                                "round", "sigmoid", "softsign", "softplus"};
    return names;
}

// Element type of x, shape worked out by the kernel.
const std::set<std::string>& typePreserving() {
    static const std::set<std::string> names = {"conv", "conv_transpose", "max_pool", "avg_pool", "l2_pool", "upsample_nearest_neighbor",
                                                "upsample_bilinear", "resize_nearest_neighbor", "resize_bilinear", "resize",
                                                "pixel_shuffle", "pixel_unshuffle", "reshape_like", "slice_by_index", "slice_by_size",
                                                "tile", "pad", "flatten2d", "sliding_windows", "gather_along_axis", "gather_nd", "crop"};
    return names;
}

const std::set<std::string>& comparisons() {
    static const std::set<std::string> names = {"equal", "not_equal", "less", "less_equal", "greater", "greater_equal",
                                                "logical_and", "logical_or", "logical_xor"};
    return names;
}

const std::set<std::string>& arithmetic() {
    static const std::set<std::string> names = {"add", "sub", "mul", "floor_div", "mod", "pow", "maximum", "minimum"};
    return names;
}

// Any op name starting with "reduce_" counts, except argmax and argmin, which are reduced over a
// single axis below.
bool isReductionName(const std::string& op) { return op.rfind("reduce_", 0) == 0 && op != "reduce_argmax" && op != "reduce_argmin"; }

// An absent input gives the fallback. A value that is present but is not one constant string, or
// that names an unknown type, gives nullopt. For example, output_dtype "int64" gives int64.
std::optional<DataType> namedType(const OpContext& c, const std::string& name, std::optional<DataType> fallback) {
    if (!c.has(name)) return fallback;
    const Constant* value = c.constant(name);
    if (!value || !value->isString() || value->strings.size() != 1) return std::nullopt;
    return dataTypeFromText(value->strings.front());
}

}  // namespace

// The first matching test wins, so the name sets are consulted before the single-op checks. An op
// not handled anywhere gives an empty vector.
std::vector<ProducedType> producedTypes(const OpContext& c) {
    const std::string& op = c.statement().op;
    const Type* x = declaredTypeOf(c, "x");
    if (shapePreserving().count(op)) return x ? std::vector{producedAs({x->dataType}, x->dims)} : std::vector<ProducedType>{};
    if (floatShapePreserving().count(op)) {
        if (!x) return {};
        return {producedAs(isFloat(x->dataType) ? std::vector{x->dataType} : std::vector<DataType>{}, x->dims)};
    }
    // The result follows data, not x.
    if (op == "scatter" || op == "scatter_along_axis" || op == "scatter_nd") {
        const Type* data = declaredTypeOf(c, "data");
        return data ? std::vector{producedAs({data->dataType}, data->dims)} : std::vector<ProducedType>{};
    }
    if (op == "logical_not") return x ? std::vector{producedAs({DataType::boolean}, x->dims)} : std::vector<ProducedType>{};
    if (typePreserving().count(op)) {
        if (!x) return {};
        const Type* weight = declaredTypeOf(c, "weight");
        return {producedAs(weight ? operandTypes(*x, *weight) : std::vector{x->dataType})};
    }
    if (comparisons().count(op)) return {elementwise(c, {DataType::boolean})};
    if (arithmetic().count(op) || op == "real_div") {
        const Type* y = declaredTypeOf(c, "y");
        if (!x || !y) return {};
        // An integer quotient may be kept as a float or truncated back.
        bool integerQuotient = op == "real_div" && !(isFloat(x->dataType) && isFloat(y->dataType));
        return {elementwise(c, integerQuotient ? std::vector<DataType>{} : operandTypes(*x, *y))};
    }
    if (isReductionName(op)) return x ? std::vector{reducedType(c, {x->dataType}, false)} : std::vector<ProducedType>{};
    if (op == "reduce_argmax" || op == "reduce_argmin") {
        auto type = namedType(c, "output_dtype", DataType::int32);
        return {reducedType(c, type ? std::vector{*type} : std::vector<DataType>{}, true)};
    }
    if (op == "matmul") return {matrixProduct(c)};
    if (op == "linear") return {linearProduct(c)};
    // dtype must be one constant string naming a known type. Otherwise the shape of x is kept with
    // no candidate type.
    if (op == "cast") {
        auto type = namedType(c, "dtype", std::nullopt);
        if (!x) return {};
        return {producedAs(type ? std::vector{*type} : std::vector<DataType>{}, x->dims)};
    }
    if (op == "reshape") return {reshaped(c)};
    if (op == "transpose") return {transposed(c)};
    if (op == "concat") return {concatenated(c)};
    if (op == "expand_dims") return {withAxesInserted(c)};
    if (op == "squeeze") return {withAxesRemoved(c)};
    if (op == "gather") return {gathered(c)};
    if (op == "select") return {selected(c)};
    // The result is a 1-D int32 with one entry per axis of x, so a rank-0 x gives shape [0].
    if (op == "shape") return x ? std::vector{producedAs({DataType::int32}, Dims{static_cast<std::int64_t>(x->dims.size())})} : std::vector<ProducedType>{};
    if (op == "split") {
        if (!x) return {};
        // One entry per declared result. The rank is kept but every size is open.
        return std::vector<ProducedType>(c.resultCount(), producedAs({x->dataType}, Dims(x->dims.size(), openSize)));
    }
    if (op == "fill") {
        const Type* value = declaredTypeOf(c, "value");
        // The sizes are the constant shape values when known; otherwise the shape is left open.
        auto shape = constantIntegers(c, "shape");
        if (!value) return {};
        return {producedAs({value->dataType}, shape)};
    }
    if (op == "argsort") return x ? std::vector{producedAs({DataType::int32}, x->dims)} : std::vector<ProducedType>{};
    // Two results, values then indices, share one shape. axis defaults to -1 and k to 1, and a
    // negative k keeps the axis size. x [4, 10] with k 3 gives [4, 3].
    if (op == "topk") {
        if (!x) return {};
        Dims dims = x->dims;
        auto axis = axisIn(constantInteger(c, "axis").value_or(-1), dims.size());
        auto k = constantInteger(c, "k").value_or(1);
        if (axis) dims[*axis] = k < 0 ? dims[*axis] : k;
        std::optional<Dims> shape = axis ? std::optional<Dims>(dims) : std::nullopt;
        auto indexType = namedType(c, "output_indices_dtype", DataType::int32);
        return {producedAs({x->dataType}, shape), producedAs(indexType ? std::vector{*indexType} : std::vector<DataType>{}, shape)};
    }
    // The result takes query's shape with value's last size: query [1, 8, 16, 64] with value [1,
    // 8, 16, 32] gives [1, 8, 16, 32].
    if (op == "scaled_dot_product_attention") {
        const Type* query = declaredTypeOf(c, "query");
        const Type* value = declaredTypeOf(c, "value");
        if (!query) return {};
        if (!value || query->dims.empty() || value->dims.empty()) return {producedAs({query->dataType})};
        Dims out = query->dims;
        out.back() = value->dims.back();
        return {producedAs({query->dataType}, out)};
    }
    return {};
}

}  // namespace platform::ml::runtime::mil
