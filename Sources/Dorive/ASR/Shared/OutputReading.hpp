#pragma once

#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Inputs and outputs of the offline engines' models: arrays made for the inputs, and outputs read whatever
// element type the compiled model gives them.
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

// A zero-filled array.
std::shared_ptr<platform::ml::MLMultiArray> zeroArray(std::vector<std::int64_t> shape,
                                                      platform::ml::MLMultiArrayDataType type =
                                                          platform::ml::MLMultiArrayDataType::float32);
// A one-element Int32 array ([1]).
std::shared_ptr<platform::ml::MLMultiArray> int32Scalar(std::int64_t value);
// Frames first ... first + count - 1 of a [1, frames, >= dim] feature array, as a zero-padded [1, rows, dim]
// Float32 array (rows >= count).
std::shared_ptr<platform::ml::MLMultiArray> featureFrames(const platform::ml::MLMultiArray& features, std::int64_t first,
                                                          std::int64_t count, std::int64_t dim, std::int64_t rows);

}  // namespace dorive
