/*
 * Turns literal values and constant-folded decompression operations into constant tensors.
 * `constantOf` takes one of two paths. A stored weight is read through `WeightSource`. An
 * immediate payload is flattened into leaf texts and each leaf is parsed into its computing type:
 * float32 for float types, Bool for booleans and Int64 for everything else.
 * `evaluateConstantOperation` matches an op name, fetches its inputs through `need` and does its
 * arithmetic in doubles via `reals`/`integers`. `make` then wraps each output, and `roundToType`
 * rounds float32 storage to fp16 or bf16 precision on both paths. `forEachPosition` and `offsetOf`
 * supply the row-major coordinates shared by the block-scaling, lookup and mask-widening code.
 */
#include "Platform/ML/Runtime/Mil/Constant.hpp"

#include "Platform/ML/Runtime/ElementConversion.hpp"
#include "Platform/ML/Runtime/Graph.hpp"
#include "Platform/ML/Runtime/InvalidModel.hpp"
#include "Platform/Numerics/Half.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace platform::ml::runtime::mil {

namespace {

// Reduced-precision float types are held in float32 storage and later rounded by `roundToType`;
// every non-float, non-boolean type, including uint64, is stored as Int64.
ElementType computingType(DataType type) {
    if (isFloat(type)) return ElementType::Float32;
    if (type == DataType::boolean) return ElementType::Bool;
    return ElementType::Int64;
}

// One value of an immediate tensor as written.
struct LeafText {
    // The text is a view into the payload, not a copy.
    Payload::Leaf leaf = Payload::Leaf::number;
    std::string_view text;
};

// Depth-first over nested lists, so the leaves come out in row-major order. A nested typed or blob
// payload reaches the default case and is rejected.
void flatten(const Payload& payload, std::vector<LeafText>& leaves, const std::string& where) {
    switch (payload.kind) {
    case Payload::Kind::leaf: leaves.push_back({payload.leaf, payload.text}); return;
    case Payload::Kind::numbers:
        for (std::string_view number : payload.numberTexts()) leaves.push_back({Payload::Leaf::number, number});
        return;
    case Payload::Kind::list:
        for (const auto& child : payload.children) flatten(child, leaves, where);
        return;
    default: invalidModel(where + ": a tensor value must be a number, a list of numbers or a weight reference");
    }
}

// Only `text` is lowered, so `word` must be written in lowercase: "INF" and "Infinity" match "inf"
// and "infinity".
bool wordIs(std::string_view text, const char* word) {
    if (text.size() != std::strlen(word)) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
    return true;
}

// The sign is stripped first so that "-inf", "+Infinity" or "NaN" in any case is recognised
// whatever the leaf kind. The words true and false (exact case) give 1 and 0. Anything else must
// be a number leaf that strtod consumes completely, sign included.
double parseReal(const LeafText& leaf, const std::string& where) {
    std::string text(leaf.text);
    std::string body = text;
    bool negative = false;
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
        negative = body[0] == '-';
        body = body.substr(1);
    }
    if (wordIs(body, "inf") || wordIs(body, "infinity")) return negative ? -INFINITY : INFINITY;
    if (wordIs(body, "nan")) return negative ? -NAN : NAN;
    if (leaf.leaf == Payload::Leaf::word && (text == "true" || text == "false")) return text == "true" ? 1.0 : 0.0;
    if (leaf.leaf != Payload::Leaf::number) invalidModel(where + ": '" + text + "' is not a number");
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);  // decimal and C99 hexadecimal forms, exactly
    if (end != text.c_str() + text.size()) invalidModel(where + ": '" + text + "' is not a number");
    return value;
}

