/*
 * Creates, fills and reads multi-arrays and tensors, checking value types and shapes before
 * touching element memory. A MultiArrayScalar carries one value. fitsType matches its alternative
 * to the array's data type, and store or fillAll then write through a pointer of that same type,
 * so the type check comes first. Indexes become element offsets through linearOffset and the
 * array's strides. The tensor readers only reject scalar types before handing off to the tensor's
 * own conversion.
 */
#include "DadodizUroz/MultiArrayExtensions.hpp"

#include <cstring>

namespace dadodizuroz {

namespace {

// Writes count() elements contiguously from the data start, taking no account of strides.
template <typename T>
void fillAll(MLMultiArray& array, T value) {
    T* data = array.data<T>();
    for (std::int64_t i = 0; i < array.count(); ++i) data[i] = value;
}

// Exact match only, with no conversion: a float holding 1.0 does not fit a float64 array, and an
// int8 does not fit int32.
bool fitsType(MLMultiArrayDataType type, const MultiArrayScalar& value) {
    switch (type) {
        case MLMultiArrayDataType::float16: return std::holds_alternative<Float16>(value);
        case MLMultiArrayDataType::float32: return std::holds_alternative<float>(value);
        case MLMultiArrayDataType::float64: return std::holds_alternative<double>(value);
        case MLMultiArrayDataType::int32: return std::holds_alternative<std::int32_t>(value);
        case MLMultiArrayDataType::int8: return std::holds_alternative<std::int8_t>(value);
    }
    return false;
}

// The held alternative picks the element pointer type, so the value must already have passed
// fitsType for this array.
void store(const MLMultiArray& array, std::int64_t offset, const MultiArrayScalar& value) {
    std::visit([&](auto scalar) { array.data<decltype(scalar)>()[offset] = scalar; }, value);
}

std::string scalarTypeName(platform::ml::MLTensorScalarType type) {
    switch (type) {
        case platform::ml::MLTensorScalarType::float32: return "Float";
        case platform::ml::MLTensorScalarType::float16: return "Float16";
        case platform::ml::MLTensorScalarType::int32: return "Int32";
        case platform::ml::MLTensorScalarType::boolean: return "Bool";
    }
    return "Unknown";
}

}  // namespace

// Folds every dimension but the last into the height: shape [2, 3, 4] gives width 4 and height 6,
// and [5] gives width 5 and height 1.
std::optional<HalfFloatPixelBuffer> pixelBuffer(const std::vector<std::int64_t>& shape) {
    if (shape.empty()) return std::nullopt;
    HalfFloatPixelBuffer buffer;
    buffer.width = shape.back();
    buffer.height = 1;
    for (std::size_t i = 0; i + 1 < shape.size(); ++i) buffer.height *= shape[i];
    return buffer;
}

std::shared_ptr<MLMultiArray> makeMultiArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType,
                                             const std::optional<MultiArrayScalar>& initialValue) {
    // Float16 arrays are made over a half-float buffer, which an empty shape cannot have.
    if (dataType == MLMultiArrayDataType::float16 && !pixelBuffer(shape)) throw MLMultiArrayCreationError();
    auto array = std::make_shared<MLMultiArray>(shape, dataType);
    // A value of another type is ignored without error; the array keeps whatever its constructor
    // put in it.
    if (initialValue && fitsType(dataType, *initialValue)) {
        std::visit([&](auto scalar) { fillAll(*array, scalar); }, *initialValue);
    }
    return array;
}

std::shared_ptr<MLMultiArray> multiArrayFrom(const std::vector<std::int64_t>& values, std::int64_t dims) {
    if (dims < 1) throw MultiArrayOperationError("An integer array needs at least one dimension");
    // dims - 1 leading ones, then the count: values {7, 8, 9} with dims 3 give shape [1, 1, 3].
    std::vector<std::int64_t> shape(static_cast<std::size_t>(dims - 1), 1);
    shape.push_back(static_cast<std::int64_t>(values.size()));
    auto array = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::int32);
    // Stored at consecutive positions from the data start; each value is narrowed to 32 bits by
    // the cast.
    for (std::size_t i = 0; i < values.size(); ++i) array->data<std::int32_t>()[i] = static_cast<std::int32_t>(values[i]);
    return array;
}

