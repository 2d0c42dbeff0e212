/*
 * Builds small ONNX models for tests and writes them into model bundle folders. Chained
 * OnnxBuilder calls record inputs, outputs, constants (already encoded to bytes), nodes and
 * metadata. build turns that record into an onnx::ModelProto and returns its serialized bytes;
 * when a threshold and a folder are given, large constants go into a separate weight file instead.
 * scriptedOutput combines constant and node calls into a lookup table that answers a step index
 * with a fixed row. The bundle writers make the folder layout, call write for each model, and add
 * a metadata.json that metadataJson and featureJson build from OnnxBundleMetadata.
 */
#include "support/OnnxBuilder.hpp"

#include "Platform/Numerics/Half.hpp"
#include "support/FileWriting.hpp"

#include <nlohmann/json.hpp>
#include <onnx/onnx_pb.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Maps the test enum to ONNX TensorProto element codes; a value outside the enum falls past the
// switch to the throw.
int onnxDataType(OnnxType type) {
    switch (type) {
    case OnnxType::Float32: return onnx::TensorProto::FLOAT;
    case OnnxType::Float16: return onnx::TensorProto::FLOAT16;
    case OnnxType::Float64: return onnx::TensorProto::DOUBLE;
    case OnnxType::Int8: return onnx::TensorProto::INT8;
    case OnnxType::UInt8: return onnx::TensorProto::UINT8;
    case OnnxType::Int16: return onnx::TensorProto::INT16;
    case OnnxType::Int32: return onnx::TensorProto::INT32;
    case OnnxType::Int64: return onnx::TensorProto::INT64;
    case OnnxType::Bool: return onnx::TensorProto::BOOL;
    }
    throw std::invalid_argument("unknown element type");
}

// Each double is cast to the element type and appended with appendBytes. Float16 goes through
// floatToHalf, integer casts truncate toward zero, and Bool stores 1 for any nonzero value, so {0,
// 2.5, -1} becomes the bytes 0, 1, 1.
std::vector<std::uint8_t> encode(OnnxType type, const std::vector<double>& values) {
    std::vector<std::uint8_t> bytes;
    for (double v : values) {
        switch (type) {
        case OnnxType::Float32: appendBytes(bytes, static_cast<float>(v)); break;
        case OnnxType::Float16: appendBytes(bytes, platform::numerics::floatToHalf(static_cast<float>(v))); break;
        case OnnxType::Float64: appendBytes(bytes, v); break;
        case OnnxType::Int8: appendBytes(bytes, static_cast<std::int8_t>(v)); break;
        case OnnxType::UInt8: appendBytes(bytes, static_cast<std::uint8_t>(v)); break;
        case OnnxType::Int16: appendBytes(bytes, static_cast<std::int16_t>(v)); break;
        case OnnxType::Int32: appendBytes(bytes, static_cast<std::int32_t>(v)); break;
        case OnnxType::Int64: appendBytes(bytes, static_cast<std::int64_t>(v)); break;
        case OnnxType::Bool: appendBytes(bytes, static_cast<std::uint8_t>(v != 0)); break;
        }
    }
    return bytes;
}

// {2, 3} gives "[2, 3]", and an empty list gives "[]".
std::string listText(const std::vector<std::int64_t>& values) {
    std::string text = "[";
    for (std::size_t k = 0; k < values.size(); ++k) text += (k ? ", " : "") + std::to_string(values[k]);
    return text + "]";
}