// The words true and false give 1 and 0. A leading '+' is skipped because std::from_chars does not
// accept one, while a '-' stays in place for it.
std::int64_t parseInteger(const LeafText& leaf, DataType type, const std::string& where) {
    if (leaf.leaf == Payload::Leaf::word && (leaf.text == "true" || leaf.text == "false")) return leaf.text == "true";
    const std::string text(leaf.text);
    if (leaf.leaf != Payload::Leaf::number) invalidModel(where + ": '" + text + "' is not an integer");
    const char* begin = leaf.text.data();
    const char* end = begin + leaf.text.size();
    if (begin != end && *begin == '+') ++begin;
    std::int64_t value = 0;
    // uint64 is parsed unsigned and must then fit Int64 storage. For example, 18446744073709551615
    // is rejected as too large, and "-1" fails the unsigned parse.
    if (type == DataType::uint64) {
        std::uint64_t wide = 0;
        auto [stop, error] = std::from_chars(begin, end, wide);
        if (error != std::errc() || stop != end) invalidModel(where + ": '" + text + "' is not a uint64 value");
        auto narrow = convertExactly<std::int64_t>(wide);
        if (!narrow) invalidModel(where + ": " + text + " is too large");
        return *narrow;
    }
    auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop != end) invalidModel(where + ": '" + text + "' is not an integer");
    // The range check applies only to widths strictly between 0 and 64. For example, int8 allows
    // [-128, 127] and uint16 allows [0, 65535], so "70000" is rejected for uint16.
    int bits = integerBits(type);
    if (bits > 0 && bits < 64) {
        std::int64_t low = isSignedInteger(type) ? -(std::int64_t{1} << (bits - 1)) : 0;
        std::int64_t high = isSignedInteger(type) ? (std::int64_t{1} << (bits - 1)) - 1 : (std::int64_t{1} << bits) - 1;
        if (value < low || value > high) invalidModel(where + ": " + text + " does not fit " + dataTypeText(type));
    }
    return value;
}

// Visits every position of `shape` in row-major order with its coordinates.
template <typename Visit> void forEachPosition(const std::vector<std::int64_t>& shape, Visit&& visit) {
    // The count uses a checked multiply, so an overflowing shape raises an error. An empty shape
    // gives count 1 and one visit with an empty index. A zero dimension gives no visits.
    std::int64_t count = 1;
    for (auto d : shape) count = checkedMultiply(count, d, "element count");
    std::vector<std::int64_t> index(shape.size(), 0);
    for (std::int64_t i = 0; i < count; ++i) {
        visit(i, index);
        // Odometer step from the last axis. With shape {2,3}, index {0,2} wraps its last digit to
        // 0 and carries, giving {1,0}.
        for (std::size_t d = shape.size(); d-- > 0;) {
            if (++index[d] < shape[d]) break;
            index[d] = 0;
        }
    }
}

// Row-major linear offset: index {1,2} in shape {2,3} gives 1*3+2 = 5. The caller must keep each
// index[d] below shape[d], because nothing here checks it.
std::int64_t offsetOf(const std::vector<std::int64_t>& index, const std::vector<std::int64_t>& shape) {
    std::int64_t offset = 0;
    for (std::size_t d = 0; d < shape.size(); ++d) offset = offset * shape[d] + index[d];
    return offset;
}

// A missing parameter or a string-valued one is an invalid model. The returned reference refers to
// whatever `parameter` hands back.
const Constant& need(const ConstantParameter& parameter, const std::string& op, const char* name) {
    const Constant* value = parameter(name);
    if (!value) invalidModel(op + ": the parameter '" + std::string(name) + "' is missing");
    if (value->isString()) invalidModel(op + ": the parameter '" + std::string(name) + "' must be numeric");
    return *value;
}

// Demands exactly `count` results and returns the first.
const Result& onlyResult(const std::vector<Result>& results, const std::string& op, std::size_t count = 1) {
    if (results.size() != count) invalidModel(op + " must have " + std::to_string(count) + " result(s)");
    return results.front();
}

// Rounding here makes a result declared fp16 or bf16 hold only values of that precision even
// though its storage is float32. Non-float32 tensors pass through unrounded.
Constant make(const Type& type, Tensor tensor) {
    Constant c;
    c.type = type;
    roundToType(tensor, type.dataType);
    c.tensor = std::move(tensor);
    return c;
}

// Narrows each double to float. The caller supplies `values` with the shape's element count.
Tensor realTensor(const std::vector<std::int64_t>& shape, const std::vector<double>& values) {
    Tensor t = Tensor::uninitialized(ElementType::Float32, shape);
    for (std::size_t i = 0; i < values.size(); ++i) t.data<float>()[i] = static_cast<float>(values[i]);
    return t;
}

// The values of a table in the type it holds (float or integer), as doubles.
std::vector<double> tableValues(const Constant& table) { return table.reals(); }

