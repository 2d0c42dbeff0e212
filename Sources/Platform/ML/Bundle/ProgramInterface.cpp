/*
 * Builds the feature, output and state description of one program function by merging the bundle's
 * metadata.json schemas with what the program declares, and lists the state buffers declared
 * across all of a program's functions. programFunctionMetadata first turns non-state parameters
 * into input schemas and fills in sizes for open dimensions. It then keeps the output schemas
 * metadata.json gives and turns the function's state bindings into state schemas. Checks of data
 * types and ranks, and rejection of names that metadata.json describes but the program lacks, run
 * only for the default function. programStates merges state parameters by name across functions.
 * Every disagreement throws through invalid as an invalidBundle MLModelError.
 */
#include "Platform/ML/Bundle/ProgramInterface.hpp"

#include "Platform/Log/Log.hpp"
#include "Platform/ML/Failures.hpp"
#include "Platform/ML/MLModelError.hpp"

#include <algorithm>

namespace platform::ml::bundle {

namespace {

using runtime::mil::DataType;
using runtime::mil::Type;

// Only these four program element types have an array counterpart; nullopt makes checkFeature skip
// its data-type test and makes the state paths reject the type.
std::optional<MLMultiArrayDataType> arrayType(DataType type) {
    switch (type) {
    case DataType::fp32: return MLMultiArrayDataType::float32;
    case DataType::fp16: return MLMultiArrayDataType::float16;
    case DataType::int32: return MLMultiArrayDataType::int32;
    case DataType::int8: return MLMultiArrayDataType::int8;
    default: return std::nullopt;
    }
}

// The data type is compared only when metadata.json declares one and the program type maps to an
// array type. The rank is compared for the fixed shape, every enumerated shape and the
// per-dimension range list.
void checkFeature(const FeatureSchema& schema, const Type& type, const std::string& what, const std::string& origin) {
    auto expected = arrayType(type.dataType);
    if (schema.dataType && expected && *schema.dataType != *expected)
        invalid(origin, "metadata.json declares " + what + " '" + schema.name + "' " + description(*schema.dataType) + ", the program " +
                            runtime::mil::dataTypeText(type.dataType));
    // A program scalar with dims {} gives rank 1, so a metadata.json shape [1] passes and []
    // fails.
    std::size_t rank = type.dims.empty() ? 1 : type.dims.size();  // scalars travel as [1]
    auto checkRank = [&](const std::vector<std::int64_t>& shape) {
        if (shape.size() != rank)
            invalid(origin, "metadata.json gives " + what + " '" + schema.name + "' rank " + std::to_string(shape.size()) + ", the program " +
                                std::to_string(rank));
    };
    if (schema.shape) checkRank(*schema.shape);
    for (const auto& shape : schema.enumeratedShapes) checkRank(shape);
    // A range list holds one entry per dimension, so its length is checked against the rank like a
    // shape.
    if (!schema.shapeRange.empty() && schema.shapeRange.size() != rank)
        invalid(origin, "metadata.json gives " + what + " '" + schema.name + "' a range of rank " + std::to_string(schema.shapeRange.size()));
}

// The declared type of a value the function returns (a parameter or a statement's result).
const Type* declaredType(const runtime::mil::Function& function, const std::string& name) {
    // Statement results are searched before parameters, so a result that reuses a parameter's name
    // wins. The caller skips the output check when this returns nullptr.
    for (const auto& statement : function.statements)
        for (const auto& result : statement.results)
            if (result.name == name) return &result.type;
    for (const auto& parameter : function.parameters)
        if (parameter.name == name) return &parameter.type;
    return nullptr;
}

// Function-local static: one logger, built on first use.
const Logger& logger() {
    static const Logger log("com.quendel.ml", "ModelLoading");
    return log;
}

}  // namespace

BundleMetadata programFunctionMetadata(const runtime::mil::ProgramFile& /*program*/, const runtime::mil::ProgramFile::LoadedFunction& function,
                                       const BundleMetadata& bundle, bool isDefaultFunction, const std::string& origin) {
    BundleMetadata result;
    result.metadata = bundle.metadata;
    result.enumeratedShapesShareIndex = true;
    const auto& parameters = function.function->parameters;
    for (const auto& parameter : parameters) {
        // State parameters are not inputs; they are described from function.states further down.
        if (parameter.type.kind == Type::Kind::state) continue;
        FeatureSchema schema;
        schema.name = parameter.name;
        // A metadata.json schema for the parameter replaces the default schema wholesale,
        // including its data type and shapes.
        if (const FeatureSchema* given = bundle.input(parameter.name)) {
            if (isDefaultFunction) checkFeature(*given, parameter.type, "input", origin);
            schema = *given;
        }
        // A negative dimension in the program type marks a size left open until run time.
        bool flexible = std::any_of(parameter.type.dims.begin(), parameter.type.dims.end(), [](std::int64_t d) { return d < 0; });
        bool described = schema.shape || !schema.enumeratedShapes.empty() || !schema.shapeRange.empty();
        // Flexibility comes from the program's attribute when metadata.json says nothing, or gives
        // only a fixed shape with no enumerated shapes or ranges. Either way both lists are still
        // empty here. For example, dims [1,-1] with only shape [1,10] declared still looks up
        // flexibleShapes.
        if (flexible && (!described || (schema.enumeratedShapes.empty() && schema.shapeRange.empty()))) {
            auto found = function.flexibleShapes.find(parameter.name);
            // An attribute entry counts only if it carries ranges or enumerated shapes.
            if (found != function.flexibleShapes.end() && (!found->second.ranges.empty() || !found->second.enumerated.empty())) {
                const auto& flexibility = found->second;
                for (auto [low, high] : flexibility.ranges) schema.shapeRange.push_back({low, high});
                schema.enumeratedShapes = flexibility.enumerated;
                // A default shape from metadata.json takes precedence over the attribute's.
                if (!flexibility.defaultShape.empty() && !schema.shape) schema.shape = flexibility.defaultShape;
                // When the attribute gives both ranges and enumerated shapes, the ranges are kept
                // and the enumerated shapes dropped.
                if (!schema.shapeRange.empty()) schema.enumeratedShapes.clear();
                // Checked for every function, not only the default, because this schema came from
                // the program's own attribute.
                checkFeature(schema, parameter.type, "input", origin);
            } else {
                // Nothing says which sizes the open dimensions take: any size from 1, and 1 by default.
                std::vector<std::int64_t> shape;
                schema.shapeRange.clear();
                for (auto d : parameter.type.dims) {
                    // Fixed dimensions get the range {d, d}. An open dimension gets lower bound 1
                    // and keeps its negative value as the upper bound. For example, dims [1,-1,64]
                    // give ranges {1,1},{1,-1},{64,64} and default shape [1,1,64].
                    schema.shapeRange.push_back({d < 0 ? 1 : d, d});
                    shape.push_back(d < 0 ? 1 : d);
                }
                // A fixed shape metadata.json already gave is kept.
                if (!schema.shape) schema.shape = shape;
                logger().notice("The model " + origin + " declares no sizes for the open dimensions of input '" + parameter.name +
                                "'; any size from 1 is accepted");
            }
        }
        result.inputSchema.push_back(std::move(schema));
    }
    // Every input metadata.json lists must be a non-state parameter of the default function; state
    // parameters do not count.
    if (isDefaultFunction) {
        for (const auto& schema : bundle.inputSchema)
            if (std::none_of(parameters.begin(), parameters.end(), [&](const auto& p) { return p.name == schema.name && p.type.kind != Type::Kind::state; }))
                invalid(origin, "metadata.json describes an input '" + schema.name + "' the program does not take");
    }
    // Outputs with no metadata.json schema are left out of outputSchema; the kept ones follow the
    // program's output order.
    for (const auto& name : function.function->outputs) {
        const FeatureSchema* given = bundle.output(name);
        if (!given) continue;
        const Type* type = declaredType(*function.function, name);
        // Without a declared type there is nothing to compare, so the schema is taken as given.
        if (isDefaultFunction && type) checkFeature(*given, *type, "output", origin);
        result.outputSchema.push_back(*given);
    }
    if (isDefaultFunction)
        for (const auto& schema : bundle.outputSchema)
            if (std::find(function.function->outputs.begin(), function.function->outputs.end(), schema.name) == function.function->outputs.end())
                invalid(origin, "metadata.json describes an output '" + schema.name + "' the program does not give");
    for (const auto& binding : function.states) {
        StateSchema state;
        state.name = binding.name;
        auto type = arrayType(binding.type.dataType);
        // A state element type without an array counterpart cannot be stored in a state buffer.
        if (!type) invalid(origin, "state '" + binding.name + "' has the type " + binding.type.text());
        state.dataType = *type;
        state.shape = binding.type.dims;
        state.graphInput = binding.graphInput;
        // With no graph output named by the binding, the new state value is expected under
        // "<name>:written", the same name programStates uses.
        state.graphOutput = binding.graphOutput.empty() ? binding.name + ":written" : binding.graphOutput;
        // A metadata.json state must match the program's data type and shape exactly, and this
        // holds for every function, not only the default one.
        for (const auto& given : bundle.stateSchema)
            if (given.name == state.name && (given.dataType != state.dataType || given.shape != state.shape))
                invalid(origin, "metadata.json declares state '" + state.name + "' " + description(given.dataType) + " " + shapeDescription(given.shape) +
                                    ", the program " + runtime::mil::dataTypeText(binding.type.dataType) + " " + shapeDescription(state.shape));
        result.stateSchema.push_back(std::move(state));
    }
    if (isDefaultFunction)
        for (const auto& given : bundle.stateSchema)
            if (std::none_of(function.states.begin(), function.states.end(), [&](const auto& s) { return s.name == given.name; }))
                invalid(origin, "metadata.json describes a state '" + given.name + "' the program does not declare");
    return result;
}

// Scans every function's state parameters so that a state made for one bundle covers all its
// functions. States are listed in order of first appearance.
std::vector<StateSchema> programStates(const runtime::mil::ProgramFile& program, const std::string& origin) {
    std::vector<StateSchema> states;
    for (const auto& function : program.program().functions)
        for (const auto& parameter : function.parameters) {
            if (parameter.type.kind != Type::Kind::state) continue;
            auto type = arrayType(parameter.type.dataType);
            // Unlike the per-function path, a state parameter here must also have a fixed shape.
            if (!type || !parameter.type.fixedShape()) invalid(origin, "state '" + parameter.name + "' has the type " + parameter.type.text());
            auto same = std::find_if(states.begin(), states.end(), [&](const StateSchema& s) { return s.name == parameter.name; });
            // A state declared by several functions is listed once, and each later declaration
            // must repeat the first one's data type and shape.
            if (same != states.end()) {
                if (same->dataType != *type || same->shape != parameter.type.dims)
                    invalid(origin, "functions declare state '" + parameter.name + "' with different types");
                continue;
            }
            StateSchema state;
            state.name = parameter.name;
            state.dataType = *type;
            state.shape = parameter.type.dims;
            // The buffer is fed as the graph input named after the parameter and read back from
            // "<name>:written".
            state.graphInput = parameter.name;
            state.graphOutput = parameter.name + ":written";
            states.push_back(std::move(state));
        }
    return states;
}

}  // namespace platform::ml::bundle
