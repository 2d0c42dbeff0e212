/*
 * Implements a value tensor that stores every scalar as a double in row-major order, together with
 * its shape and a scalar type, and rounds each result back to that type through roundTo.
 * Constructors either widen typed vectors or copy a multi-array into dense doubles. Operations
 * work on the flat vector, using AxisSplit index arithmetic (outer, axis, inner) or an odometer
 * counter over the shape. Elementwise operations align shapes from the last dimension and give
 * size-1 dimensions a zero stride. Every operation is const and returns a new tensor, and the to*
 * methods convert the values out.
 */
#include "Platform/ML/MLTensor.hpp"

#include "Platform/ML/Failures.hpp"
#include "Platform/ML/MLModelError.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>

namespace platform::ml {

namespace {

// Product of shape[from, to), with `to` clipped to the shape's size. An empty range gives 1, so a
// rank-0 shape counts one element and split's outer or inner is 1 at the edges.
std::int64_t product(const std::vector<std::int64_t>& shape, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    // Over a span rather than by index: g++ 12 at -O3 cannot bound an indexed loop to the vector's size and warns
    // (-Waggressive-loop-optimizations).
    const std::size_t end = std::min(to, shape.size());
    if (from >= end) return 1;
    return std::accumulate(shape.begin() + static_cast<std::ptrdiff_t>(from),
                           shape.begin() + static_cast<std::ptrdiff_t>(end), std::int64_t{1}, std::multiplies<>());
}

// Rounds a double to what the scalar type can hold. Float32 and float16 round through float and
// the half type. Int32 truncates toward zero and then saturates, so -2.7 becomes -2 and 3e9
// becomes 2147483647. Boolean maps any nonzero value to 1.
double roundTo(double value, MLTensorScalarType type) {
    switch (type) {
    case MLTensorScalarType::float32: return static_cast<float>(value);
    case MLTensorScalarType::float16: return Float16(static_cast<float>(value)).floatValue();
    case MLTensorScalarType::int32:
        // NaN becomes 0 here because std::clamp would pass a NaN through unchanged.
        if (std::isnan(value)) return 0;
        return std::clamp(std::trunc(value), static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                          static_cast<double>(std::numeric_limits<std::int32_t>::max()));
    case MLTensorScalarType::boolean: return value != 0 ? 1 : 0;
    }
    return value;
}

// Takes the vector by value so callers can move a freshly built result in and get it back rounded
// without a copy.
std::vector<double> rounded(std::vector<double> values, MLTensorScalarType type) {
    for (double& v : values) v = roundTo(v, type);
    return values;
}

// Widens each scalar to double for storage; Float16 is read through its floatValue.
template <typename T> std::vector<double> widen(const std::vector<T>& scalars) {
    std::vector<double> values;
    values.reserve(scalars.size());
    for (const T& s : scalars) {
        if constexpr (std::is_same_v<T, Float16>) {
            values.push_back(s.floatValue());
        } else {
            values.push_back(static_cast<double>(s));
        }
    }
    return values;
}

// Splits a shape at an axis into (elements before, size of the axis, elements after).
struct AxisSplit {
    std::int64_t outer, size, inner;
};

// For shape [2, 3, 4] at axis 1 the split is {2, 3, 4}. Element (o, i, j) then sits at flat index
// (o * size + i) * inner + j, the formula every axis loop below uses.
AxisSplit split(const std::vector<std::int64_t>& shape, std::size_t axis) {
    return {product(shape, 0, axis), shape[axis], product(shape, axis + 1)};
}

// Every dimension must be non-negative and the shape's product must equal the number of scalars:
// shape [2, 3] needs exactly 6, and a rank-0 shape needs 1.
void checkCount(const std::vector<std::int64_t>& shape, std::size_t count) {
    for (auto d : shape) {
        if (d < 0) invalidArgument("A tensor dimension cannot be negative: " + shapeDescription(shape));
    }
    if (product(shape) != static_cast<std::int64_t>(count)) {
        invalidArgument(std::to_string(count) + " scalars do not fill a tensor of shape " + shapeDescription(shape));
    }
}

}  // namespace

// Stores its arguments as given, without checking the count or rounding; callers in this file pass
// values already sized to the shape and within the scalar type.
MLTensor::MLTensor(std::vector<std::int64_t> shape, std::vector<double> values, MLTensorScalarType scalarType)
    : shape_(std::move(shape)), values_(std::move(values)), scalarType_(scalarType) {}

MLTensor::MLTensor(std::vector<std::int64_t> shape, const std::vector<float>& scalars)
    : MLTensor(std::move(shape), widen(scalars), MLTensorScalarType::float32) {
    // The check reads shape_ because the parameter was moved away during delegation. Widening
    // float, Float16 or int32 to double is exact, so no rounding is needed.
    checkCount(shape_, values_.size());
}

MLTensor::MLTensor(std::vector<std::int64_t> shape, const std::vector<Float16>& scalars)
    : MLTensor(std::move(shape), widen(scalars), MLTensorScalarType::float16) {
    checkCount(shape_, values_.size());
}

MLTensor::MLTensor(std::vector<std::int64_t> shape, const std::vector<std::int32_t>& scalars)
    : MLTensor(std::move(shape), widen(scalars), MLTensorScalarType::int32) {
    checkCount(shape_, values_.size());
}

// A rank-0 tensor holding one value, rounded first: 2.9 as int32 stores 2.
MLTensor::MLTensor(double scalar, MLTensorScalarType scalarType) : MLTensor({}, {roundTo(scalar, scalarType)}, scalarType) {}

// Copying into a dense float64 array lets MLMultiArray::copy handle any strides and element type
// in one pass. The values are then rounded to the chosen tensor type.
MLTensor::MLTensor(const MLMultiArray& multiArray) : shape_(multiArray.shape()) {
    MLMultiArray dense(shape_, MLMultiArrayDataType::float64);
    MLMultiArray::copy(multiArray, dense);
    values_.assign(dense.data<double>(), dense.data<double>() + dense.count());
    switch (multiArray.dataType()) {
    case MLMultiArrayDataType::float16: scalarType_ = MLTensorScalarType::float16; break;
    // Float64 has no tensor counterpart, so it becomes float32 and the rounding below narrows the
    // values to float precision.
    case MLMultiArrayDataType::float32:
    case MLMultiArrayDataType::float64: scalarType_ = MLTensorScalarType::float32; break;
    // Int8 widens to int32, which holds every int8 value unchanged.
    case MLMultiArrayDataType::int32:
    case MLMultiArrayDataType::int8: scalarType_ = MLTensorScalarType::int32; break;
    }
    values_ = rounded(std::move(values_), scalarType_);
}

// The count passed is the shape's own product, so checkCount can fail here only on a negative
// dimension. The fill value is rounded once: 0.5 as int32 fills with 0.
MLTensor MLTensor::repeating(double value, std::vector<std::int64_t> shape, MLTensorScalarType scalarType) {
    checkCount(shape, static_cast<std::size_t>(product(shape)));
    std::vector<double> values(static_cast<std::size_t>(product(shape)), roundTo(value, scalarType));
    return MLTensor(std::move(shape), std::move(values), scalarType);
}

// Resolves a negative axis by counting from the end, so -1 on rank 3 gives 2. A rank-0 tensor
// rejects every axis.
std::size_t MLTensor::axis(std::int64_t alongAxis) const {
    auto rank = static_cast<std::int64_t>(shape_.size());
    std::int64_t resolved = alongAxis < 0 ? alongAxis + rank : alongAxis;
    if (resolved < 0 || resolved >= rank) {
        invalidArgument("Axis " + std::to_string(alongAxis) + " is outside a tensor of rank " + std::to_string(rank));
    }
    return static_cast<std::size_t>(resolved);
}

// Casting to int32 truncates and saturates, and casting to boolean turns any nonzero value into 1.
MLTensor MLTensor::cast(MLTensorScalarType to) const { return MLTensor(shape_, rounded(values_, to), to); }

// Both operands must share a scalar type. Shapes align from their last dimension, and a missing
// leading dimension counts as 1. A size-1 dimension gets stride 0, so its single element repeats.
// Each result is rounded to resultType.
template <typename Op> MLTensor MLTensor::elementwise(const MLTensor& other, MLTensorScalarType resultType, Op op) const {
    if (scalarType_ != other.scalarType_) invalidArgument("Elementwise operands must have the same scalar type");
    std::size_t rank = std::max(shape_.size(), other.shape_.size());
    std::vector<std::int64_t> shape(rank), stridesA(rank, 0), stridesB(rank, 0);
    auto stridesOf = [](const std::vector<std::int64_t>& s) { return MLMultiArray::denseStrides(s); };
    auto denseA = stridesOf(shape_);
    auto denseB = stridesOf(other.shape_);
    // Example: [2, 3] with [3] gives shape [2, 3], strides A [3, 1] and strides B [0, 1], so both
    // rows of A reuse all of B.
    for (std::size_t k = 0; k < rank; ++k) {
        std::size_t fromEnd = rank - 1 - k;
        std::int64_t a = fromEnd < shape_.size() ? shape_[shape_.size() - 1 - fromEnd] : 1;
        std::int64_t b = fromEnd < other.shape_.size() ? other.shape_[other.shape_.size() - 1 - fromEnd] : 1;
        if (a != b && a != 1 && b != 1) {
            invalidArgument("Shapes " + shapeDescription(shape_) + " and " + shapeDescription(other.shape_) + " do not broadcast");
        }
        shape[k] = a == 1 ? b : a;
        if (a != 1) stridesA[k] = denseA[shape_.size() - 1 - fromEnd];
        if (b != 1) stridesB[k] = denseB[other.shape_.size() - 1 - fromEnd];
    }
    // A zero-size dimension makes this vector empty, so the loop never runs.
    std::vector<double> values(static_cast<std::size_t>(product(shape)));
    std::vector<std::int64_t> counter(rank, 0);
    std::int64_t offsetA = 0, offsetB = 0;
    // Walks the result in row-major order with an odometer over `counter`, keeping offsetA and
    // offsetB as running flat indices rather than recomputing them for each element.
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = roundTo(op(values_[static_cast<std::size_t>(offsetA)], other.values_[static_cast<std::size_t>(offsetB)]), resultType);
        for (std::size_t d = rank; d-- > 0;) {
            if (++counter[d] < shape[d]) {
                offsetA += stridesA[d];
                offsetB += stridesB[d];
                break;
            }
            // This digit wrapped to 0, so undo the shape[d] - 1 steps taken along it and carry
            // into the dimension to its left.
            offsetA -= stridesA[d] * (shape[d] - 1);
            offsetB -= stridesB[d] * (shape[d] - 1);
            counter[d] = 0;
        }
    }
    return MLTensor(std::move(shape), std::move(values), resultType);
}