// The platform's layout: feature fields as texts.
nlohmann::ordered_json featureJson(const OnnxFeatureSchema& feature) {
    // Every value is written as a string, flags and shapes included, so isOptional is "1" or "0".
    nlohmann::ordered_json entry;
    entry["name"] = feature.name;
    entry["type"] = "MultiArray";
    entry["isOptional"] = feature.isOptional ? "1" : "0";
    // dataType and shape are written only when set, so an unset one is absent and never null.
    if (feature.dataType) entry["dataType"] = *feature.dataType;
    if (feature.shape) entry["shape"] = listText(*feature.shape);
    if (!feature.enumeratedShapes.empty()) {
        std::string text = "[";
        // A list of shape lists: {{1, 2}, {1, 4}} gives "[[1, 2], [1, 4]]".
        for (std::size_t k = 0; k < feature.enumeratedShapes.size(); ++k) text += (k ? ", " : "") + listText(feature.enumeratedShapes[k]);
        entry["enumeratedShapes"] = text + "]";
    }
    if (!feature.shapeRange.empty()) {
        std::string text = "[";
        for (std::size_t k = 0; k < feature.shapeRange.size(); ++k) {
            // Each (low, high) pair becomes a two-element list, so {(1, 10), (64, 64)} gives "[[1,
            // 10], [64, 64]]".
            text += (k ? ", " : "") + listText({feature.shapeRange[k].first, feature.shapeRange[k].second});
        }
        entry["shapeRange"] = text + "]";
    }
    // "1" when either enumerated shapes or a shape range was given, "0" otherwise.
    entry["hasShapeFlexibility"] = feature.enumeratedShapes.empty() && feature.shapeRange.empty() ? "0" : "1";
    return entry;
}

std::string metadataJson(const OnnxBundleMetadata& metadata, const std::vector<std::string>& functions) {
    // ordered_json keeps keys in insertion order, so the same metadata always prints as the same
    // text.
    nlohmann::ordered_json object;
    object["metadataOutputVersion"] = "3.0";
    // An empty author, description or version is left out entirely.
    if (!metadata.author.empty()) object["author"] = metadata.author;
    if (!metadata.shortDescription.empty()) object["shortDescription"] = metadata.shortDescription;
    if (!metadata.version.empty()) object["version"] = metadata.version;
    // The user map and the three schema arrays are always present, even when empty.
    object["userDefinedMetadata"] = nlohmann::ordered_json::object();
    for (const auto& [key, value] : metadata.userDefined) object["userDefinedMetadata"][key] = value;
    object["inputSchema"] = nlohmann::ordered_json::array();
    for (const auto& feature : metadata.inputSchema) object["inputSchema"].push_back(featureJson(feature));
    object["outputSchema"] = nlohmann::ordered_json::array();
    for (const auto& feature : metadata.outputSchema) object["outputSchema"].push_back(featureJson(feature));
    object["stateSchema"] = nlohmann::ordered_json::array();
    for (const auto& state : metadata.stateSchema) {
        nlohmann::ordered_json entry;
        entry["name"] = state.name;
        entry["type"] = "State";
        entry["dataType"] = state.dataType;
        entry["shape"] = listText(state.shape);
        if (!state.graphInput.empty()) entry["graphInput"] = state.graphInput;
        if (!state.graphOutput.empty()) entry["graphOutput"] = state.graphOutput;
        object["stateSchema"].push_back(entry);
    }
    // functions appears only when names are passed (the multi-function bundle), in the order
    // given.
    if (!functions.empty()) object["functions"] = functions;
    if (metadata.defaultFunctionName) object["defaultFunctionName"] = *metadata.defaultFunctionName;
    // The one object is wrapped in a single-element array and printed with a two-space indent.
    return nlohmann::ordered_json::array({object}).dump(2);
}

// Each .mlmodelc writer calls this, so the bundle folder always holds this file.
void writeMarker(const fs::path& bundle) { writeFileText(bundle / "coremldata.bin", "test bundle\n"); }

}  // namespace

OnnxAttribute OnnxAttribute::ints(std::string name, std::vector<std::int64_t> values) {
    // Starts from the single-integer constructor and then switches kind, so build writes an INTS
    // attribute from integers.
    OnnxAttribute attribute(std::move(name), std::int64_t{0});
    attribute.kind = Kind::integers;
    attribute.integers = std::move(values);
    return attribute;
}

OnnxAttribute OnnxAttribute::floats(std::string name, std::vector<float> values) {
    // Same pattern for a list of floats, written as FLOATS.
    OnnxAttribute attribute(std::move(name), 0.0f);
    attribute.kind = Kind::reals;
    attribute.reals = std::move(values);
    return attribute;
}

