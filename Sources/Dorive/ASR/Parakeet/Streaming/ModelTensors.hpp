#pragma once

#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dorive::ModelTensors {

// Small tensor chores shared by the RNN-T engines.

// A new Int32 array of the shape holding `value` in every element ([1, 1] for a token, [1] for a length).
std::shared_ptr<platform::ml::MLMultiArray> int32Array(std::int32_t value, std::vector<std::int64_t> shape);

// Element [0, i, t] of a rank-3 array for every i, through its strides, as a new Float32 [1, D, 1] array. Reads
// Float32, Float16 and Float64. Throws ASRError (processingFailed) for another rank or type, or t out of range.
std::shared_ptr<platform::ml::MLMultiArray> frameColumn(const platform::ml::MLMultiArray& source, std::int64_t t);

// The named output as a multi-array, or nullptr when it is missing or not a multi-array.
std::shared_ptr<platform::ml::MLMultiArray> array(const platform::ml::MLFeatureProvider& output, const std::string& name);

// The index of the largest element in memory order (the lowest among equal maxima); -1 for an empty array.
// NaN never wins.
std::int64_t argmax(const platform::ml::MLMultiArray& scores);

// The element at a memory offset of a Float32 or Float16 array, as a float (the caller knows the type fits).
float floatAt(const platform::ml::MLMultiArray& array, std::int64_t offset);

// Element 0 as an integer (throws ASRError for an empty array).
std::int64_t firstInteger(const platform::ml::MLMultiArray& array);

}  // namespace dorive::ModelTensors