// Results keep the operands' type; int32 sums and products saturate through roundTo.
MLTensor MLTensor::operator+(const MLTensor& other) const { return elementwise(other, scalarType_, std::plus<double>()); }
MLTensor MLTensor::operator-(const MLTensor& other) const { return elementwise(other, scalarType_, std::minus<double>()); }
MLTensor MLTensor::operator*(const MLTensor& other) const { return elementwise(other, scalarType_, std::multiplies<double>()); }
MLTensor MLTensor::operator/(const MLTensor& other) const {
    // Int32 division truncates toward zero (-7 / 2 gives -3), and a zero divisor gives 0. Floating
    // types use plain double division.
    if (scalarType_ == MLTensorScalarType::int32) {
        return elementwise(other, scalarType_, [](double a, double b) { return b == 0 ? 0 : std::trunc(a / b); });
    }
    return elementwise(other, scalarType_, std::divides<double>());
}
// The number becomes a rank-0 tensor of this tensor's type, so the type check passes and it
// broadcasts over every element. Because it is rounded first, t + 2.5 on an int32 tensor adds 2.
MLTensor MLTensor::operator+(double value) const { return *this + MLTensor(value, scalarType_); }
MLTensor MLTensor::operator-(double value) const { return *this - MLTensor(value, scalarType_); }
MLTensor MLTensor::operator*(double value) const { return *this * MLTensor(value, scalarType_); }
MLTensor MLTensor::operator/(double value) const { return *this / MLTensor(value, scalarType_); }