// A float32 or float16 table gives float32 output. Any other table type gives Int64 output, with
// each double truncated toward zero by the cast.
Tensor withTableType(const Constant& table, const std::vector<std::int64_t>& shape, const std::vector<double>& values) {
    if (table.tensor.type() == ElementType::Float32 || table.tensor.type() == ElementType::Float16) return realTensor(shape, values);
    Tensor t = Tensor::uninitialized(ElementType::Int64, shape);
    for (std::size_t i = 0; i < values.size(); ++i) t.data<std::int64_t>()[i] = static_cast<std::int64_t>(values[i]);
    return t;
}

// Rethrows shape-overflow errors from checkedElementCount as invalid-model errors.
std::int64_t elementCount(const std::vector<std::int64_t>& shape) {
    try {
        return checkedElementCount(shape);
    } catch (const std::exception& error) {
        invalidModel(std::string("a decompressed constant: ") + error.what());
    }
}

// out[p] = scale[p / B] * (data[p] - offset[p / B]) with B = data.shape / scale.shape per axis.
std::vector<double> shiftScale(const std::string& op, const std::vector<double>& data, const std::vector<std::int64_t>& shape,
                               const Constant& scale, const Constant* offset) {
    // The scale's shape gives the block count per axis. With data {4,6} and scale {2,3}, the block
    // size is {2,2}, and position {3,5} falls in block {1,2}, flat index 1*3+2 = 5.
    const auto& blocks = scale.tensor.shape();
    if (blocks.size() != shape.size()) invalidModel(op + ": scale must have the rank of the data");
    std::vector<std::int64_t> blockSize(shape.size());
    for (std::size_t d = 0; d < shape.size(); ++d) {
        // A non-positive block count or an uneven split is rejected before any division by the
        // block size.
        if (blocks[d] <= 0 || shape[d] % blocks[d] != 0)
            invalidModel(op + ": the data dimension " + std::to_string(shape[d]) + " is not a multiple of the scale's " + std::to_string(blocks[d]));
        blockSize[d] = shape[d] / blocks[d];
    }
    // An absent offset leaves `offsets` empty, and it is never indexed because of the `offset ?`
    // test.
    if (offset && offset->tensor.shape() != blocks) invalidModel(op + ": offset must have the shape of scale");
    auto scales = scale.reals();
    auto offsets = offset ? offset->reals() : std::vector<double>{};
    std::vector<double> out(data.size());
    std::vector<std::int64_t> block(shape.size());
    forEachPosition(shape, [&](std::int64_t i, const std::vector<std::int64_t>& index) {
        for (std::size_t d = 0; d < shape.size(); ++d) block[d] = index[d] / blockSize[d];
        auto b = static_cast<std::size_t>(offsetOf(block, blocks));
        // Computed in single precision and rounded once to the scale's type.
        double value = data[static_cast<std::size_t>(i)] - (offset ? offsets[b] : 0.0);
        out[static_cast<std::size_t>(i)] = static_cast<float>(static_cast<float>(value) * static_cast<float>(scales[b]));
    });
    return out;
}