OnnxBuilder& OnnxBuilder::input(std::string name, OnnxType type, std::vector<OnnxDim> shape) {
    inputs_.push_back({std::move(name), type, std::move(shape)});
    return *this;
}

OnnxBuilder& OnnxBuilder::output(std::string name, OnnxType type, std::vector<OnnxDim> shape) {
    outputs_.push_back({std::move(name), type, std::move(shape)});
    return *this;
}

OnnxBuilder& OnnxBuilder::input(std::string name, OnnxType type) {
    // shaped is false, so build leaves the shape out and the value is declared with unknown rank.
    inputs_.push_back({std::move(name), type, {}, false});
    return *this;
}

OnnxBuilder& OnnxBuilder::output(std::string name, OnnxType type) {
    outputs_.push_back({std::move(name), type, {}, false});
    return *this;
}

OnnxBuilder& OnnxBuilder::constant(std::string name, OnnxType type, std::vector<std::int64_t> shape, std::vector<double> values) {
    // Product of the dims: shape {2, 3} needs 6 values, and an empty shape is a scalar that needs
    // 1.
    std::int64_t count = 1;
    for (auto d : shape) count *= d;
    // Thrown before anything is recorded, so a bad call leaves the builder unchanged.
    if (count != static_cast<std::int64_t>(values.size())) throw std::invalid_argument("constant " + name + ": value count does not fit its shape");
    // Encoded here; build only copies these bytes.
    constants_.push_back({std::move(name), type, std::move(shape), encode(type, values)});
    return *this;
}

OnnxBuilder& OnnxBuilder::node(std::string opType, std::vector<std::string> inputs, std::vector<std::string> outputs,
                               std::vector<OnnxAttribute> attributes) {
    nodes_.push_back({std::move(opType), std::move(inputs), std::move(outputs), std::move(attributes)});
    return *this;
}

OnnxBuilder& OnnxBuilder::metadata(std::string key, std::string value) {
    metadata_.emplace_back(std::move(key), std::move(value));
    return *this;
}

OnnxBuilder& OnnxBuilder::scriptedOutput(const std::string& outputName, const std::string& stepInput, OnnxType type,
                                         std::vector<std::int64_t> outputShape, const std::vector<std::vector<double>>& rows) {
    std::int64_t rowSize = 1;
    // Elements per row: outputShape {1, 2} needs rows of 2 values, and an empty shape needs rows
    // of 1.
    for (auto d : outputShape) rowSize *= d;
    std::vector<double> table;
    for (const auto& row : rows) {
        if (static_cast<std::int64_t>(row.size()) != rowSize) throw std::invalid_argument("scripted row does not fit " + outputName);
        table.insert(table.end(), row.begin(), row.end());
    }
    // generated_ gives each scripted output its own prefix (script0_, script1_, ...), so several
    // can share one graph without name clashes.
    std::string prefix = "script" + std::to_string(generated_++) + "_";
    std::vector<double> shapeValues(outputShape.begin(), outputShape.end());
    constant(prefix + "table", type, {static_cast<std::int64_t>(rows.size()), rowSize}, table);
    constant(prefix + "shape", OnnxType::Int64, {static_cast<std::int64_t>(outputShape.size())}, shapeValues);
    // Gather on axis 0 picks row number stepInput, and Reshape gives it outputShape. Example:
    // shape {1, 2} with rows {{0, 1}, {2, 3}, {4, 5}} makes a 3 by 2 table, and step 1 yields [[2,
    // 3]].
    node("Gather", {prefix + "table", stepInput}, {prefix + "row"}, {OnnxAttribute("axis", 0)});
    node("Reshape", {prefix + "row", prefix + "shape"}, {outputName});
    std::vector<OnnxDim> dims(outputShape.begin(), outputShape.end());
    return output(outputName, type, dims);
}

