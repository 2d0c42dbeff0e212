#pragma once

// Builds tiny ONNX graphs in a few lines, and writes them as compiled model bundles or packages, so tests
// run fixture models with exact contracts through the real load and predict path. The protobuf classes
// stay inside OnnxBuilder.cpp: test files need no ONNX build settings.

#include "Platform/ML/Runtime/Tensor.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace testsupport {

using OnnxType = platform::ml::runtime::ElementType;

// A dimension of a declared shape: a fixed size, or a symbolic name (a size known only when the model runs).
using OnnxDim = std::variant<std::int64_t, std::string>;

// A node attribute: OnnxAttribute("axis", 1), OnnxAttribute("alpha", 0.5), OnnxAttribute::ints("perm", {0, 2, 1}).
struct OnnxAttribute {
    enum class Kind { integer, real, text, integers, reals };

    OnnxAttribute(std::string name, std::int64_t value) : name(std::move(name)), kind(Kind::integer), integer(value) {}
    OnnxAttribute(std::string name, int value) : OnnxAttribute(std::move(name), std::int64_t{value}) {}
    OnnxAttribute(std::string name, float value) : name(std::move(name)), kind(Kind::real), real(value) {}
    OnnxAttribute(std::string name, double value) : OnnxAttribute(std::move(name), static_cast<float>(value)) {}
    OnnxAttribute(std::string name, std::string value) : name(std::move(name)), kind(Kind::text), text(std::move(value)) {}
    OnnxAttribute(std::string name, const char* value) : OnnxAttribute(std::move(name), std::string(value)) {}
    static OnnxAttribute ints(std::string name, std::vector<std::int64_t> values);
    static OnnxAttribute floats(std::string name, std::vector<float> values);

    std::string name;
    Kind kind;
    std::int64_t integer = 0;
    float real = 0;
    std::string text;
    std::vector<std::int64_t> integers;
    std::vector<float> reals;
};

class OnnxBuilder {
public:
    explicit OnnxBuilder(std::int64_t opsetVersion = 17) : opsetVersion_(opsetVersion) {}

    OnnxBuilder& input(std::string name, OnnxType type, std::vector<OnnxDim> shape);
    OnnxBuilder& output(std::string name, OnnxType type, std::vector<OnnxDim> shape);
    // Declared without a shape: a tensor of any rank and size.
    OnnxBuilder& input(std::string name, OnnxType type);
    OnnxBuilder& output(std::string name, OnnxType type);
    // A constant table (initializer); values are converted to the type (Float16 rounded to nearest even).
    OnnxBuilder& constant(std::string name, OnnxType type, std::vector<std::int64_t> shape, std::vector<double> values);
    OnnxBuilder& node(std::string opType, std::vector<std::string> inputs, std::vector<std::string> outputs,
                      std::vector<OnnxAttribute> attributes = {});
    // An entry of the model's metadata_props.
    OnnxBuilder& metadata(std::string key, std::string value);

    // A scripted output: declares `outputName` (type, shape) whose value is rows[step], step being the
    // integer input `stepInput` (shape [1]); each row holds the output's elements in row-major order.
    // Built as Gather over a constant table, then Reshape.
    OnnxBuilder& scriptedOutput(const std::string& outputName, const std::string& stepInput, OnnxType type,
                                std::vector<std::int64_t> outputShape, const std::vector<std::vector<double>>& rows);

    // Constants of at least this many bytes go to an external weight file when the graph is written into a
    // bundle or package (weights/weight.bin beside the graph's data folder).
    OnnxBuilder& externalWeights(std::size_t minimumBytes = 0) {
        externalMinimumBytes_ = minimumBytes;
        return *this;
    }
    // The text of constant `name`'s external data entry `key` ("offset", "length") in place of the number the
    // builder writes there: how a damaged or hand-written file spells it.
    OnnxBuilder& externalEntryText(const std::string& name, const std::string& key, std::string text) {
        externalEntryTexts_[{name, key}] = std::move(text);
        return *this;
    }