// Vector palettisation: out[q with q_a * V + t] = lut[q / B, indices[q], t].
// The result is the indices times the table's vector length, two sizes a file chooses: held to `limit`.
Tensor lookUp(const std::string& op, const std::vector<std::int64_t>& indices, const std::vector<std::int64_t>& shape, const Constant& lut,
              std::int64_t vectorAxis, const AllocationLimit& limit) {
    // The table's shape is the block count per index axis, then the entry count, then the vector
    // length. With indices {4,8} and a table {2,1,16,2}, the block size is {2,8}, there are 16
    // entries of length 2, and vector_axis 0 gives the output {8,8}.
    const auto& lutShape = lut.tensor.shape();
    std::size_t rank = shape.size();
    if (lutShape.size() != rank + 2) invalidModel(op + ": the table must have rank " + std::to_string(rank + 2));
    std::int64_t entries = lutShape[rank];
    std::int64_t vector = lutShape[rank + 1];
    std::vector<std::int64_t> blockSize(rank);
    for (std::size_t d = 0; d < rank; ++d) {
        if (lutShape[d] <= 0 || shape[d] % lutShape[d] != 0) invalidModel(op + ": the indices do not divide into the table's blocks");
        blockSize[d] = shape[d] / lutShape[d];
    }
    std::vector<std::int64_t> outShape = shape;
    std::size_t axis = 0;
    // The vector axis is checked and used only when vectors are longer than one element; otherwise
    // the output keeps the indices' shape.
    if (vector > 1) {
        auto r = static_cast<std::int64_t>(rank);
        if (vectorAxis < -r || vectorAxis >= r) invalidModel(op + ": vector_axis is out of range");
        axis = static_cast<std::size_t>(vectorAxis < 0 ? vectorAxis + r : vectorAxis);
        outShape[axis] = checkedMultiply(outShape[axis], vector, "decompressed dimension");
    }
    // The size is checked against the limit at eight bytes per element before the double buffer is
    // allocated.
    limit.check(outShape, sizeof(double), op + ": the decompressed constant of shape " + Type{Type::Kind::tensor, lut.type.dataType, outShape}.text());
    auto table = tableValues(lut);
    std::vector<double> out(static_cast<std::size_t>(elementCount(outShape)));
    std::vector<std::int64_t> block(rank), target(rank);
    forEachPosition(shape, [&](std::int64_t i, const std::vector<std::int64_t>& index) {
        std::int64_t entry = indices[static_cast<std::size_t>(i)];
        // Every index is bounds-checked against the entry count before it is used to address the
        // table.
        if (entry < 0 || entry >= entries) invalidModel(op + ": index " + std::to_string(entry) + " is outside the table of " + std::to_string(entries));
        for (std::size_t d = 0; d < rank; ++d) block[d] = index[d] / blockSize[d];
        // Start of the chosen vector in the flat table. Block {1,0} in block shape {2,1} has flat
        // index 1, so entry 5 with 16 entries and vector length 2 starts at (1*16+5)*2 = 42.
        std::int64_t base = (offsetOf(block, std::vector<std::int64_t>(lutShape.begin(), lutShape.begin() + static_cast<std::ptrdiff_t>(rank))) * entries + entry) * vector;
        target = index;
        for (std::int64_t t = 0; t < vector; ++t) {
            // A vector is spread along the vector axis at index*vector+t. With vector length 2 on
            // axis 0, index {3,4} writes {6,4} and {7,4}.
            if (vector > 1) target[axis] = index[axis] * vector + t;
            out[static_cast<std::size_t>(offsetOf(target, outShape))] = table[static_cast<std::size_t>(base + t)];
        }
    });
    return withTableType(lut, outShape, out);
}

// Positions of set mask bits, row-major.
std::vector<std::int64_t> setPositions(const std::vector<std::int64_t>& mask) {
    // Any nonzero value counts as set.
    std::vector<std::int64_t> positions;
    for (std::size_t i = 0; i < mask.size(); ++i)
        if (mask[i] != 0) positions.push_back(static_cast<std::int64_t>(i));
    return positions;
}

// The k-th value goes to the k-th set position in row-major order. Every other position is zero,
// and the element type comes from `values` via `withTableType`.
Tensor scatterDense(const std::string& op, const std::vector<std::int64_t>& mask, const std::vector<std::int64_t>& shape, const Constant& values) {
    auto positions = setPositions(mask);
    // The number of set bits must equal the number of values, or the model is invalid.
    if (static_cast<std::int64_t>(positions.size()) != values.tensor.elementCount())
        invalidModel(op + ": the mask has " + std::to_string(positions.size()) + " set bits for " + std::to_string(values.tensor.elementCount()) + " values");
    auto nonzero = values.reals();
    std::vector<double> dense(static_cast<std::size_t>(elementCount(shape)), 0.0);
    for (std::size_t k = 0; k < positions.size(); ++k) dense[static_cast<std::size_t>(positions[k])] = nonzero[k];
    return withTableType(values, shape, dense);
}

// Negative dimensions are rejected. `elementCount` is called only to reject a shape whose element
// count overflows, and zero dimensions are allowed.
std::vector<std::int64_t> shapeParameter(const std::string& op, const Constant& shape) {
    auto values = shape.integers();
    for (auto v : values)
        if (v < 0) invalidModel(op + ": a negative output dimension");
    elementCount(values);
    return values;
}

// Maps a table size to index bits: 16 entries give 4 bits. Only 2 to 256 entries pass, so a
// single-entry table is rejected.
std::int64_t bitsOfTable(const std::string& op, std::int64_t entries) {
    for (int bits = 1; bits <= 8; ++bits)
        if (entries == (std::int64_t{1} << bits)) return bits;
    invalidModel(op + ": a table of " + std::to_string(entries) + " entries is not a power of two up to 256");
}

}  // namespace