// Comparisons yield a boolean tensor of 1s and 0s in the broadcast shape, but both operands must
// still share a scalar type.
MLTensor MLTensor::lessThan(const MLTensor& other) const {
    return elementwise(other, MLTensorScalarType::boolean, [](double a, double b) { return a < b ? 1.0 : 0.0; });
}
MLTensor MLTensor::lessThan(double value) const { return lessThan(MLTensor(value, scalarType_)); }
MLTensor MLTensor::greaterThan(const MLTensor& other) const {
    return elementwise(other, MLTensorScalarType::boolean, [](double a, double b) { return a > b ? 1.0 : 0.0; });
}
MLTensor MLTensor::greaterThan(double value) const { return greaterThan(MLTensor(value, scalarType_)); }

// Computed in double and then rounded to the tensor's type. As int32, log of 0 gives -infinity,
// which saturates to the int32 minimum, and log of a negative value gives NaN, which becomes 0.
MLTensor MLTensor::log() const {
    std::vector<double> values(values_.size());
    std::transform(values_.begin(), values_.end(), values.begin(), [](double v) { return std::log(v); });
    return MLTensor(shape_, rounded(std::move(values), scalarType_), scalarType_);
}

MLTensor MLTensor::exp() const {
    std::vector<double> values(values_.size());
    std::transform(values_.begin(), values_.end(), values.begin(), [](double v) { return std::exp(v); });
    return MLTensor(shape_, rounded(std::move(values), scalarType_), scalarType_);
}