std::vector<std::uint8_t> OnnxBuilder::build(const fs::path& dataFolder, const std::string& weightFile) const {
    onnx::ModelProto model;
    // IR version 8 with a single default-domain opset at opsetVersion_.
    model.set_ir_version(8);
    model.set_producer_name("quendel tests");
    auto* opset = model.add_opset_import();
    opset->set_domain("");
    opset->set_version(opsetVersion_);
    for (const auto& [key, value] : metadata_) {
        auto* entry = model.add_metadata_props();
        entry->set_key(key);
        entry->set_value(value);
    }
    auto* graph = model.mutable_graph();
    graph->set_name("test");
    // Declares a graph input or output as a tensor; fixed dims become dim_value and named ones
    // dim_param, and an unshaped value gets no shape at all.
    auto declare = [](onnx::ValueInfoProto* info, const Value& value) {
        info->set_name(value.name);
        auto* tensor = info->mutable_type()->mutable_tensor_type();
        tensor->set_elem_type(onnxDataType(value.type));
        if (!value.shaped) return;
        auto* shape = tensor->mutable_shape();
        for (const auto& dim : value.shape) {
            auto* d = shape->add_dim();
            if (std::holds_alternative<std::int64_t>(dim)) {
                d->set_dim_value(std::get<std::int64_t>(dim));
            } else {
                d->set_dim_param(std::get<std::string>(dim));
            }
        }
    };
    for (const auto& value : inputs_) declare(graph->add_input(), value);
    for (const auto& value : outputs_) declare(graph->add_output(), value);

    std::vector<std::uint8_t> external;
    for (const auto& constant : constants_) {
        auto* tensor = graph->add_initializer();
        tensor->set_name(constant.name);
        tensor->set_data_type(onnxDataType(constant.type));
        for (auto d : constant.shape) tensor->add_dims(d);
        // A constant goes external only when a threshold is set, a folder is given and its byte
        // count reaches the threshold; serialize passes an empty folder, so it keeps every
        // constant inline.
        if (externalMinimumBytes_ && !dataFolder.empty() && constant.bytes.size() >= *externalMinimumBytes_) {
            tensor->set_data_location(onnx::TensorProto::EXTERNAL);
            // externalEntryTexts_ replaces the text of one key for one constant, so a test can
            // record a location, offset or length that differs from the real one.
            auto add = [&](const std::string& key, const std::string& value) {
                auto* entry = tensor->add_external_data();
                entry->set_key(key);
                auto text = externalEntryTexts_.find({constant.name, key});
                entry->set_value(text == externalEntryTexts_.end() ? value : text->second);
            };
            add("location", weightFile);
            // Offsets add up in initializer order: constants of 400 and 800 bytes get offsets 0
            // and 400, lengths 400 and 800, and a 1200-byte weight file.
            add("offset", std::to_string(external.size()));
            add("length", std::to_string(constant.bytes.size()));
            external.insert(external.end(), constant.bytes.begin(), constant.bytes.end());
        } else {
            tensor->set_raw_data(constant.bytes.data(), constant.bytes.size());
        }
    }
    // The weight file is written during build, before write saves the model, and only when some
    // constant went external.
    if (!external.empty()) writeFileBytes(dataFolder / weightFile, external.data(), external.size());

    // Nodes keep the order they were added in; ONNX expects each node's inputs to come from
    // earlier nodes, initializers or graph inputs, so callers add producers first.
    for (const auto& node : nodes_) {
        auto* proto = graph->add_node();
        proto->set_op_type(node.opType);
        // Named after the op type and the first output, such as Reshape_y; a node with no outputs
        // gets the op type alone, which can repeat.
        proto->set_name(node.outputs.empty() ? node.opType : node.opType + "_" + node.outputs.front());
        for (const auto& name : node.inputs) proto->add_input(name);
        for (const auto& name : node.outputs) proto->add_output(name);
        for (const auto& attribute : node.attributes) {
            auto* a = proto->add_attribute();
            a->set_name(attribute.name);
            switch (attribute.kind) {
            case OnnxAttribute::Kind::integer:
                a->set_type(onnx::AttributeProto::INT);
                a->set_i(attribute.integer);
                break;
            case OnnxAttribute::Kind::real:
                a->set_type(onnx::AttributeProto::FLOAT);
                a->set_f(attribute.real);
                break;
            case OnnxAttribute::Kind::text:
                a->set_type(onnx::AttributeProto::STRING);
                a->set_s(attribute.text);
                break;
            case OnnxAttribute::Kind::integers:
                a->set_type(onnx::AttributeProto::INTS);
                for (auto v : attribute.integers) a->add_ints(v);
                break;
            case OnnxAttribute::Kind::reals:
                a->set_type(onnx::AttributeProto::FLOATS);
                for (auto v : attribute.reals) a->add_floats(v);
                break;
            }
        }
    }
    std::string serialized;
    // A failed serialization throws instead of returning an empty model.
    if (!model.SerializeToString(&serialized)) throw std::runtime_error("cannot serialize the test model");
    return {serialized.begin(), serialized.end()};
}

