/*
 * Reads a bundle's metadata.json into BundleMetadata. Helpers in the anonymous namespace each read
 * one part and throw Malformed with a message naming the offending field. parse turns invalid JSON
 * and any exception from read into an MLModelError of kind invalidBundle that names the origin.
 * Feature and state fields may be JSON values or texts holding JSON, which unwrap resolves before
 * the type checks. Absent or null fields leave the defaults of the result.
 */
#include "Platform/ML/Bundle/BundleMetadata.hpp"

#include "Platform/ML/MLModelError.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace platform::ml::bundle {

namespace {

using nlohmann::json;

// Internal failure type: only parse turns it into an MLModelError, so the helpers need not know
// the origin.
struct Malformed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Fields may be JSON values or, as the platform writes them, texts holding JSON ("[1, 2]", "1").
json unwrap(const json& value) {
    if (!value.is_string()) return value;
    const auto& text = value.get_ref<const std::string&>();
    // With exceptions off, bad text yields a discarded value instead of throwing; e.g. the text
    // "[1, 2]" becomes a list and "1" a number.
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded()) throw Malformed("'" + text + "' is not a number or list");
    return parsed;
}

// Absent and null both give an empty text, so callers treat "" as missing, as the name checks do.
std::string text(const json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return {};
    if (!found->is_string()) throw Malformed(std::string("\"") + key + "\" must be a text");
    return found->get<std::string>();
}

std::vector<std::int64_t> shapeList(const json& raw, const std::string& what) {
    json value = unwrap(raw);
    if (!value.is_array()) throw Malformed(what + " must be a list of sizes");
    std::vector<std::int64_t> shape;
    for (const auto& d : value) {
        // A fractional size such as 2.5 is rejected; negative sizes pass here and are judged by
        // the callers (shape ranges and states).
        if (!d.is_number_integer()) throw Malformed(what + " must hold whole numbers");
        shape.push_back(d.get<std::int64_t>());
    }
    return shape;
}

MLMultiArrayDataType dataTypeField(const json& object, const std::string& name) {
    // Only called when "dataType" is present; a null value reads as "" and is then reported as an
    // unknown dataType.
    std::string typeName = text(object, "dataType");
    auto type = dataTypeFromName(typeName);
    if (!type) throw Malformed("feature '" + name + "' has an unknown dataType '" + typeName + "'");
    return *type;
}

FeatureSchema feature(const json& object) {
    if (!object.is_object()) throw Malformed("a feature entry must be an object");
    FeatureSchema schema;
    schema.name = text(object, "name");
    if (schema.name.empty()) throw Malformed("a feature entry has no name");
    // Without a dataType field the optional stays empty.
    if (object.contains("dataType")) schema.dataType = dataTypeField(object, schema.name);
    if (object.contains("shape")) {
        auto shape = shapeList(object["shape"], "the shape of '" + schema.name + "'");
        if (!shape.empty()) schema.shape = std::move(shape);  // "[]": no fixed shape
    }
    if (object.contains("enumeratedShapes")) {
        json shapes = unwrap(object["enumeratedShapes"]);
        if (!shapes.is_array()) throw Malformed("enumeratedShapes of '" + schema.name + "' must be a list");
        // Each entry goes through shapeList and is unwrapped there, so the entries may be texts as
        // well.
        for (const auto& shape : shapes) schema.enumeratedShapes.push_back(shapeList(shape, "an enumerated shape of '" + schema.name + "'"));
    }
    if (object.contains("shapeRange")) {
        json ranges = unwrap(object["shapeRange"]);
        if (!ranges.is_array()) throw Malformed("shapeRange of '" + schema.name + "' must be a list");
        for (const auto& range : ranges) {
            auto bounds = shapeList(range, "a shape range of '" + schema.name + "'");
            // For example [1, -1] (open upper bound) and [1, 5] pass, while [3, 2], [-1, 4] or a
            // single bound are rejected.
            if (bounds.size() != 2 || bounds[0] < 0 || (bounds[1] >= 0 && bounds[1] < bounds[0])) {
                throw Malformed("a shape range of '" + schema.name + "' must be [lower, upper] with upper -1 or >= lower");
            }
            schema.shapeRange.push_back({bounds[0], bounds[1]});
        }
    }
    if (object.contains("isOptional")) {
        json flag = unwrap(object["isOptional"]);
        // A boolean is taken as is, a number counts as true when non-zero ("1" true, "0" false);
        // any other kind, such as null or a list, gives false.
        schema.isOptional = flag.is_boolean() ? flag.get<bool>() : (flag.is_number() && flag.get<double>() != 0);
    }
    schema.shortDescription = text(object, "shortDescription");
    return schema;
}

std::vector<FeatureSchema> features(const json& object, const char* key) {
    std::vector<FeatureSchema> list;
    auto found = object.find(key);
    // A missing or null list gives no features rather than an error.
    if (found == object.end() || found->is_null()) return list;
    if (!found->is_array()) throw Malformed(std::string("\"") + key + "\" must be a list");
    for (const auto& entry : *found) list.push_back(feature(entry));
    return list;
}