// Normalises each line along the axis on its own. Subtracting the line's maximum before exp keeps
// every exponent at or below 0 for finite inputs, so exp cannot overflow and the largest term is
// 1.
MLTensor MLTensor::softmax(std::int64_t alongAxis) const {
    AxisSplit s = split(shape_, axis(alongAxis));
    std::vector<double> values(values_.size());
    for (std::int64_t o = 0; o < s.outer; ++o) {
        for (std::int64_t j = 0; j < s.inner; ++j) {
            auto at = [&](std::int64_t i) { return static_cast<std::size_t>((o * s.size + i) * s.inner + j); };
            double maximum = -std::numeric_limits<double>::infinity();
            for (std::int64_t i = 0; i < s.size; ++i) maximum = std::max(maximum, values_[at(i)]);
            double total = 0;
            // Stores each exponential in the result and adds it to the total in the same pass. The
            // division below then makes the line sum to 1 before the final rounding.
            for (std::int64_t i = 0; i < s.size; ++i) total += values[at(i)] = std::exp(values_[at(i)] - maximum);
            for (std::int64_t i = 0; i < s.size; ++i) values[at(i)] /= total;
        }
    }
    return MLTensor(shape_, rounded(std::move(values), scalarType_), scalarType_);
}

namespace {

// keepRank leaves the axis at size 1, so [2, 3, 4] at axis 1 gives [2, 1, 4]; without it the axis
// is removed, giving [2, 4].
std::vector<std::int64_t> reducedShape(std::vector<std::int64_t> shape, std::size_t axis, bool keepRank) {
    if (keepRank) {
        shape[axis] = 1;
    } else {
        shape.erase(shape.begin() + static_cast<std::ptrdiff_t>(axis));
    }
    return shape;
}

// Scans each line along the axis for its largest or smallest value. The strict comparison keeps
// the first index on ties, so [3, 7, 7] gives 1 for argmax. Indices come back as an int32 tensor.
MLTensor reduceToIndex(const std::vector<std::int64_t>& shape, const std::vector<double>& values, std::size_t axis,
                       bool keepRank, bool largest) {
    AxisSplit s = split(shape, axis);
    // An empty axis has no index to return, so it is rejected rather than reporting 0.
    if (s.size == 0) invalidArgument("Cannot take an index along an empty axis");
    std::vector<std::int32_t> indices(static_cast<std::size_t>(s.outer * s.inner));
    for (std::int64_t o = 0; o < s.outer; ++o) {
        for (std::int64_t j = 0; j < s.inner; ++j) {
            std::int64_t best = 0;
            double bestValue = values[static_cast<std::size_t>(o * s.size * s.inner + j)];
            for (std::int64_t i = 1; i < s.size; ++i) {
                double v = values[static_cast<std::size_t>((o * s.size + i) * s.inner + j)];
                if (largest ? v > bestValue : v < bestValue) {
                    best = i;
                    bestValue = v;
                }
            }
            indices[static_cast<std::size_t>(o * s.inner + j)] = static_cast<std::int32_t>(best);
        }
    }
    return MLTensor(reducedShape(shape, axis, keepRank), indices);
}

}  // namespace

MLTensor MLTensor::argmax(std::int64_t alongAxis, bool keepRank) const {
    return reduceToIndex(shape_, values_, axis(alongAxis), keepRank, true);
}

MLTensor MLTensor::argmin(std::int64_t alongAxis, bool keepRank) const {
    return reduceToIndex(shape_, values_, axis(alongAxis), keepRank, false);
}


