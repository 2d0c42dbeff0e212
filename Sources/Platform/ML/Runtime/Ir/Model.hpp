#pragma once

#include "Platform/ML/Runtime/Graph.hpp"
#include "Platform/ML/Runtime/Tensor.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The runtime's own description of a model, independent of any file format: front ends fill it, the
// executor plans and runs it.
namespace platform::ml::runtime::ir {

struct Attribute {
    enum class Kind { Float, Int, String, Tensor, Floats, Ints, Strings, Unsupported };
    Kind kind = Kind::Unsupported;
    float f = 0;
    std::int64_t i = 0;
    std::string s;
    runtime::Tensor t;
    std::vector<float> floats;
    std::vector<std::int64_t> ints;
    std::vector<std::string> strings;
};

struct Node {
    std::string name;
    std::string opType;
    std::string domain;                // "" for the default operator set
    std::vector<std::string> inputs;   // "" marks an omitted optional input
    std::vector<std::string> outputs;  // "" marks an unused optional output
    std::map<std::string, Attribute> attributes;
};

// A graph input or output with what the file left open.
struct Value {
    ValueInfo info;
    bool rankKnown = true;
    bool typeKnown = true;
};

// A computed value's shape as the model file declares it (-1: any size). The executor compares it with
// the value it sees: at load for a value folded into a constant, after the producing step on every run.
struct DeclaredShape {
    std::vector<std::int64_t> dims;
    std::string operation;  // the operation and result that declare it, for messages
    std::string declared;   // the declaration as the file writes it, for messages
};

struct Model {
    std::vector<Value> inputs;  // what callers feed (constants are not listed)
    std::vector<Value> outputs;
    std::map<std::string, runtime::Tensor> constants;  // initializers, in the type the file stores them
    std::vector<Node> nodes;
    std::int64_t opsetVersion = 0;  // of the default domain
    std::map<std::string, std::string> metadata;
    std::multimap<std::string, DeclaredShape> declaredShapes;  // by value name
};

// Attributes that name an element type (Cast's "to", ConstantOfShape's value type, ...) use the ONNX
// TensorProto numbering, the common currency of model formats: 1 float32, 2 uint8, 3 int8, 5 int16,
// 6 int32, 7 int64, 9 bool, 10 float16, 11 float64.
inline std::optional<ElementType> elementTypeFromCode(std::int64_t code) {
    switch (code) {
    case 1: return ElementType::Float32;
    case 2: return ElementType::UInt8;
    case 3: return ElementType::Int8;
    case 5: return ElementType::Int16;
    case 6: return ElementType::Int32;
    case 7: return ElementType::Int64;
    case 9: return ElementType::Bool;
    case 10: return ElementType::Float16;
    case 11: return ElementType::Float64;
    default: return std::nullopt;
    }
}

}  // namespace platform::ml::runtime::ir
