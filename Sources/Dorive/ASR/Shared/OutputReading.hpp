#pragma once

#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Reading the outputs of the offline engines' models, whatever element type the compiled model gives them.
namespace dorive {

// Element i of the array's storage as a float: Float16 widened, Float32 read directly, other types through the
// array's element access.
std::function<float(std::int64_t)> floatReader(const platform::ml::MLMultiArray& array);

// The storage index of the largest of the first `count` elements (all when negative): the first among equals,
// NaN never wins, 0 when nothing beats the lowest finite float.
std::int64_t argmaxOfArray(const platform::ml::MLMultiArray& array, std::int64_t count = -1);

// The named output as a multi-array, or null when it is missing or not an array.
std::shared_ptr<platform::ml::MLMultiArray> outputArray(const platform::ml::MLFeatureProvider& outputs,
                                                        const std::string& name);

}  // namespace dorive
