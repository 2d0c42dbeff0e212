#pragma once

// Moves values between the public arrays and the runtime's tensors: without copying where the layout
// and type already agree, converting otherwise.

#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/ML/Runtime/Tensor.hpp"

#include <memory>

namespace platform::ml::bridge {

// The multi-array type that carries a graph type: Int64, Int16, UInt8 and Bool values travel as Int32.
MLMultiArrayDataType multiArrayType(runtime::ElementType type);
runtime::ElementType runtimeType(MLMultiArrayDataType type);
bool isFloatingPoint(runtime::ElementType type);

// The array's elements as a dense tensor of `type`: a view of the array's memory (kept alive by the
// tensor) when the array is contiguous and of that type, else a converted copy.
runtime::Tensor tensorFromArray(const std::shared_ptr<MLMultiArray>& array, runtime::ElementType type);

// The tensor as an array of `type`: sharing the tensor's memory when the types agree, else converted.
// Throws MLModelError (predictionFailed) when an integer does not fit an Int32 array.
std::shared_ptr<MLMultiArray> arrayFromTensor(const runtime::Tensor& tensor, MLMultiArrayDataType type,
                                              const std::string& featureName);

// Writes the tensor's elements into an existing array of any layout, converting the type. The shapes must
// agree once dimensions of size 1 are ignored (checked by the caller).
void copyTensor(const runtime::Tensor& tensor, const MLMultiArray& destination, const std::string& featureName);

// True when the tensor's memory overlaps the other's (a result that still refers to an input).
bool overlaps(const runtime::Tensor& a, const runtime::Tensor& b);

}  // namespace platform::ml::bridge
