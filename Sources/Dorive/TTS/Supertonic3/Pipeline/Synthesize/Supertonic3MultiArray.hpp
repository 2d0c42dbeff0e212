#pragma once

#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <vector>

// Model inputs from flat row-major values, and any numeric model output back as flat floats.
namespace dorive::Supertonic3MultiArray {

// A dense array of the shape holding the values. Throws Supertonic3Error::invalidTensorShape (stage
// "makeFloat32" or "makeInt32") when the product of the shape (1 for an empty shape) is not the value count.
std::shared_ptr<platform::ml::MLMultiArray> makeFloat32(const std::vector<float>& values,
                                                        const std::vector<std::int64_t>& shape);
std::shared_ptr<platform::ml::MLMultiArray> makeInt32(const std::vector<std::int32_t>& values,
                                                      const std::vector<std::int64_t>& shape);

// Every element as a float in row-major order of the shape, widened or narrowed from its element type;
// strided layouts are read through their strides.
std::vector<float> extractFloats(const platform::ml::MLMultiArray& array);

}  // namespace dorive::Supertonic3MultiArray
