#pragma once

#include "Platform/ML/MLFeatureValue.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::ml {

// The shapes a flexible multi-array feature accepts.
struct MLMultiArrayShapeConstraint {
    enum class Type { unspecified, enumerated, range };
    struct SizeRange {
        std::int64_t lowerBound = 0;
        std::int64_t upperBound = -1;  // -1: unbounded
        bool operator==(const SizeRange&) const = default;
    };

    Type type = Type::unspecified;                          // unspecified: exactly the constraint's shape
    std::vector<std::vector<std::int64_t>> enumeratedShapes;  // type enumerated
    std::vector<SizeRange> sizeRangeForDimension;           // type range: one per dimension

    // True when a concrete shape satisfies the constraint, given the feature's default shape.
    bool accepts(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& defaultShape) const;
};

// What a multi-array feature must look like. `shape` is the default shape; a dimension the model leaves
// open (known only when the model runs) is -1 there and has the range [0, unbounded].
struct MLMultiArrayConstraint {
    std::vector<std::int64_t> shape;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    MLMultiArrayShapeConstraint shapeConstraint;
};

// A state buffer of a stateful model (kept in an MLState between predictions).
struct MLStateConstraint {
    std::vector<std::int64_t> bufferShape;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float16;
};

// One input, output or state of a model.
struct MLFeatureDescription {
    std::string name;
    MLFeatureType type = MLFeatureType::multiArray;
    bool isOptional = false;
    std::string shortDescription;
    std::optional<MLMultiArrayConstraint> multiArrayConstraint;  // for multi-array features
    std::optional<MLStateConstraint> stateConstraint;            // for states
};

// The model's descriptive metadata; creatorDefined holds the author's own key/value pairs.
struct MLModelMetadata {
    std::string author;
    std::string shortDescription;
    std::string versionString;
    std::string license;
    std::map<std::string, std::string> creatorDefined;
};

struct MLModelDescription {
    std::map<std::string, MLFeatureDescription> inputDescriptionsByName;
    std::map<std::string, MLFeatureDescription> outputDescriptionsByName;
    std::map<std::string, MLFeatureDescription> stateDescriptionsByName;
    MLModelMetadata metadata;
};

}  // namespace platform::ml
