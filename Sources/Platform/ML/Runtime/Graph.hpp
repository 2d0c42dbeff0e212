#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"
#include "Platform/ML/Runtime/AllocationLimit.hpp"
#include "Platform/ML/Runtime/Tensor.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::ml::runtime {

// A failure of the runtime: the message says what and where (operator, node, value name).
class RuntimeError : public LocalizedError {
public:
    enum class Kind { invalidModel, unsupportedOperator, invalidInput, executionFailed };
    RuntimeError(Kind kind, std::string message) : LocalizedError(std::move(message)), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// A graph input or output as declared by the model. Unknown dimensions are -1 (with their symbolic name
// when the model gives one).
struct ValueInfo {
    std::string name;
    ElementType type = ElementType::Float32;
    std::vector<std::int64_t> shape;
    std::vector<std::string> dimensionNames;  // same length as shape; "" where the model names none
};

// A loaded, validated, executable graph. Immutable once loaded; run() may be called from many threads at
// once (each call uses its own scratch memory).
class Graph {
public:
    virtual ~Graph() = default;

    virtual const std::vector<ValueInfo>& inputs() const = 0;
    virtual const std::vector<ValueInfo>& outputs() const = 0;
    // Author metadata of the model file (key -> value).
    virtual const std::map<std::string, std::string>& metadata() const = 0;
    // The bytes of the weights (constant tensors) the loaded graph keeps between runs.
    virtual std::size_t residentBytes() const = 0;

    // Runs the graph. Every declared input must be given with its declared element type and a shape that
    // fits the declared one; outputs are fresh tensors owned by the caller. Throws RuntimeError.
    virtual std::unordered_map<std::string, Tensor> run(const std::unordered_map<std::string, Tensor>& inputs) const = 0;
};

// Front end for ONNX: reads a model file (external tensor data relative to its folder), checks that every
// operator is supported (the error names the first unsupported one), and returns the executable graph, whose
// tensors are held to `limit`.
std::shared_ptr<const Graph> loadOnnx(const std::filesystem::path& file, const AllocationLimit& limit = {});
std::shared_ptr<const Graph> loadOnnx(std::span<const std::uint8_t> bytes, const std::filesystem::path& externalDataFolder,
                                      const AllocationLimit& limit = {});

// The operator names (ONNX op types of the default domain) the runtime executes.
std::vector<std::string> supportedOperators();

}  // namespace platform::ml::runtime
