#pragma once

#include "Platform/ML/MLModelDescription.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ml::bundle {

// What a bundle's metadata.json says about one input or output: whatever the graph cannot express.
struct FeatureSchema {
    std::string name;
    std::optional<MLMultiArrayDataType> dataType;
    std::optional<std::vector<std::int64_t>> shape;           // the default shape
    std::vector<std::vector<std::int64_t>> enumeratedShapes;  // flexibility by enumeration ...
    std::vector<MLMultiArrayShapeConstraint::SizeRange> shapeRange;  // ... or by a range per dimension
    bool isOptional = false;
    std::string shortDescription;
};

// A state buffer and the graph values that carry it: the graph reads the buffer from graphInput and
// gives its new content as graphOutput.
struct StateSchema {
    std::string name;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float16;
    std::vector<std::int64_t> shape;
    std::string graphInput;   // default: the state's name
    std::string graphOutput;  // default: the state's name + "_out"
    std::string shortDescription;
};

// A bundle's metadata.json. The layout follows the platform's compiled bundles (a JSON array holding one
// object, or that object alone; feature fields as strings or as JSON values):
//   "author", "license", "shortDescription", "version": strings
//   "userDefinedMetadata": {key: value}                     -> the model's creator-defined metadata
//   "inputSchema", "outputSchema": [{"name", "dataType" ("Float32", "Float16", "Double", "Int32", "Int8"),
//        "shape" ("[1, 80, 3000]"), "enumeratedShapes" ("[[1, 3], [1, 5]]"), "shapeRange" ("[[1, 1], [1, -1]]"),
//        "isOptional" ("0"/"1"), "shortDescription"}]
//   "stateSchema": [{"name", "dataType", "shape", "graphInput", "graphOutput"}]
//   "functions": ["prefill", "generate"], "defaultFunctionName": "generate"   (multi-function bundles)
// Schema entries name graph values; entries a graph lacks are ignored (functions differ in their values).
struct BundleMetadata {
    MLModelMetadata metadata;
    std::vector<FeatureSchema> inputSchema;
    std::vector<FeatureSchema> outputSchema;
    std::vector<StateSchema> stateSchema;
    std::vector<std::string> functions;
    std::optional<std::string> defaultFunctionName;
    // Several inputs with enumerated shapes must take the entries of one index together (ML programs).
    bool enumeratedShapesShareIndex = false;

    // Throws MLModelError (invalidBundle) naming `origin` when the text is not such a document.
    static BundleMetadata parse(std::string_view json, const std::string& origin);

    const FeatureSchema* input(const std::string& name) const;
    const FeatureSchema* output(const std::string& name) const;
};

std::optional<MLMultiArrayDataType> dataTypeFromName(std::string_view name);

}  // namespace platform::ml::bundle