// An empty folder turns off external data, so every constant is stored in raw_data.
std::vector<std::uint8_t> OnnxBuilder::serialize() const { return build({}, {}); }

void OnnxBuilder::write(const fs::path& file, const fs::path& dataFolder, const std::string& weightFile) const {
    // build may write the weight file into dataFolder; the model bytes are written to file after
    // that.
    auto bytes = build(dataFolder, weightFile);
    writeFileBytes(file, bytes.data(), bytes.size());
}

std::string bundleMetadataJson(const OnnxBundleMetadata& metadata, const std::vector<std::string>& functions) {
    return metadataJson(metadata, functions);
}

fs::path writeCompiledBundle(const fs::path& folder, const std::string& name, const OnnxBuilder& model,
                             const OnnxBundleMetadata& metadata) {
    // Lays out folder/name.mlmodelc with the marker, model.onnx and metadata.json; external
    // weights go into the bundle folder itself.
    fs::path bundle = folder / (name + ".mlmodelc");
    fs::create_directories(bundle);
    writeMarker(bundle);
    model.write(bundle / "model.onnx", bundle);
    writeFileText(bundle / "metadata.json", metadataJson(metadata, {}));
    return bundle;
}

fs::path writeMultiFunctionBundle(const fs::path& folder, const std::string& name,
                                  const std::vector<std::pair<std::string, OnnxBuilder>>& functions,
                                  const OnnxBundleMetadata& metadata) {
    fs::path bundle = folder / (name + ".mlmodelc");
    fs::create_directories(bundle / "functions");
    writeMarker(bundle);
    std::vector<std::string> names;
    for (const auto& [function, model] : functions) {
        // Each function's model goes under functions/, but its weight location is recorded as
        // weights/<function>.bin relative to the bundle folder.
        model.write(bundle / "functions" / (function + ".onnx"), bundle, "weights/" + function + ".bin");
        names.push_back(function);
    }
    // Function names appear in metadata in the order the pairs were given.
    writeFileText(bundle / "metadata.json", metadataJson(metadata, names));
    return bundle;
}

fs::path writePackage(const fs::path& folder, const std::string& name, const OnnxBuilder& model, const OnnxBundleMetadata& metadata) {
    fs::path package = folder / (name + ".mlpackage");
    fs::path data = package / "Data" / "com.apple.CoreML";
    fs::create_directories(data);
    // The ONNX bytes are saved as model.mlmodel inside Data/com.apple.CoreML, with any external
    // weights in that same folder.
    model.write(data / "model.mlmodel", data);
    writeFileText(data / "metadata.json", metadataJson(metadata, {}));
    nlohmann::ordered_json manifest;
    manifest["fileFormatVersion"] = "1.0.0";
    // The only item entry is keyed by the same identifier string as rootModelIdentifier; changing
    // one without the other leaves the root naming no entry.
    manifest["itemInfoEntries"]["6F1C9A52-0000-4000-8000-000000000001"] = {
        {"author", "com.apple.CoreML"}, {"description", "Model graph"}, {"name", "model.mlmodel"},
        {"path", "com.apple.CoreML/model.mlmodel"}};
    manifest["rootModelIdentifier"] = "6F1C9A52-0000-4000-8000-000000000001";
    writeFileText(package / "Manifest.json", manifest.dump(2));
    return package;
}

}  // namespace testsupport