std::vector<std::int64_t> Constant::integers() const {
    // Returns an empty vector when the tensor reports itself empty while still claiming a nonzero
    // element count.
    if (tensor.empty() && tensor.elementCount() != 0) return {};
    std::vector<std::int64_t> values(static_cast<std::size_t>(tensor.elementCount()));
    if (!values.empty()) convertElements(tensor.rawData(), tensor.type(), values.data(), ElementType::Int64, tensor.elementCount());
    return values;
}

// Int64 elements are cast directly to double, so magnitudes above 2^53 can lose precision. Other
// element types go through convertElements to Float64.
std::vector<double> Constant::reals() const {
    std::vector<double> values(static_cast<std::size_t>(tensor.elementCount()));
    if (values.empty()) return values;
    if (tensor.type() == ElementType::Int64)
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(tensor.data<std::int64_t>()[i]);
    else convertElements(tensor.rawData(), tensor.type(), values.data(), ElementType::Float64, tensor.elementCount());
    return values;
}

// Only float32 storage is rounded. fp16 is rounded by a round trip through Float16. bf16 keeps the
// upper 16 bits, rounded to nearest with ties to even: 0x3F808000 rounds to 0x3F800000, and
// 0x3F818000 rounds to 0x3F820000.
void roundToType(Tensor& tensor, DataType type) {
    if (tensor.type() != ElementType::Float32) return;
    if (type == DataType::fp16) roundTripInPlace(tensor, ElementType::Float16);
    if (type == DataType::bf16) {
        float* values = tensor.data<float>();
        for (std::int64_t i = 0; i < tensor.elementCount(); ++i) {
            std::uint32_t bits;
            std::memcpy(&bits, values + i, sizeof bits);
            // Setting the quiet bit keeps a NaN a NaN; dropping the low half of a NaN whose only
            // mantissa bits are low would otherwise leave an infinity.
            if (std::isnan(values[i])) bits = (bits | 0x00400000u) & 0xFFFF0000u;
            else bits = (bits + 0x7FFFu + ((bits >> 16) & 1u)) & 0xFFFF0000u;  // to nearest, ties to even
            std::memcpy(values + i, &bits, sizeof bits);
        }
    }
}

// A typed payload recurses into its inner literal, whose own type is then returned. A stored
// weight needs a fixed shape and is read and rounded. An immediate payload is flattened, counted
// against the type and parsed leaf by leaf.
Constant constantOf(const Literal& literal, WeightSource& weights, const std::string& where) {
    if (literal.type.kind != Type::Kind::tensor) invalidModel(where + ": a value of " + literal.type.text() + " cannot be a constant");
    Constant constant;
    constant.type = literal.type;
    const Payload* payload = &literal.payload;
    if (payload->kind == Payload::Kind::typed) return constantOf(*payload->typed, weights, where);
    if (payload->kind == Payload::Kind::blob) {
        if (!literal.type.fixedShape()) invalidModel(where + ": a stored weight needs a fixed shape");
        constant.tensor = weights.read(payload->text, payload->offset, literal.type.dataType, literal.type.dims, where);
        roundToType(constant.tensor, literal.type.dataType);
        return constant;
    }
    std::vector<LeafText> leaves;
    flatten(*payload, leaves, where);
    std::int64_t count;
    try {
        // A count of -1 marks a shape that is not fixed.
        count = literal.type.fixedShape() ? checkedElementCount(literal.type.dims) : -1;
    } catch (const std::exception& error) {
        invalidModel(where + ": " + error.what());
    }
    if (count >= 0 && static_cast<std::int64_t>(leaves.size()) != count)
        invalidModel(where + ": " + std::to_string(leaves.size()) + " values for the type " + literal.type.text());
    std::vector<std::int64_t> shape = literal.type.dims;
    // Only a rank-1 type may have an open length, which takes the number of leaves: five leaves
    // make a vector of length 5, and the constant's declared dims are updated to match.
    if (count < 0) {
        if (shape.size() != 1) invalidModel(where + ": an immediate value needs a fixed shape");
        shape[0] = static_cast<std::int64_t>(leaves.size());
        constant.type.dims = shape;
    }
    DataType type = literal.type.dataType;
    // String constants fill `strings` and leave the tensor unset; every leaf must be a string
    // leaf.
    if (type == DataType::string) {
        for (const LeafText& leaf : leaves) {
            if (leaf.leaf != Payload::Leaf::string) invalidModel(where + ": '" + std::string(leaf.text) + "' is not a string");
            constant.strings.emplace_back(leaf.text);
        }
        return constant;
    }
    constant.tensor = Tensor::uninitialized(computingType(type), shape);
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        const LeafText& leaf = leaves[i];
        // String leaves are rejected for numeric types before parsing.
        if (leaf.leaf == Payload::Leaf::string) invalidModel(where + ": a string where a number is expected");
        switch (constant.tensor.type()) {
        case ElementType::Float32: constant.tensor.data<float>()[i] = static_cast<float>(parseReal(leaf, where)); break;
        case ElementType::Bool: {
            // Booleans accept only true, false, 0 and 1, stored as one byte each.
            if (leaf.text != "true" && leaf.text != "false" && leaf.text != "0" && leaf.text != "1")
                invalidModel(where + ": '" + std::string(leaf.text) + "' is not a boolean");
            constant.tensor.data<std::uint8_t>()[i] = leaf.text == "true" || leaf.text == "1";
            break;
        }
        default: constant.tensor.data<std::int64_t>()[i] = parseInteger(leaf, type, where); break;
        }
    }
    // Rounds fp16 and bf16 immediates to their precision, as for stored weights.
    roundToType(constant.tensor, type);
    return constant;
}

