#pragma once

#include "Platform/ML/MLMultiArray.hpp"

#include <map>
#include <memory>
#include <string>

namespace platform::ml {

// Options of one prediction. outputBackings maps an output name to a caller's array that the output is
// written into (any strides; Float16/Float32/Float64 converted as the backing's type says, likewise between
// integer types); the prediction then returns that very array for the output. A backing may be an array
// that is also passed as an input: the model reads every input before any backing is written.
struct MLPredictionOptions {
    std::map<std::string, std::shared_ptr<MLMultiArray>> outputBackings;
};

}  // namespace platform::ml
