#pragma once

#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/ML/MLShapedArray.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::ml {

enum class MLTensorScalarType { float32, float16, int32, boolean };

// An immutable n-dimensional tensor with eager operations on the CPU. Each result is rounded to its scalar
// type (Float16 results to half precision). Axes may be negative (counted from the end). Elementwise
// operations broadcast as the usual rules say (sizes equal or 1, aligned at the last dimension); a plain
// number operand takes the tensor's scalar type. Misuse (bad axis, shapes that do not broadcast, mixed
// scalar types) throws MLModelError (invalidArgument).
class MLTensor {
public:
    MLTensor() = default;
    MLTensor(std::vector<std::int64_t> shape, const std::vector<float>& scalars);
    MLTensor(std::vector<std::int64_t> shape, const std::vector<Float16>& scalars);
    MLTensor(std::vector<std::int64_t> shape, const std::vector<std::int32_t>& scalars);
    // A rank-0 tensor holding one number.
    explicit MLTensor(double scalar, MLTensorScalarType scalarType = MLTensorScalarType::float32);
    // Every element of the array (any layout); Float64 and Int8 arrays become float32 and int32 tensors.
    explicit MLTensor(const MLMultiArray& multiArray);
    template <typename Scalar> explicit MLTensor(const MLShapedArray<Scalar>& shapedArray) : MLTensor(*shapedArray.multiArray()) {}

    static MLTensor repeating(double value, std::vector<std::int64_t> shape, MLTensorScalarType scalarType = MLTensorScalarType::float32);

    MLTensorScalarType scalarType() const { return scalarType_; }
    const std::vector<std::int64_t>& shape() const { return shape_; }
    std::size_t rank() const { return shape_.size(); }
    std::int64_t scalarCount() const { return static_cast<std::int64_t>(values_.size()); }

    MLTensor cast(MLTensorScalarType to) const;

    MLTensor operator+(const MLTensor& other) const;
    MLTensor operator-(const MLTensor& other) const;
    MLTensor operator*(const MLTensor& other) const;
    MLTensor operator/(const MLTensor& other) const;
    MLTensor operator+(double value) const;
    MLTensor operator-(double value) const;
    MLTensor operator*(double value) const;
    MLTensor operator/(double value) const;
    // Elementwise comparisons: boolean masks (cast them to numbers to compute with them).
    MLTensor lessThan(const MLTensor& other) const;
    MLTensor lessThan(double value) const;
    MLTensor greaterThan(const MLTensor& other) const;
    MLTensor greaterThan(double value) const;

    MLTensor log() const;
    MLTensor exp() const;

    MLTensor softmax(std::int64_t alongAxis = -1) const;
    // Index of the largest (smallest) element along the axis; the first one among equals. Int32 result.
    MLTensor argmax(std::int64_t alongAxis = -1, bool keepRank = false) const;
    MLTensor argmin(std::int64_t alongAxis = -1, bool keepRank = false) const;
    // The sum over the given axes (all axes when none are given).
    MLTensor sum(const std::vector<std::int64_t>& alongAxes = {}, bool keepRank = false) const;
    MLTensor cumulativeSum(std::int64_t alongAxis = -1) const;

    // The k largest elements along the last axis, largest first (the lower index first among equals),
    // with their indices (Int32).
    struct TopK;
    TopK topK(std::int64_t k) const;

    // Indices that sort the elements along the axis (stable), ascending unless descendingOrder. Int32.
    MLTensor argsort(std::int64_t alongAxis = -1, bool descendingOrder = false) const;

    // The slices at the given (integer) indices along the axis: the result's shape is the shape before the
    // axis, then the indices' shape, then the shape after the axis. Throws for an index out of range.
    MLTensor gathering(const MLTensor& atIndices, std::int64_t alongAxis = -1) const;

    // Materialised scalars in row-major order.
    std::vector<float> toFloatArray() const;
    std::vector<std::int64_t> toIntArray() const;  // float scalars truncate toward zero
    // A new dense multi-array of the tensor's type (booleans as Int32 0/1).
    std::shared_ptr<MLMultiArray> toMLMultiArray() const;
    template <typename Scalar> MLShapedArray<Scalar> shapedArray() const { return MLShapedArray<Scalar>(*toMLMultiArray()); }

private:
    MLTensor(std::vector<std::int64_t> shape, std::vector<double> values, MLTensorScalarType scalarType);
    std::size_t axis(std::int64_t alongAxis) const;
    template <typename Op> MLTensor elementwise(const MLTensor& other, MLTensorScalarType resultType, Op op) const;

    std::vector<std::int64_t> shape_;
    std::vector<double> values_;  // every scalar type fits a double exactly
    MLTensorScalarType scalarType_ = MLTensorScalarType::float32;
};

struct MLTensor::TopK {
    MLTensor values;
    MLTensor indices;
};

}  // namespace platform::ml
