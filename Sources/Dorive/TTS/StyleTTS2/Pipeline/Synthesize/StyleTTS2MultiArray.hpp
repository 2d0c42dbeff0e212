#pragma once

#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <vector>

// Flat row-major arrays into and out of the model runtime's multi-arrays.
namespace dorive::StyleTTS2MultiArray {

// A dense array of the shape holding the values. Throws platform::InvalidValueError when the product of the shape
// (1 for an empty shape) is not the number of values.
std::shared_ptr<platform::ml::MLMultiArray> makeFloat32(const std::vector<float>& values,
                                                        const std::vector<std::int64_t>& shape);
std::shared_ptr<platform::ml::MLMultiArray> makeInt32(const std::vector<std::int32_t>& values,
                                                      const std::vector<std::int64_t>& shape);

// Every element as a single-precision float in row-major order of the shape, whatever the element type and
// however the array is laid out in memory (padded or transposed strides included).
std::vector<float> extractFloats(const platform::ml::MLMultiArray& array);

std::vector<std::int64_t> shape(const platform::ml::MLMultiArray& of);

}  // namespace dorive::StyleTTS2MultiArray