// An empty axis list sums over every axis, and listing an axis twice is harmless. Each input
// element is added to the output slot found by zeroing its reduced coordinates and applying the
// dense strides of the kept shape.
MLTensor MLTensor::sum(const std::vector<std::int64_t>& alongAxes, bool keepRank) const {
    std::vector<bool> reduced(shape_.size(), alongAxes.empty());
    for (auto a : alongAxes) reduced[axis(a)] = true;
    std::vector<std::int64_t> kept(shape_);
    for (std::size_t k = 0; k < shape_.size(); ++k) {
        if (reduced[k]) kept[k] = 1;
    }
    // Example: shape [2, 3] summed along [1] gives kept [2, 1] with strides [1, 1], so element (r,
    // c) lands in slot r. The result shape is [2], or [2, 1] with keepRank.
    auto keptStrides = MLMultiArray::denseStrides(kept);
    std::vector<double> totals(static_cast<std::size_t>(product(kept)), 0.0);
    std::vector<std::int64_t> counter(shape_.size(), 0);
    for (std::size_t i = 0; i < values_.size(); ++i) {
        std::int64_t target = 0;
        for (std::size_t k = 0; k < shape_.size(); ++k) {
            if (!reduced[k]) target += counter[k] * keptStrides[k];
        }
        totals[static_cast<std::size_t>(target)] += values_[i];
        // Advances the coordinate odometer in step with i, the flat row-major index into values_.
        for (std::size_t d = shape_.size(); d-- > 0;) {
            if (++counter[d] < shape_[d]) break;
            counter[d] = 0;
        }
    }
    std::vector<std::int64_t> shape;
    for (std::size_t k = 0; k < shape_.size(); ++k) {
        if (!reduced[k] || keepRank) shape.push_back(kept[k]);
    }
    return MLTensor(std::move(shape), rounded(std::move(totals), scalarType_), scalarType_);
}

// Each line along the axis keeps its own running total starting at 0, and position i holds the sum
// of inputs 0 through i: [1, 2, 3] gives [1, 3, 6]. Int32 totals saturate at every step, and the
// stored values need no final rounding.
MLTensor MLTensor::cumulativeSum(std::int64_t alongAxis) const {
    AxisSplit s = split(shape_, axis(alongAxis));
    std::vector<double> values(values_.size());
    for (std::int64_t o = 0; o < s.outer; ++o) {
        for (std::int64_t j = 0; j < s.inner; ++j) {
            double running = 0;
            for (std::int64_t i = 0; i < s.size; ++i) {
                auto at = static_cast<std::size_t>((o * s.size + i) * s.inner + j);
                running = roundTo(running + values_[at], scalarType_);  // accumulates in the tensor's precision
                values[at] = running;
            }
        }
    }
    return MLTensor(shape_, std::move(values), scalarType_);
}

// Works along the last axis only. Each row of n values is ordered largest first by a stable sort,
// so equal values keep the lower index first, and the first k are kept with their positions. Shape
// [2, 5] with k 3 gives values and int32 indices of shape [2, 3].
MLTensor::TopK MLTensor::topK(std::int64_t k) const {
    if (shape_.empty()) invalidArgument("topK needs a tensor of rank 1 or more");
    std::int64_t n = shape_.back();
    if (k < 0 || k > n) invalidArgument("topK of " + std::to_string(k) + " over " + std::to_string(n) + " elements");
    // When n is 0, only k of 0 passes the check; the row count is then set to 0 rather than
    // divided by zero.
    std::int64_t rows = n == 0 ? 0 : static_cast<std::int64_t>(values_.size()) / n;
    std::vector<double> values;
    std::vector<std::int32_t> indices;
    std::vector<std::int64_t> order(static_cast<std::size_t>(n));
    for (std::int64_t r = 0; r < rows; ++r) {
        const double* row = values_.data() + r * n;
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) { return row[a] > row[b]; });
        for (std::int64_t i = 0; i < k; ++i) {
            values.push_back(row[order[static_cast<std::size_t>(i)]]);
            indices.push_back(static_cast<std::int32_t>(order[static_cast<std::size_t>(i)]));
        }
    }
    std::vector<std::int64_t> shape = shape_;
    shape.back() = k;
    return TopK{MLTensor(shape, std::move(values), scalarType_), MLTensor(shape, indices)};
}

