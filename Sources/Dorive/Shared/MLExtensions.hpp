#pragma once

#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/ML/MLPredictionOptions.hpp"

#include <memory>

namespace dorive {

// Fills the first count() elements in memory order (strides ignored: for compact arrays) with the value as a
// 32-bit float (Float32 arrays) or a 32-bit integer (Int32 arrays, saturating); other types are left unchanged.
void reset(platform::ml::MLMultiArray& array, double to);

// Touches the first and the last element, so the memory is paged in before a model reads it.
void prefetchToNeuralEngine(const platform::ml::MLMultiArray& array);

// The model's prediction with the given options.
std::shared_ptr<platform::ml::MLFeatureProvider> compatPrediction(const platform::ml::MLModel& model,
                                                                  const platform::ml::MLFeatureProvider& from,
                                                                  const platform::ml::MLPredictionOptions& options = {});

}  // namespace dorive
