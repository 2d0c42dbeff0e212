#pragma once

#include "Platform/ML/Runtime/Tensor.hpp"

#include <cstdint>

namespace platform::ml::runtime {

// The types kernels compute in: every float type is float32, every integer type int64, Bool stays Bool.
ElementType computeType(ElementType type);

// Converts count elements. Float to integer truncates toward zero and saturates (NaN gives 0); integer to a
// narrower integer wraps as two's complement does; anything to Bool is "not zero"; Float16 rounds to
// nearest even.
void convertElements(const void* source, ElementType from, void* destination, ElementType to, std::int64_t count);

// The tensor in another element type (shares storage when the type is already right).
Tensor convertTensor(const Tensor& tensor, ElementType to);

// Rounds float32 values in place as storing them in `type` and reading them back would (Cast to a narrower
// type inside a graph that computes in float32/int64).
void roundTripInPlace(Tensor& tensor, ElementType type);

}  // namespace platform::ml::runtime