std::int64_t linearOffset(const MLMultiArray& array, const std::vector<std::int64_t>& index,
                          const std::optional<std::vector<std::int64_t>>& strides) {
    const auto& used = strides ? *strides : array.strides();
    std::int64_t offset = 0;
    // Extra entries of either vector are ignored and no bounds are checked: index [0, 1, 2] with
    // strides [12, 4, 1] gives 6.
    for (std::size_t k = 0; k < std::min(index.size(), used.size()); ++k) offset += index[k] * used[k];
    return offset;
}

std::int64_t linearOffset(const MLMultiArray& array, const std::vector<double>& index,
                          const std::optional<std::vector<std::int64_t>>& strides) {
    std::vector<std::int64_t> integers;
    for (double entry : index) integers.push_back(static_cast<std::int64_t>(entry));
    return linearOffset(array, integers, strides);
}

void fill(MLMultiArray& array, const std::vector<std::vector<std::int64_t>>& indexes, const MultiArrayScalar& with) {
    if (!fitsType(array.dataType(), with)) {
        throw MultiArrayOperationError("A value of another type cannot be written into a " +
                                       platform::ml::description(array.dataType()) + " array");
    }
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    for (const auto& index : indexes) {
        // An index of the wrong rank, or with any entry outside its dimension, is skipped silently
        // rather than failing the whole fill.
        if (index.size() != shape.size()) continue;
        bool inside = true;
        for (std::size_t k = 0; k < index.size(); ++k) inside = inside && index[k] >= 0 && index[k] < shape[k];
        if (!inside) continue;
        store(array, linearOffset(array, index, strides), with);
    }
}

void fill(MLMultiArray& array, const std::vector<std::vector<double>>& indexes, const MultiArrayScalar& with) {
    std::vector<std::vector<std::int64_t>> integers;
    for (const auto& index : indexes) {
        std::vector<std::int64_t> converted;
        // Entries are truncated toward zero before the bounds check, so 1.9 becomes 1 and a
        // position of -0.5 becomes 0 and is written.
        for (double entry : index) converted.push_back(static_cast<std::int64_t>(entry));
        integers.push_back(std::move(converted));
    }
    fill(array, integers, with);
}

void fillLastDimension(MLMultiArray& array, std::int64_t from, std::int64_t to, Float16 with) {
    const auto& shape = array.shape();
    if (shape.size() != 3 || shape[0] != 1 || shape[1] != 1 || array.dataType() != MLMultiArrayDataType::float16) {
        throw MultiArrayOperationError("fillLastDimension needs a 1 x 1 x n Float16 array, not " +
                                       platform::ml::shapeDescription(shape) + " " +
                                       platform::ml::description(array.dataType()));
    }
    // The last dimension's own stride is used, so a padded row is still addressed correctly.
    const std::int64_t stride = array.strides()[2];
    // The range is clamped to [0, n): from -2 to 10 with n = 5 writes positions 0 to 4, and from
    // >= to writes nothing.
    for (std::int64_t i = std::max<std::int64_t>(from, 0); i < std::min(to, shape[2]); ++i) {
        array.data<Float16>()[i * stride] = with;
    }
}

std::vector<std::int64_t> toIntArray(const MLTensor& tensor) {
    // Only int32 tensors are read as integers; float tensors are refused here.
    if (tensor.scalarType() != platform::ml::MLTensorScalarType::int32) {
        throw MultiArrayOperationError("Unsupported scalar type: " + scalarTypeName(tensor.scalarType()));
    }
    return tensor.toIntArray();
}

std::vector<float> toFloatArray(const MLTensor& tensor) {
    // Boolean tensors are refused; the other types go to the tensor's own conversion.
    if (tensor.scalarType() == platform::ml::MLTensorScalarType::boolean) {
        throw MultiArrayOperationError("Unsupported scalar type: " + scalarTypeName(tensor.scalarType()));
    }
    return tensor.toFloatArray();
}

std::shared_ptr<MLMultiArray> toMLMultiArray(const MLTensor& tensor) {
    if (tensor.scalarType() == platform::ml::MLTensorScalarType::boolean) {
        throw MultiArrayOperationError("Unsupported scalar type: " + scalarTypeName(tensor.scalarType()));
    }
    return tensor.toMLMultiArray();
}

}  // namespace dadodizuroz
