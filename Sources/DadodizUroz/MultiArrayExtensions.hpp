#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/ML/MLTensor.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace dadodizuroz {

using platform::ml::Float16;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLTensor;

// The half-float buffer a Float16 array would live in: nothing for an empty shape.
class MLMultiArrayCreationError : public platform::LocalizedError {
public:
    enum class Kind { pixelBufferFailed };
    MLMultiArrayCreationError()
        : LocalizedError("Failed to create IOSurface-backed pixel buffer for MLMultiArray") {}
    Kind kind() const { return Kind::pixelBufferFailed; }
    bool operator==(const MLMultiArrayCreationError&) const { return true; }
};

// A write or a copy that the array or tensor cannot take (wrong value type, unsupported shape or scalar type).
class MultiArrayOperationError : public platform::LocalizedError {
public:
    using LocalizedError::LocalizedError;
};

// The initial value of a new array: it is written only when its type is the one of the array's data type.
using MultiArrayScalar = std::variant<Float16, float, double, std::int32_t, std::int8_t>;

struct HalfFloatPixelBuffer {
    std::int64_t width = 0;   // the last dimension
    std::int64_t height = 0;  // the product of the others
};
std::optional<HalfFloatPixelBuffer> pixelBuffer(const std::vector<std::int64_t>& shape);

// A new dense array of the shape and type; every element takes the initial value when its type fits the
// data type (Float16 for float16, float for float32, double for float64, int32 for int32, int8 for int8),
// otherwise the array stays zero-filled. Throws MLMultiArrayCreationError for an empty float16 shape.
std::shared_ptr<MLMultiArray> makeMultiArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType,
                                             const std::optional<MultiArrayScalar>& initialValue);

// An int32 array of shape [1, ..., 1, n] with `dims` dimensions holding the integers.
std::shared_ptr<MLMultiArray> multiArrayFrom(const std::vector<std::int64_t>& values, std::int64_t dims);

// Sum of index[k] x strides[k] over the shorter of the two; the array's own strides when none are given.
std::int64_t linearOffset(const MLMultiArray& array, const std::vector<std::int64_t>& index,
                          const std::optional<std::vector<std::int64_t>>& strides = std::nullopt);
std::int64_t linearOffset(const MLMultiArray& array, const std::vector<double>& index,
                          const std::optional<std::vector<std::int64_t>>& strides = std::nullopt);

// Writes the value at every index that has one entry per dimension, each within its dimension; other indexes
// are skipped. A value whose type is not the array's element type is refused (MultiArrayOperationError).
void fill(MLMultiArray& array, const std::vector<std::vector<std::int64_t>>& indexes, const MultiArrayScalar& with);
void fill(MLMultiArray& array, const std::vector<std::vector<double>>& indexes, const MultiArrayScalar& with);

// Sets elements [from, to) of a 1 x 1 x n Float16 logits row; positions outside [0, n) are skipped. Any other
// shape or type throws MultiArrayOperationError.
void fillLastDimension(MLMultiArray& array, std::int64_t from, std::int64_t to, Float16 with);

// Tensor copies: int32 tensors as 64-bit integers; float32, float16 and int32 tensors as floats and as a new
// array of their own type. Other scalar types throw MultiArrayOperationError ("Unsupported scalar type: ...").
std::vector<std::int64_t> toIntArray(const MLTensor& tensor);
std::vector<float> toFloatArray(const MLTensor& tensor);
std::shared_ptr<MLMultiArray> toMLMultiArray(const MLTensor& tensor);

}  // namespace dadodizuroz