StateSchema state(const json& object) {
    if (!object.is_object()) throw Malformed("a state entry must be an object");
    StateSchema schema;
    schema.name = text(object, "name");
    if (schema.name.empty()) throw Malformed("a state entry has no name");
    // Unlike features, a state must give both dataType and shape, and every dimension must be
    // fixed, since its buffer is made with exactly this shape.
    if (!object.contains("dataType")) throw Malformed("state '" + schema.name + "' has no dataType");
    schema.dataType = dataTypeField(object, schema.name);
    if (!object.contains("shape")) throw Malformed("state '" + schema.name + "' has no shape");
    schema.shape = shapeList(object["shape"], "the shape of state '" + schema.name + "'");
    for (auto d : schema.shape) {
        if (d < 0) throw Malformed("state '" + schema.name + "' must have a fixed shape");
    }
    schema.graphInput = text(object, "graphInput");
    // Defaults let a graph use the state's own name: a state "kv" is read from "kv" and written as
    // "kv_out" unless the entry says otherwise.
    if (schema.graphInput.empty()) schema.graphInput = schema.name;
    schema.graphOutput = text(object, "graphOutput");
    if (schema.graphOutput.empty()) schema.graphOutput = schema.name + "_out";
    schema.shortDescription = text(object, "shortDescription");
    return schema;
}

BundleMetadata read(const json& document) {
    // Of a top-level list only the first element is read; an empty list falls through to the
    // object check and is rejected.
    const json& object = document.is_array() && !document.empty() ? document.front() : document;
    if (!object.is_object()) throw Malformed("the top level must be an object or a list holding one");
    BundleMetadata result;
    result.metadata.author = text(object, "author");
    result.metadata.license = text(object, "license");
    result.metadata.shortDescription = text(object, "shortDescription");
    result.metadata.versionString = text(object, "version");
    if (auto found = object.find("userDefinedMetadata"); found != object.end() && !found->is_null()) {
        if (!found->is_object()) throw Malformed("\"userDefinedMetadata\" must be an object");
        for (const auto& [key, value] : found->items()) {
            // Values that are not texts are kept as their JSON text, so 3 becomes "3" and true
            // becomes "true".
            result.metadata.creatorDefined[key] = value.is_string() ? value.get<std::string>() : value.dump();
        }
    }
    result.inputSchema = features(object, "inputSchema");
    result.outputSchema = features(object, "outputSchema");
    if (auto found = object.find("stateSchema"); found != object.end() && !found->is_null()) {
        if (!found->is_array()) throw Malformed("\"stateSchema\" must be a list");
        for (const auto& entry : *found) result.stateSchema.push_back(state(entry));
    }
    if (auto found = object.find("functions"); found != object.end() && !found->is_null()) {
        if (!found->is_array()) throw Malformed("\"functions\" must be a list of names");
        for (const auto& name : *found) {
            // One empty or non-text entry rejects the whole list.
            if (!name.is_string() || name.get<std::string>().empty()) throw Malformed("\"functions\" must be a list of names");
            result.functions.push_back(name.get<std::string>());
        }
    }
    // An empty or absent name leaves defaultFunctionName unset.
    if (std::string name = text(object, "defaultFunctionName"); !name.empty()) result.defaultFunctionName = name;
    return result;
}

const FeatureSchema* findFeature(const std::vector<FeatureSchema>& list, const std::string& name) {
    for (const auto& schema : list) {
        // Linear search; with duplicate names the first entry wins.
        if (schema.name == name) return &schema;
    }
    return nullptr;
}

}  // namespace

std::optional<MLMultiArrayDataType> dataTypeFromName(std::string_view name) {
    if (name == "Float32") return MLMultiArrayDataType::float32;
    if (name == "Float16") return MLMultiArrayDataType::float16;
    // Two names map to float64; the comparison is case-sensitive, and any other name, such as
    // "Int16", gives no type.
    if (name == "Double" || name == "Float64") return MLMultiArrayDataType::float64;
    if (name == "Int32") return MLMultiArrayDataType::int32;
    if (name == "Int8") return MLMultiArrayDataType::int8;
    return std::nullopt;
}

BundleMetadata BundleMetadata::parse(std::string_view text, const std::string& origin) {
    // Invalid JSON is caught apart from structural errors so the two get different messages.
    json document = json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        throw MLModelError(MLModelError::Kind::invalidBundle, "The metadata of " + origin + " is not valid JSON");
    }
    try {
        return read(document);
    } catch (const std::exception& error) {
        throw MLModelError(MLModelError::Kind::invalidBundle, "The metadata of " + origin + " is malformed: " + error.what());
    }
}

// Null when the bundle's input schema has no entry of that name; output works the same on the
// output schema.
const FeatureSchema* BundleMetadata::input(const std::string& name) const { return findFeature(inputSchema, name); }

const FeatureSchema* BundleMetadata::output(const std::string& name) const { return findFeature(outputSchema, name); }

}  // namespace platform::ml::bundle