// Sorts each line along the axis with a stable sort and writes, at position i of the line, the
// original index of the i-th smallest (or largest) value. [30, 10, 20] ascending gives [1, 2, 0],
// and ties keep their original order.
MLTensor MLTensor::argsort(std::int64_t alongAxis, bool descendingOrder) const {
    AxisSplit s = split(shape_, axis(alongAxis));
    std::vector<std::int32_t> result(values_.size());
    std::vector<std::int64_t> order(static_cast<std::size_t>(s.size));
    for (std::int64_t o = 0; o < s.outer; ++o) {
        for (std::int64_t j = 0; j < s.inner; ++j) {
            auto at = [&](std::int64_t i) { return static_cast<std::size_t>((o * s.size + i) * s.inner + j); };
            std::iota(order.begin(), order.end(), 0);
            std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
                return descendingOrder ? values_[at(a)] > values_[at(b)] : values_[at(a)] < values_[at(b)];
            });
            for (std::int64_t i = 0; i < s.size; ++i) result[at(i)] = static_cast<std::int32_t>(order[static_cast<std::size_t>(i)]);
        }
    }
    return MLTensor(shape_, result);
}

// Picks slices along the axis at int32 indices. The result shape is the dimensions before the
// axis, then the index tensor's whole shape, then the dimensions after. So [4, 5] gathered along
// axis 0 at indices of shape [2] gives [2, 5], and indices of shape [2, 3] give [2, 3, 5].
MLTensor MLTensor::gathering(const MLTensor& atIndices, std::int64_t alongAxis) const {
    if (atIndices.scalarType_ != MLTensorScalarType::int32) invalidArgument("gathering needs Int32 indices");
    std::size_t a = axis(alongAxis);
    AxisSplit s = split(shape_, a);
    std::vector<std::int64_t> shape(shape_.begin(), shape_.begin() + static_cast<std::ptrdiff_t>(a));
    shape.insert(shape.end(), atIndices.shape_.begin(), atIndices.shape_.end());
    shape.insert(shape.end(), shape_.begin() + static_cast<std::ptrdiff_t>(a) + 1, shape_.end());
    std::vector<double> values;
    values.reserve(static_cast<std::size_t>(s.outer) * atIndices.values_.size() * static_cast<std::size_t>(s.inner));
    for (std::int64_t o = 0; o < s.outer; ++o) {
        for (double index : atIndices.values_) {
            // Int32 tensors hold whole numbers, so this cast is exact. Each index is checked
            // against the axis size, and negative indices are rejected rather than counted from
            // the end.
            auto i = static_cast<std::int64_t>(index);
            if (i < 0 || i >= s.size) {
                invalidArgument("Index " + std::to_string(i) + " is outside an axis of " + std::to_string(s.size));
            }
            for (std::int64_t j = 0; j < s.inner; ++j) values.push_back(values_[static_cast<std::size_t>((o * s.size + i) * s.inner + j)]);
        }
    }
    return MLTensor(std::move(shape), std::move(values), scalarType_);
}

std::vector<float> MLTensor::toFloatArray() const {
    std::vector<float> result(values_.size());
    std::transform(values_.begin(), values_.end(), result.begin(), [](double v) { return static_cast<float>(v); });
    return result;
}

// Goes through the int32 rounding, so values truncate toward zero, NaN gives 0, and results stay
// within int32 range even though the element type is 64-bit.
std::vector<std::int64_t> MLTensor::toIntArray() const {
    std::vector<std::int64_t> result(values_.size());
    std::transform(values_.begin(), values_.end(), result.begin(), [](double v) { return static_cast<std::int64_t>(roundTo(v, MLTensorScalarType::int32)); });
    return result;
}

// The multi-array types have no boolean, so boolean tensors come out as int32 arrays of 0 and 1.
std::shared_ptr<MLMultiArray> MLTensor::toMLMultiArray() const {
    MLMultiArrayDataType type = scalarType_ == MLTensorScalarType::float32   ? MLMultiArrayDataType::float32
                                : scalarType_ == MLTensorScalarType::float16 ? MLMultiArrayDataType::float16
                                                                             : MLMultiArrayDataType::int32;
    // A temporary float64 view over values_ with no deallocator, so the tensor keeps ownership of
    // its memory. copy reads the view and writes converted elements into the new dense array, and
    // the view is gone before the function returns.
    MLMultiArray source(const_cast<double*>(values_.data()), shape_, MLMultiArrayDataType::float64,
                        MLMultiArray::denseStrides(shape_));
    auto array = std::make_shared<MLMultiArray>(shape_, type);
    MLMultiArray::copy(source, *array);
    return array;
}

}  // namespace platform::ml