    // The serialized model with every constant inline.
    std::vector<std::uint8_t> serialize() const;
    // Writes the model; constants marked external go to `dataFolder / weightFile` (relative path).
    void write(const std::filesystem::path& file, const std::filesystem::path& dataFolder = {},
               const std::string& weightFile = "weights/weight.bin") const;

private:
    struct Value {
        std::string name;
        OnnxType type;
        std::vector<OnnxDim> shape;
        bool shaped = true;
    };
    struct Constant {
        std::string name;
        OnnxType type;
        std::vector<std::int64_t> shape;
        std::vector<std::uint8_t> bytes;
    };
    struct Node {
        std::string opType;
        std::vector<std::string> inputs;
        std::vector<std::string> outputs;
        std::vector<OnnxAttribute> attributes;
    };
    std::vector<std::uint8_t> build(const std::filesystem::path& dataFolder, const std::string& weightFile) const;

    std::int64_t opsetVersion_;
    std::vector<Value> inputs_;
    std::vector<Value> outputs_;
    std::vector<Constant> constants_;
    std::vector<Node> nodes_;
    std::vector<std::pair<std::string, std::string>> metadata_;
    std::optional<std::size_t> externalMinimumBytes_;
    std::map<std::pair<std::string, std::string>, std::string> externalEntryTexts_;
    int generated_ = 0;
};

// What a bundle's metadata.json says beyond the graph (see Platform/ML/Bundle/BundleMetadata.hpp).
struct OnnxFeatureSchema {
    std::string name;
    std::optional<std::string> dataType;  // "Float32", "Float16", "Double", "Int32", "Int8"
    std::optional<std::vector<std::int64_t>> shape;
    std::vector<std::vector<std::int64_t>> enumeratedShapes;
    std::vector<std::pair<std::int64_t, std::int64_t>> shapeRange;  // upper -1: unbounded
    bool isOptional = false;
};

struct OnnxStateSchema {
    std::string name;
    std::string dataType = "Float16";
    std::vector<std::int64_t> shape;
    std::string graphInput;   // empty: the state's name
    std::string graphOutput;  // empty: the state's name + "_out"
};

struct OnnxBundleMetadata {
    std::string author;
    std::string shortDescription;
    std::string version;
    std::map<std::string, std::string> userDefined;
    std::vector<OnnxFeatureSchema> inputSchema;
    std::vector<OnnxFeatureSchema> outputSchema;
    std::vector<OnnxStateSchema> stateSchema;
    std::optional<std::string> defaultFunctionName;
};

// The platform's metadata.json text for a bundle (the functions listed when given).
std::string bundleMetadataJson(const OnnxBundleMetadata& metadata, const std::vector<std::string>& functions = {});

// folder/<name>.mlmodelc with coremldata.bin, model.onnx and metadata.json (weights/ when the builder keeps
// constants outside). Returns the bundle's path.
std::filesystem::path writeCompiledBundle(const std::filesystem::path& folder, const std::string& name,
                                          const OnnxBuilder& model, const OnnxBundleMetadata& metadata = {});

// A multi-function bundle: functions/<function>.onnx for each entry, listed in metadata.json.
std::filesystem::path writeMultiFunctionBundle(const std::filesystem::path& folder, const std::string& name,
                                               const std::vector<std::pair<std::string, OnnxBuilder>>& functions,
                                               const OnnxBundleMetadata& metadata = {});

// folder/<name>.mlpackage with Manifest.json and Data/com.apple.CoreML/{model.mlmodel, metadata.json,
// weights/weight.bin}. Returns the package's path.
std::filesystem::path writePackage(const std::filesystem::path& folder, const std::string& name, const OnnxBuilder& model,
                                   const OnnxBundleMetadata& metadata = {});

}  // namespace testsupport
