#pragma once

#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <vector>

// Multi-array conversions of the Kokoro pipeline. Every constructor needs the product of the shape (an
// empty shape is one element) to equal the number of values; otherwise it throws MLModelError
// (invalidArgument).
namespace dorive::KokoroAneArrays {

using platform::ml::MLMultiArray;

std::shared_ptr<MLMultiArray> int32Array(const std::vector<std::int64_t>& shape, const std::vector<std::int32_t>& values);
std::shared_ptr<MLMultiArray> float16Array(const std::vector<std::int64_t>& shape, const std::vector<float>& values);
std::shared_ptr<MLMultiArray> float32Array(const std::vector<std::int64_t>& shape, const std::vector<float>& values);
// A new dense array of the type holding the source's elements in logical order: one block copy or one
// vector conversion for contiguous sources, element by element for strided or other-typed ones.
std::shared_ptr<MLMultiArray> float16Array(const std::vector<std::int64_t>& shape, const MLMultiArray& source);
std::shared_ptr<MLMultiArray> float32Array(const std::vector<std::int64_t>& shape, const MLMultiArray& source);
// All elements as floats, in logical order.
std::vector<float> readFloats(const MLMultiArray& array);

// Shape and strides of equal length, and every dimension larger than 1 at the dense stride.
bool isContiguous(const MLMultiArray& array);

}  // namespace dorive::KokoroAneArrays
