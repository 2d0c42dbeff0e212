/*
 * Turns serialized ONNX bytes into the runtime's ir::Model and, through loadOnnx, into an
 * ExecutableGraph built under an allocation limit. parseModel decodes the protobuf, then
 * modelFromProto walks it once: opset and metadata, initializers as named constants, graph inputs
 * that are not initializers, outputs, and finally nodes with their attributes. Initializer
 * payloads are emptied from the parsed proto as each constant is made, which is why modelFromProto
 * takes the proto by mutable reference. The file variant of loadOnnx frees the raw bytes, then the
 * proto, before the graph is built.
 */
#include "Platform/ML/Runtime/Onnx/OnnxReader.hpp"

#include "Platform/ML/Runtime/Executor/ExecutableGraph.hpp"
#include "Platform/ML/Runtime/InvalidModel.hpp"
#include "Platform/ML/Runtime/Onnx/OnnxProto.hpp"

#include <climits>

namespace platform::ml::runtime {

namespace {

// Reads one graph input or output. A missing type clears both typeKnown and rankKnown, while an
// element type of UNDEFINED clears only typeKnown and the shape is still read. Each dimension
// without a non-negative value becomes -1 with its symbolic name, so dims ("N", 3) give shape [-1,
// 3] and names ["N", ""].
ir::Value valueFromProto(const onnx::ValueInfoProto& proto) {
    ir::Value value;
    value.info.name = proto.name();
    if (!proto.has_type()) {
        value.typeKnown = false;
        value.rankKnown = false;
        return value;
    }
    if (!proto.type().has_tensor_type())
        throw RuntimeError(RuntimeError::Kind::unsupportedOperator, "value '" + proto.name() + "' is not a tensor (sequences, maps and optionals are not supported)");
    const auto& tensorType = proto.type().tensor_type();
    if (tensorType.elem_type() == onnx::TensorProto_DataType_UNDEFINED) {
        value.typeKnown = false;
    } else {
        auto type = onnxfile::exactElementType(tensorType.elem_type());
        if (!type)
            throw RuntimeError(RuntimeError::Kind::unsupportedOperator,
                               "value '" + proto.name() + "' has the unsupported element type " + onnxfile::onnxTypeName(tensorType.elem_type()));
        value.info.type = *type;
    }
    // A missing shape means the rank is unknown; a present shape with no dims leaves shape empty,
    // a rank-0 value.
    if (!tensorType.has_shape()) {
        value.rankKnown = false;
        return value;
    }
    for (const auto& dimension : tensorType.shape().dim()) {
        if (dimension.has_dim_value() && dimension.dim_value() >= 0) {
            value.info.shape.push_back(dimension.dim_value());
            value.info.dimensionNames.push_back("");
        } else {
            value.info.shape.push_back(-1);
            value.info.dimensionNames.push_back(dimension.has_dim_param() ? dimension.dim_param() : "");
        }
    }
    return value;
}

// Builds one node attribute; nodeLabel only prefixes errors from decoding a tensor attribute. An
// untyped attribute takes the kind of the first filled field in the order below, and if none is
// filled it stays UNDEFINED and ends as Unsupported.
ir::Attribute attributeFromProto(const onnx::AttributeProto& proto, const std::string& nodeLabel) {
    ir::Attribute attribute;
    int type = proto.type();
    if (type == onnx::AttributeProto_AttributeType_UNDEFINED) {
        // Files from the earliest writers leave the type out; the filled field says it.
        if (proto.has_f()) type = onnx::AttributeProto_AttributeType_FLOAT;
        else if (proto.has_i()) type = onnx::AttributeProto_AttributeType_INT;
        else if (proto.has_s()) type = onnx::AttributeProto_AttributeType_STRING;
        else if (proto.has_t()) type = onnx::AttributeProto_AttributeType_TENSOR;
        else if (proto.floats_size()) type = onnx::AttributeProto_AttributeType_FLOATS;
        else if (proto.ints_size()) type = onnx::AttributeProto_AttributeType_INTS;
        else if (proto.strings_size()) type = onnx::AttributeProto_AttributeType_STRINGS;
    }
    switch (type) {
    case onnx::AttributeProto_AttributeType_FLOAT:
        attribute.kind = ir::Attribute::Kind::Float;
        attribute.f = proto.f();
        break;
    case onnx::AttributeProto_AttributeType_INT:
        attribute.kind = ir::Attribute::Kind::Int;
        attribute.i = proto.i();
        break;
    case onnx::AttributeProto_AttributeType_STRING:
        attribute.kind = ir::Attribute::Kind::String;
        attribute.s = proto.s();
        break;
    case onnx::AttributeProto_AttributeType_TENSOR:
        attribute.kind = ir::Attribute::Kind::Tensor;
        try {
            // A tensor attribute gets no folder, so one referring to external data is refused; the
            // rethrow keeps the error kind and adds the node and attribute names.
            attribute.t = onnxfile::tensorFromProto(proto.t(), nullptr);
        } catch (const RuntimeError& error) {
            throw RuntimeError(error.kind(), nodeLabel + ", attribute '" + proto.name() + "': " + error.what());
        }
        break;
    case onnx::AttributeProto_AttributeType_FLOATS:
        attribute.kind = ir::Attribute::Kind::Floats;
        attribute.floats.assign(proto.floats().begin(), proto.floats().end());
        break;
    case onnx::AttributeProto_AttributeType_INTS:
        attribute.kind = ir::Attribute::Kind::Ints;
        attribute.ints.assign(proto.ints().begin(), proto.ints().end());
        break;
    case onnx::AttributeProto_AttributeType_STRINGS:
        attribute.kind = ir::Attribute::Kind::Strings;
        attribute.strings.assign(proto.strings().begin(), proto.strings().end());
        break;
    // Unsupported kinds are kept in the node's attribute map rather than rejected here.
    default: attribute.kind = ir::Attribute::Kind::Unsupported;  // graphs, sparse tensors, type protos
    }
    return attribute;
}

onnx::ModelProto parseModel(std::span<const std::uint8_t> bytes) {
    onnx::ModelProto proto;
    // ParseFromArray takes an int length, so larger buffers are refused before the cast could
    // overflow.
    if (bytes.size() > INT_MAX || !proto.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
        invalidModel("not an ONNX model (the data could not be parsed)");
    return proto;
}

// Every failure throws, through invalidModel or RuntimeError; a model is returned only once all of
// the graph has been converted.
ir::Model modelFromProto(onnx::ModelProto& proto, const std::filesystem::path& externalDataFolder) {
    if (!proto.has_graph()) invalidModel("the ONNX model has no graph");

    ir::Model model;
    model.opsetVersion = 1;
    bool defaultOpsetFound = false;
    // Only the default domain ("" or "ai.onnx") sets the opset; if it is listed more than once the
    // last entry wins, and with none the version stays 1.
    for (const auto& opset : proto.opset_import()) {
        if (opset.domain().empty() || opset.domain() == "ai.onnx") {
            model.opsetVersion = opset.version();
            defaultOpsetFound = true;
        }
    }
    if (!defaultOpsetFound && proto.opset_import_size() > 0) model.opsetVersion = 1;
    for (const auto& entry : proto.metadata_props()) model.metadata[entry.key()] = entry.value();

    const auto& graph = proto.graph();
    if (graph.sparse_initializer_size() > 0)
        throw RuntimeError(RuntimeError::Kind::unsupportedOperator, "sparse initializers are not supported");
    // Initializers are keyed by name, so a repeated name keeps the last one; their external data
    // is looked up relative to externalDataFolder.
    for (auto& initializer : *proto.mutable_graph()->mutable_initializer()) {
        if (initializer.name().empty()) invalidModel("an initializer has no name");
        model.constants[initializer.name()] = onnxfile::tensorFromProto(initializer, &externalDataFolder);
        // The weights now live in the constant: drop the parsed copy at once, so that a large model is
        // not held twice over while the rest is read.
        std::string().swap(*initializer.mutable_raw_data());
        google::protobuf::RepeatedField<float>().Swap(initializer.mutable_float_data());
    }
    for (const auto& input : graph.input()) {
        if (model.constants.count(input.name())) continue;  // a default value the file lists as an input
        if (input.name().empty()) invalidModel("a graph input has no name");
        auto value = valueFromProto(input);
        // An input must name its element type, while its shape may be unknown; outputs get no such
        // check.
        if (!value.typeKnown) invalidModel("graph input '" + input.name() + "' has no element type");
        model.inputs.push_back(std::move(value));
    }
    for (const auto& output : graph.output()) model.outputs.push_back(valueFromProto(output));
    if (model.outputs.empty()) invalidModel("the graph has no outputs");

    model.nodes.reserve(static_cast<std::size_t>(graph.node_size()));
    for (const auto& nodeProto : graph.node()) {
        ir::Node node;
        node.name = nodeProto.name();
        node.opType = nodeProto.op_type();
        node.domain = nodeProto.domain();
        node.inputs.assign(nodeProto.input().begin(), nodeProto.input().end());
        node.outputs.assign(nodeProto.output().begin(), nodeProto.output().end());
        // The label reads like "Conv (node 'conv1')" and prefixes attribute errors; a repeated
        // attribute name keeps the last one.
        std::string label = node.opType + " (node '" + node.name + "')";
        for (const auto& attribute : nodeProto.attribute()) node.attributes[attribute.name()] = attributeFromProto(attribute, label);
        model.nodes.push_back(std::move(node));
    }
    return model;
}

}  // namespace

ir::Model readOnnxModel(std::span<const std::uint8_t> bytes, const std::filesystem::path& externalDataFolder) {
    auto proto = parseModel(bytes);
    return modelFromProto(proto, externalDataFolder);
}

std::shared_ptr<const Graph> loadOnnx(std::span<const std::uint8_t> bytes, const std::filesystem::path& externalDataFolder,
                                      const AllocationLimit& limit) {
    return std::make_shared<ExecutableGraph>(readOnnxModel(bytes, externalDataFolder), limit);
}

// External data is looked up in the folder that holds the model file.
std::shared_ptr<const Graph> loadOnnx(const std::filesystem::path& file, const AllocationLimit& limit) {
    ir::Model model;
    {
        // The file's bytes are gone once parsed, and the parsed weights as each constant is made, so a large
        // model is never held three times over while loading.
        onnx::ModelProto proto;
        {
            auto bytes = onnxfile::readFile(file);
            proto = parseModel(bytes);
        }
        // The proto lives until the end of this block, so it is freed before the ExecutableGraph
        // is built.
        model = modelFromProto(proto, file.parent_path());
    }
    return std::make_shared<ExecutableGraph>(std::move(model), limit);
}

}  // namespace platform::ml::runtime
