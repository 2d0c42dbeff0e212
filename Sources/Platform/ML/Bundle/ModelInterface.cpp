/*
 * Builds the model description callers see for one function by checking a bundle's metadata
 * against that function's graph. States are resolved first, so the graph values they bind to can
 * be left out of the feature lists. The remaining graph inputs and outputs each become a
 * multi-array feature, in graph order. A feature's type and shape come from the graph unless the
 * metadata overrides them, and every override must agree with the graph or the build throws
 * through invalid with the given origin. Inputs whose graph shape has open sizes and no described
 * flexibility get a range constraint; outputs do not.
 */
#include "Platform/ML/Bundle/ModelInterface.hpp"

#include "Platform/ML/Failures.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "Platform/ML/TensorBridge.hpp"

#include <algorithm>

namespace platform::ml::bundle {

namespace {

using runtime::ValueInfo;

// Linear search by exact name. The returned pointer points into `values`, so it is valid only
// while that vector lives unchanged.
const ValueInfo* findValue(const std::vector<ValueInfo>& values, const std::string& name) {
    auto found = std::find_if(values.begin(), values.end(), [&](const ValueInfo& v) { return v.name == name; });
    return found == values.end() ? nullptr : &*found;
}

// A shape from the metadata must fit the graph's: same rank, equal wherever the graph fixes a size.
void checkAgainstGraph(const std::vector<std::int64_t>& shape, const ValueInfo& value, const std::string& what,
                       const std::string& origin) {
    // A negative graph size is open, so any metadata size fits there. For a graph shape [-1, 3,
    // 224], [1, 3, 224] fits, [1, 4, 224] fails at the second dimension, and [1, 3] fails on rank
    // alone.
    bool fits = shape.size() == value.shape.size();
    for (std::size_t k = 0; fits && k < shape.size(); ++k) {
        if (value.shape[k] >= 0 && shape[k] != value.shape[k]) fits = false;
    }
    if (!fits) {
        invalid(origin, what + " " + shapeDescription(shape) + " does not fit the graph's " + shapeDescription(value.shape) +
                            " for '" + value.name + "'");
    }
}

// Only the kind of element is compared, floating point or not, so metadata may declare another
// width of the same kind and the declared type then wins. Without a declared type, the graph's
// type is mapped to a multi-array type.
MLMultiArrayDataType featureType(const ValueInfo& value, const FeatureSchema* schema, const std::string& origin) {
    MLMultiArrayDataType graphType = bridge::multiArrayType(value.type);
    if (!schema || !schema->dataType) return graphType;
    if (isFloatingPoint(*schema->dataType) != bridge::isFloatingPoint(value.type)) {
        invalid(origin, "'" + value.name + "' is declared " + description(*schema->dataType) + " but the graph has " +
                            runtime::elementTypeName(value.type));
    }
    return *schema->dataType;
}

// The shapes metadata.json allows a feature (enumerated or by ranges), each checked against the graph's.
MLMultiArrayShapeConstraint describedFlexibility(const ValueInfo& value, const FeatureSchema* schema, const std::string& origin) {
    MLMultiArrayShapeConstraint flexibility;
    // Enumerated shapes take precedence, so when both lists are given the ranges are ignored. Each
    // enumerated shape must fit the graph on its own.
    if (schema && !schema->enumeratedShapes.empty()) {
        for (const auto& shape : schema->enumeratedShapes) checkAgainstGraph(shape, value, "The enumerated shape", origin);
        flexibility.type = MLMultiArrayShapeConstraint::Type::enumerated;
        flexibility.enumeratedShapes = schema->enumeratedShapes;
    } else if (schema && !schema->shapeRange.empty()) {
        // Ranges are checked only for rank; their bounds are not compared with the graph's fixed
        // sizes.
        if (schema->shapeRange.size() != value.shape.size()) {
            invalid(origin, "the shape range of '" + value.name + "' has " + std::to_string(schema->shapeRange.size()) +
                                " dimensions, the graph " + std::to_string(value.shape.size()));
        }
        flexibility.type = MLMultiArrayShapeConstraint::Type::range;
        flexibility.sizeRangeForDimension = schema->shapeRange;
    }
    // With neither list given, the constraint is returned default-constructed.
    return flexibility;
}

MLMultiArrayConstraint inputConstraint(const ValueInfo& value, const FeatureSchema* schema, const std::string& origin) {
    MLMultiArrayConstraint constraint;
    constraint.dataType = featureType(value, schema, origin);
    constraint.shape = value.shape;
    auto& flexibility = constraint.shapeConstraint;
    // An explicit shape replaces the graph's as the default shape callers see, once it is checked
    // to fit.
    if (schema && schema->shape) {
        checkAgainstGraph(*schema->shape, value, "The shape", origin);
        constraint.shape = *schema->shape;
    }
    flexibility = describedFlexibility(value, schema, origin);
    if (flexibility.type == MLMultiArrayShapeConstraint::Type::enumerated) {
        // Here the schema is non-null, because describedFlexibility sets a type only when it has a
        // schema. Without an explicit shape, the first enumerated shape becomes the default.
        if (!schema->shape) constraint.shape = schema->enumeratedShapes.front();
    } else if (flexibility.type == MLMultiArrayShapeConstraint::Type::range) {
        if (!schema->shape) {
            constraint.shape.clear();
            // Without an explicit shape, the default takes each range's lower bound, so ranges {1,
            // 8} and {3, 3} give [1, 3].
            for (const auto& range : schema->shapeRange) constraint.shape.push_back(range.lowerBound);
        }
    } else if (std::any_of(constraint.shape.begin(), constraint.shape.end(), [](std::int64_t d) { return d < 0; })) {
        // Sizes the graph leaves open take any value.
        flexibility.type = MLMultiArrayShapeConstraint::Type::range;
        // A graph shape [-1, 3] yields ranges {0, -1} and {3, 3}, while the default shape keeps
        // its -1.
        for (std::int64_t d : constraint.shape) {
            flexibility.sizeRangeForDimension.push_back(d < 0 ? MLMultiArrayShapeConstraint::SizeRange{0, -1}
                                                              : MLMultiArrayShapeConstraint::SizeRange{d, d});
        }
    }
    return constraint;
}

MLFeatureDescription multiArrayDescription(const std::string& name, MLMultiArrayConstraint constraint, const FeatureSchema* schema) {
    MLFeatureDescription description;
    description.name = name;
    description.type = MLFeatureType::multiArray;
    // A feature is optional only when a schema exists and marks it so.
    description.isOptional = schema && schema->isOptional;
    if (schema) description.shortDescription = schema->shortDescription;
    description.multiArrayConstraint = std::move(constraint);
    return description;
}

void checkState(const StateSchema& state, const ValueInfo& value, const std::string& origin) {
    // A state gets the same element-kind and shape checks as a feature, once for each side it
    // binds to.
    if (bridge::isFloatingPoint(value.type) != isFloatingPoint(state.dataType)) {
        invalid(origin, "state '" + state.name + "' is " + description(state.dataType) + " but the graph's '" + value.name +
                            "' is " + runtime::elementTypeName(value.type));
    }
    checkAgainstGraph(state.shape, value, "The state shape", origin);
}

}  // namespace

ModelInterface ModelInterface::build(const runtime::Graph& graph, const BundleMetadata& metadata, const std::string& origin) {
    ModelInterface result;
    result.enumeratedShapesShareIndex = metadata.enumeratedShapesShareIndex;
    auto& description = result.description;
    description.metadata = metadata.metadata;
    // emplace does not overwrite, so a key already in the bundle's creator-defined metadata keeps
    // the bundle's value over the graph's.
    for (const auto& [key, value] : graph.metadata()) description.metadata.creatorDefined.emplace(key, value);

    for (const auto& schema : metadata.stateSchema) {
        State state{schema};
        // Only the input side's element type is kept; the output side is only checked.
        if (const ValueInfo* input = findValue(graph.inputs(), schema.graphInput)) {
            checkState(schema, *input, origin);
            state.readByGraph = true;
            state.graphInputType = input->type;
        }
        if (const ValueInfo* output = findValue(graph.outputs(), schema.graphOutput)) {
            checkState(schema, *output, origin);
            state.writtenByGraph = true;
        }
        // A state whose names match neither a graph input nor a graph output is dropped, so
        // `states` holds only what this graph touches.
        if (!state.readByGraph && !state.writtenByGraph) continue;
        MLFeatureDescription feature;
        feature.name = schema.name;
        feature.type = MLFeatureType::state;
        feature.shortDescription = schema.shortDescription;
        feature.stateConstraint = MLStateConstraint{schema.shape, schema.dataType};
        description.stateDescriptionsByName.emplace(schema.name, std::move(feature));
        result.states.push_back(std::move(state));
    }
    // True when a kept state binds this graph value on the given side. Such a value carries state
    // and becomes no feature.
    auto isStateValue = [&](const std::string& name, bool input) {
        return std::any_of(result.states.begin(), result.states.end(), [&](const State& s) {
            return input ? (s.readByGraph && s.schema.graphInput == name) : (s.writtenByGraph && s.schema.graphOutput == name);
        });
    };

    for (const auto& value : graph.inputs()) {
        if (isStateValue(value.name, true)) continue;
        const FeatureSchema* schema = metadata.input(value.name);
        MLMultiArrayConstraint constraint = inputConstraint(value, schema, origin);
        // The constraint is copied here before the next line moves it into the description.
        // Swapping the two lines would store a moved-from constraint.
        result.inputs.push_back({value.name, value.type, constraint, schema && schema->isOptional});
        description.inputDescriptionsByName.emplace(value.name, multiArrayDescription(value.name, std::move(constraint), schema));
    }
    for (const auto& value : graph.outputs()) {
        if (isStateValue(value.name, false)) continue;
        const FeatureSchema* schema = metadata.output(value.name);
        MLMultiArrayConstraint constraint;
        constraint.dataType = featureType(value, schema, origin);
        constraint.shape = value.shape;
        if (schema && schema->shape) {
            checkAgainstGraph(*schema->shape, value, "The shape", origin);
            constraint.shape = *schema->shape;
        }
        // The shapes a prediction may return, as the metadata narrows the graph's open sizes.
        constraint.shapeConstraint = describedFlexibility(value, schema, origin);
        // Unlike inputs, open graph sizes get no synthesized range. With no metadata flexibility
        // the constraint stays default and `shape` keeps its -1 entries.
        result.outputs.push_back({value.name, constraint.dataType, constraint.shape, constraint.shapeConstraint});
        description.outputDescriptionsByName.emplace(value.name, multiArrayDescription(value.name, std::move(constraint), schema));
    }
    return result;
}

}  // namespace platform::ml::bundle
