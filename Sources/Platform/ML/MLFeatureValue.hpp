#pragma once

#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>

namespace platform::ml {

// Kinds of model features, with the platform's raw values. This runtime's models take and give
// multi-arrays; states are described separately.
enum class MLFeatureType : std::int32_t {
    invalid = 0,
    int64 = 1,
    double_ = 2,
    string = 3,
    image = 4,
    multiArray = 5,
    dictionary = 6,
    sequence = 7,
    state = 8,
};

// One named value handed to or returned by a model. A multi-array value shares the array: it is not copied.
class MLFeatureValue {
public:
    MLFeatureValue() = default;
    explicit MLFeatureValue(std::shared_ptr<MLMultiArray> multiArray) : multiArray_(std::move(multiArray)) {}

    MLFeatureType type() const { return multiArray_ ? MLFeatureType::multiArray : MLFeatureType::invalid; }
    // The array, or nullptr when the value is not a multi-array.
    const std::shared_ptr<MLMultiArray>& multiArrayValue() const { return multiArray_; }

private:
    std::shared_ptr<MLMultiArray> multiArray_;
};

}  // namespace platform::ml