// Each recognised op returns one constant per declared result, and an unrecognised op returns
// nullopt. Inputs are read as doubles and outputs are rounded by `make` to their declared result
// types.
std::optional<std::vector<Constant>> evaluateConstantOperation(const std::string& op, const ConstantParameter& parameter,
                                                               const std::vector<Result>& results, const AllocationLimit& limit) {
    if (op == "constexpr_cast") {
        const Constant& source = need(parameter, op, "source_val");
        const Result& result = onlyResult(results, op);
        // Converts to the result's computing type, then `make` rounds. For example, a float32
        // source cast to fp16 stays float32 storage holding fp16-rounded values.
        return std::vector<Constant>{make(result.type, convertTensor(source.tensor, computingType(result.type.dataType)))};
    }
    if (op == "constexpr_affine_dequantize") {
        const Constant& data = need(parameter, op, "quantized_data");
        const Constant& zero = need(parameter, op, "zero_point");
        const Constant& scale = need(parameter, op, "scale");
        const Result& result = onlyResult(results, op);
        const Constant* axisValue = parameter("axis");
        // The axis defaults to 0. `.at(0)` throws std::out_of_range when the axis constant has no
        // elements.
        std::int64_t axis = axisValue ? axisValue->integers().at(0) : 0;
        const auto& shape = data.tensor.shape();
        auto rank = static_cast<std::int64_t>(shape.size());
        // A scalar has no axis, so rank 0 is rejected; a negative axis counts from the end.
        if (rank == 0 || axis < -rank || axis >= rank) invalidModel(op + ": axis " + std::to_string(axis) + " is out of range");
        std::size_t a = static_cast<std::size_t>(axis < 0 ? axis + rank : axis);
        auto values = data.reals();
        auto scales = scale.reals();
        auto zeros = zero.reals();
        // Scale and zero point are each checked separately: either one value for all elements, or
        // one value per element along the axis.
        for (auto* vector : {&scales, &zeros})
            if (vector->size() != 1 && static_cast<std::int64_t>(vector->size()) != shape[a])
                invalidModel(op + ": scale and zero point must hold one value or one per element of the axis");
        std::int64_t inner = 1;
        // `inner` is the product of the dimensions after the axis, and the channel of flat element
        // i is (i / inner) % shape[a]. With shape {2,3,4} and axis 1, inner is 4 and i = 13 is
        // channel 3 % 3 = 0.
        for (std::size_t d = a + 1; d < shape.size(); ++d) inner *= shape[d];
        for (std::size_t i = 0; i < values.size(); ++i) {
            auto c = static_cast<std::size_t>((static_cast<std::int64_t>(i) / inner) % shape[a]);
            double z = zeros.size() == 1 ? zeros[0] : zeros[c];
            double s = scales.size() == 1 ? scales[0] : scales[c];
            // The zero point is subtracted in double, the product is taken in float, and the
            // result is rounded to float again.
            values[i] = static_cast<float>(static_cast<float>(values[i] - z) * static_cast<float>(s));
        }
        return std::vector<Constant>{make(result.type, realTensor(shape, values))};
    }
    if (op == "constexpr_blockwise_shift_scale") {
        const Constant& data = need(parameter, op, "data");
        const Constant& scale = need(parameter, op, "scale");
        const Result& result = onlyResult(results, op);
        auto values = shiftScale(op, data.reals(), data.tensor.shape(), scale, parameter("offset"));
        return std::vector<Constant>{make(result.type, realTensor(data.tensor.shape(), values))};
    }
    if (op == "constexpr_lut_to_dense") {
        const Constant& indices = need(parameter, op, "indices");
        const Constant& lut = need(parameter, op, "lut");
        const Result& result = onlyResult(results, op);
        // When a `shape` parameter is present, the packed form applies and the table must be rank
        // 1.
        if (const Constant* shapeValue = parameter("shape")) {
            // The older form: indices are bytes packing nbits-wide fields, the table a vector.
            auto shape = shapeParameter(op, *shapeValue);
            if (lut.tensor.rank() != 1) invalidModel(op + ": the table must be a vector");
            // The table size fixes the field width.
            std::int64_t bits = bitsOfTable(op, lut.tensor.elementCount());
            std::int64_t count = elementCount(shape);
            auto bytes = indices.integers();
            // Bytes needed are count*bits rounded up to whole bytes: 10 three-bit indices need 30
            // bits, which is 4 bytes.
            auto needed = (checkedMultiply(count, bits, "packed size") + 7) / 8;
            if (static_cast<std::int64_t>(bytes.size()) != needed)
                invalidModel(op + ": " + std::to_string(bytes.size()) + " index bytes for " + std::to_string(count) + " " + std::to_string(bits) + "-bit indices");
            std::vector<std::uint8_t> packed(bytes.begin(), bytes.end());
            auto fields = unpackBits(packed.data(), packed.size(), static_cast<int>(bits), count, false);
            auto table = tableValues(lut);
            std::vector<double> out(fields.size());
            // Each field has `bits` bits, so it is below the table size.
            for (std::size_t i = 0; i < fields.size(); ++i) out[i] = table[static_cast<std::size_t>(fields[i])];
            return std::vector<Constant>{make(result.type, withTableType(lut, shape, out))};
        }
        const Constant* axis = parameter("vector_axis");
        // The newer form addresses blocked tables through `lookUp`, with vector_axis defaulting to
        // 0 and the output size held to `limit`.
        Tensor dense = lookUp(op, indices.integers(), indices.tensor.shape(), lut, axis ? axis->integers().at(0) : 0, limit);
        return std::vector<Constant>{make(result.type, dense)};
    }
    if (op == "constexpr_sparse_to_dense") {
        const Constant& values = need(parameter, op, "nonzero_data");
        const Constant& mask = need(parameter, op, "mask");
        const Result& result = onlyResult(results, op);
        // The packed form has one mask bit per output element, so 20 values need 3 bytes.
        if (const Constant* shapeValue = parameter("shape")) {
            auto shape = shapeParameter(op, *shapeValue);
            std::int64_t count = elementCount(shape);
            auto bytes = mask.integers();
            if (static_cast<std::int64_t>(bytes.size()) != (count + 7) / 8)
                invalidModel(op + ": the mask has " + std::to_string(bytes.size()) + " bytes for " + std::to_string(count) + " values");
            std::vector<std::uint8_t> packed(bytes.begin(), bytes.end());
            auto bits = unpackBits(packed.data(), packed.size(), 1, count, false);
            return std::vector<Constant>{make(result.type, scatterDense(op, bits, shape, values))};
        }
        // Without `shape`, the mask is a full tensor whose shape is the output's.
        return std::vector<Constant>{make(result.type, scatterDense(op, mask.integers(), mask.tensor.shape(), values))};
    }
    // Produces two results: a mask widened along the vector axis, and the looked-up values kept at
    // its set positions.
    if (op == "constexpr_lut_to_sparse") {
        const Constant& mask = need(parameter, op, "indices_mask");
        const Constant& nonzero = need(parameter, op, "indices_nonzero_data");
        const Constant& lut = need(parameter, op, "lut");
        if (results.size() != 2) invalidModel(op + " must have 2 results");
        const Constant* axisValue = parameter("vector_axis");
        std::int64_t axis = axisValue ? axisValue->integers().at(0) : 0;
        auto maskBits = mask.integers();
        auto positions = setPositions(maskBits);
        auto entries = nonzero.integers();
        if (positions.size() != entries.size())
            invalidModel(op + ": the mask has " + std::to_string(positions.size()) + " set bits for " + std::to_string(entries.size()) + " indices");
        // Decoded densely (unset positions read entry 0), then the set positions of the widened mask kept.
        std::vector<std::int64_t> denseIndices(maskBits.size(), 0);
        // Places each nonzero entry at its set position, so `lookUp` sees a full index tensor of
        // the mask's shape.
        for (std::size_t k = 0; k < positions.size(); ++k) denseIndices[static_cast<std::size_t>(positions[k])] = entries[k];
        Tensor dense = lookUp(op, denseIndices, mask.tensor.shape(), lut, axis, limit);
        // Reads the decoded values back in the table's element type.
        auto denseValues = Constant{lut.type, dense, {}}.reals();
        // The mask widened as the values were: each bit repeated along the vector axis.
        std::int64_t vector = lut.tensor.shape().back();
        const auto& maskShape = mask.tensor.shape();
        std::size_t a = 0;
        // `lookUp` has already range-checked the axis whenever vector > 1.
        if (vector > 1) a = static_cast<std::size_t>(axis < 0 ? axis + static_cast<std::int64_t>(maskShape.size()) : axis);
        Tensor widenedMask(ElementType::Int64, dense.shape());
        std::vector<std::int64_t> target;
        // Each set bit marks its whole vector. With mask shape {2,2} and vector length 3 on axis
        // 1, set bit {1,0} marks {1,0}, {1,1} and {1,2} in shape {2,6}.
        forEachPosition(maskShape, [&](std::int64_t i, const std::vector<std::int64_t>& index) {
            if (maskBits[static_cast<std::size_t>(i)] == 0) return;
            target = index;
            for (std::int64_t t = 0; t < vector; ++t) {
                if (vector > 1) target[a] = index[a] * vector + t;
                widenedMask.data<std::int64_t>()[offsetOf(target, dense.shape())] = 1;
            }
        });
        std::vector<double> kept;
        // Values are kept in row-major order of the widened mask, matching the order the mask
        // lists its set positions.
        for (std::int64_t i = 0; i < widenedMask.elementCount(); ++i)
            if (widenedMask.data<std::int64_t>()[i]) kept.push_back(denseValues[static_cast<std::size_t>(i)]);
        return std::vector<Constant>{make(results[0].type, widenedMask),
                                     make(results[1].type, withTableType(lut, {static_cast<std::int64_t>(kept.size())}, kept))};
    }
    if (op == "constexpr_sparse_blockwise_shift_scale") {
        // Produces two results: the mask unchanged, and the scaled values at its set positions.
        const Constant& mask = need(parameter, op, "data_mask");
        const Constant& values = need(parameter, op, "nonzero_data");
        const Constant& scale = need(parameter, op, "scale");
        if (results.size() != 2) invalidModel(op + " must have 2 results");
        auto maskBits = mask.integers();
        // The values are first scattered into a dense tensor of the mask's shape, so block scaling
        // can use the full coordinates.
        Tensor dense = scatterDense(op, maskBits, mask.tensor.shape(), values);
        // The scattered tensor is read back as reals under the values' type, then scaled by block
        // using the mask's shape.
        auto scaled = shiftScale(op, Constant{values.type, dense, {}}.reals(), mask.tensor.shape(), scale, parameter("offset"));
        std::vector<double> kept;
        for (auto position : setPositions(maskBits)) kept.push_back(scaled[static_cast<std::size_t>(position)]);
        return std::vector<Constant>{make(results[0].type, mask.tensor),
                                     make(results[1].type, realTensor({static_cast<std::int64_t>(kept.size())}, kept))};
    }
    // Ops not matched above are left unevaluated.
    return std::nullopt;
}

}  // namespace platform::ml::runtime::mil
