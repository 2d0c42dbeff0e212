#pragma once

#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the grapheme-to-phoneme models share: int32 input rows, one prediction, and the greedy pick of a step.
namespace dorive::G2PDecoding {

// A [1, n] int32 array of the ids.
std::shared_ptr<platform::ml::MLMultiArray> idRow(const std::vector<std::int32_t>& ids);

// Runs the model; the named multi-array output, or none when the prediction fails or lacks it.
std::shared_ptr<platform::ml::MLMultiArray> predict(const platform::ml::MLModel& model,
                                                    const std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>>& inputs,
                                                    const std::string& output);

// The index of the largest logits[0, row, v] over the last dimension: the first of equal values, never a
// NaN, 0 for an empty vocabulary. None when the logits have fewer than three dimensions or no such row.
std::optional<std::int64_t> argmaxAtRow(const platform::ml::MLMultiArray& logits, std::int64_t row);

// Whether the process environment has a variable named "CI", whatever its value.
bool continuousIntegration();

}  // namespace dorive::G2PDecoding
