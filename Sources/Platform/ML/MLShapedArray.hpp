#pragma once

#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace platform::ml {

// The multi-array type of each scalar a shaped array can hold.
template <typename Scalar> constexpr MLMultiArrayDataType multiArrayDataType() {
    if constexpr (std::is_same_v<Scalar, float>) return MLMultiArrayDataType::float32;
    else if constexpr (std::is_same_v<Scalar, Float16>) return MLMultiArrayDataType::float16;
    else if constexpr (std::is_same_v<Scalar, double>) return MLMultiArrayDataType::float64;
    else if constexpr (std::is_same_v<Scalar, std::int32_t>) return MLMultiArrayDataType::int32;
    else {
        static_assert(std::is_same_v<Scalar, std::int8_t>, "MLShapedArray holds float, Float16, double, int32_t or int8_t");
        return MLMultiArrayDataType::int8;
    }
}

// A value-typed n-dimensional array: a shape and its scalars in row-major order.
template <typename Scalar> class MLShapedArray {
public:
    MLShapedArray() = default;

    // Throws MLModelError (invalidArgument) when the number of scalars is not the product of the shape.
    MLShapedArray(std::vector<Scalar> scalars, std::vector<std::int64_t> shape)
        : scalars_(std::move(scalars)), shape_(std::move(shape)) {
        std::int64_t count = 1;
        for (auto d : shape_) count *= d;
        if (count != static_cast<std::int64_t>(scalars_.size())) {
            throw MLModelError(MLModelError::Kind::invalidArgument,
                               std::to_string(scalars_.size()) + " scalars do not fill the shape " + shapeDescription(shape_));
        }
    }

    // The multi-array's elements, converted to Scalar (any layout of the source).
    explicit MLShapedArray(const MLMultiArray& converting) : shape_(converting.shape()) {
        MLMultiArray dense(shape_, multiArrayDataType<Scalar>());
        MLMultiArray::copy(converting, dense);
        scalars_.resize(static_cast<std::size_t>(dense.count()));
        if (!scalars_.empty()) std::memcpy(scalars_.data(), dense.dataPointer(), scalars_.size() * sizeof(Scalar));
    }

    const std::vector<std::int64_t>& shape() const { return shape_; }
    const std::vector<Scalar>& scalars() const { return scalars_; }
    std::int64_t count() const { return static_cast<std::int64_t>(scalars_.size()); }

    // A new dense multi-array holding a copy of the scalars.
    std::shared_ptr<MLMultiArray> multiArray() const {
        auto array = std::make_shared<MLMultiArray>(shape_, multiArrayDataType<Scalar>());
        if (!scalars_.empty()) std::memcpy(array->dataPointer(), scalars_.data(), scalars_.size() * sizeof(Scalar));
        return array;
    }

private:
    std::vector<Scalar> scalars_;
    std::vector<std::int64_t> shape_;
};

}  // namespace platform::ml
