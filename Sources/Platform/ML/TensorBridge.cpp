/*
 * Converts between MLMultiArray values and runtime tensors, sharing memory when the element type
 * already matches and converting element by element otherwise. multiArrayType and runtimeType map
 * between the two type sets. Graph types without an array type are carried as int32, and
 * checkFitsInt32 rejects any Int64 value that would not survive that narrowing. Shared buffers
 * stay alive through the keep-alive handles, so a tensor can hold an array and an array can hold a
 * tensor. overlaps lets callers detect a result that aliases an input.
 */
#include "Platform/ML/TensorBridge.hpp"

#include "Platform/ML/MLModelError.hpp"
#include "Platform/ML/Runtime/ElementConversion.hpp"

#include <cstring>
#include <limits>

namespace platform::ml::bridge {

using runtime::ElementType;
using runtime::Tensor;

namespace {

// Exactly the types that multiArrayType maps to an array type of their own, so view can expose the
// memory unchanged.
bool representable(ElementType type) {
    return type == ElementType::Float32 || type == ElementType::Float16 || type == ElementType::Float64 ||
           type == ElementType::Int32 || type == ElementType::Int8;
}

void checkFitsInt32(const Tensor& tensor, const std::string& featureName) {
    // Only Int64 can exceed int32, so every other type passes without a scan.
    if (tensor.type() != ElementType::Int64) return;
    const std::int64_t* values = tensor.data<std::int64_t>();
    for (std::int64_t i = 0, n = tensor.elementCount(); i < n; ++i) {
        if (values[i] < std::numeric_limits<std::int32_t>::min() || values[i] > std::numeric_limits<std::int32_t>::max()) {
            throw MLModelError(MLModelError::Kind::predictionFailed,
                               "Output '" + featureName + "' holds " + std::to_string(values[i]) +
                                   ", which does not fit an Int32 multi-array");
        }
    }
}

// A view of the tensor's memory as an array of its own type (the type must be representable).
std::shared_ptr<MLMultiArray> view(const Tensor& tensor) {
    // A copy of the tensor shares its storage; the array owns this copy, so the memory outlives
    // the caller's tensor.
    auto keep = std::make_shared<Tensor>(tensor);
    void* data = keep->rawData();
    return MLMultiArray::wrapping(data, tensor.shape(), multiArrayType(tensor.type()),
                                  MLMultiArray::denseStrides(tensor.shape()), std::move(keep));
}

}  // namespace

MLMultiArrayDataType multiArrayType(ElementType type) {
    switch (type) {
    case ElementType::Float32: return MLMultiArrayDataType::float32;
    case ElementType::Float16: return MLMultiArrayDataType::float16;
    case ElementType::Float64: return MLMultiArrayDataType::float64;
    case ElementType::Int8: return MLMultiArrayDataType::int8;
    // Int64, Int16, UInt8 and Bool all land here, which is why Int64 values are range-checked
    // before conversion.
    default: return MLMultiArrayDataType::int32;
    }
}

ElementType runtimeType(MLMultiArrayDataType type) {
    switch (type) {
    case MLMultiArrayDataType::float16: return ElementType::Float16;
    case MLMultiArrayDataType::float32: return ElementType::Float32;
    case MLMultiArrayDataType::float64: return ElementType::Float64;
    case MLMultiArrayDataType::int32: return ElementType::Int32;
    case MLMultiArrayDataType::int8: return ElementType::Int8;
    }
    // Reached only for an enum value outside the listed cases.
    return ElementType::Float32;
}

bool isFloatingPoint(ElementType type) {
    return type == ElementType::Float32 || type == ElementType::Float16 || type == ElementType::Float64;
}

Tensor tensorFromArray(const std::shared_ptr<MLMultiArray>& array, ElementType type) {
    const MLMultiArray* source = array.get();
    std::shared_ptr<MLMultiArray> dense;
    // Converting and wrapping both need dense memory, so a strided array is first copied into a
    // contiguous one of the same type and shape.
    if (!source->isContiguous()) {
        dense = std::make_shared<MLMultiArray>(source->shape(), source->dataType());
        MLMultiArray::copy(*source, *dense);
        source = dense.get();
    }
    ElementType sourceType = runtimeType(source->dataType());
    if (sourceType == type) {
        // The keep-alive is the dense copy when one was made, otherwise the caller's array, so the
        // tensor never points at freed memory.
        return Tensor::wrap(type, source->shape(), source->dataPointer(), dense ? dense : array);
    }
    Tensor tensor = Tensor::uninitialized(type, source->shape());
    // The element count is taken from the dense source, which has the same shape as the new
    // tensor.
    runtime::convertElements(source->dataPointer(), sourceType, tensor.rawData(), type, source->count());
    return tensor;
}

std::shared_ptr<MLMultiArray> arrayFromTensor(const Tensor& tensor, MLMultiArrayDataType type, const std::string& featureName) {
    ElementType target = runtimeType(type);
    if (tensor.type() == target) return view(tensor);
    // Runs only when the types differ, because a matching type returns a view above; an Int64
    // tensor is checked even when the target is a floating type.
    checkFitsInt32(tensor, featureName);
    auto array = std::make_shared<MLMultiArray>(tensor.shape(), type);
    runtime::convertElements(tensor.rawData(), tensor.type(), array->dataPointer(), target, tensor.elementCount());
    return array;
}

void copyTensor(const Tensor& tensor, const MLMultiArray& destination, const std::string& featureName) {
    ElementType target = runtimeType(destination.dataType());
    if (destination.isContiguous()) {
        // Any Int64 tensor written into an array of a different type is range-checked, before any
        // byte is written.
        if (tensor.type() != target) checkFitsInt32(tensor, featureName);
        if (tensor.type() == target) {
            // memmove rather than memcpy because the tensor may be a view into part of the
            // destination; when both start at the same address, the data is already in place.
            if (tensor.rawData() != destination.dataPointer()) std::memmove(destination.dataPointer(), tensor.rawData(), tensor.byteCount());
        } else {
            runtime::convertElements(tensor.rawData(), tensor.type(), destination.dataPointer(), target, tensor.elementCount());
        }
        return;
    }
    // For a strided destination, MLMultiArray::copy handles the layout. Types without an array
    // type of their own are first converted into an int32 array, which also range-checks Int64.
    if (representable(tensor.type())) {
        MLMultiArray::copy(*view(tensor), destination);
    } else {
        MLMultiArray::copy(*arrayFromTensor(tensor, MLMultiArrayDataType::int32, featureName), destination);
    }
}

bool overlaps(const Tensor& a, const Tensor& b) {
    if (a.empty() || b.empty() || a.byteCount() == 0 || b.byteCount() == 0) return false;
    auto startA = reinterpret_cast<std::uintptr_t>(a.rawData());
    auto startB = reinterpret_cast<std::uintptr_t>(b.rawData());
    // A half-open interval test. For example, a 400-byte tensor at 1000 and one at 1200 overlap
    // because 1000 < 1200 + its size and 1200 < 1400; null or zero-byte tensors never overlap
    // anything.
    return startA < startB + b.byteCount() && startB < startA + a.byteCount();
}

}  // namespace platform::ml::bridge
