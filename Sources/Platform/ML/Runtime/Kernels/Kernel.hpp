#pragma once

#include "Platform/ML/Runtime/AllocationLimit.hpp"
#include "Platform/ML/Runtime/Graph.hpp"
#include "Platform/ML/Runtime/Ir/Model.hpp"
#include "Platform/ML/Runtime/Tensor.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::ml::runtime {

// What a kernel sees of its node when it is created at load time: attributes (checked as they are read),
// the operator set version, and those inputs that are constants of the model.
class NodeContext {
public:
    NodeContext(const ir::Node& node, std::int64_t opset, std::vector<const Tensor*> constantInputs);

    const ir::Node& node() const { return node_; }
    std::int64_t opset() const { return opset_; }
    std::size_t inputCount() const { return node_.inputs.size(); }
    std::size_t outputCount() const { return node_.outputs.size(); }
    bool hasInput(std::size_t index) const { return index < node_.inputs.size() && !node_.inputs[index].empty(); }
    bool hasOutput(std::size_t index) const { return index < node_.outputs.size() && !node_.outputs[index].empty(); }
    // The constant value of an input in the type kernels compute in, or nullptr when it is computed at run time
    // or absent. A half-precision weight is widened here, on the first request, and only for this node.
    const Tensor* constantInput(std::size_t index) const;
    // The constant as the graph stores it: a half-precision weight stays half, for kernels that pack it as it is.
    const Tensor* storedConstantInput(std::size_t index) const;

    bool hasAttribute(const std::string& name) const;
    std::int64_t intAttribute(const std::string& name, std::int64_t fallback) const;
    float floatAttribute(const std::string& name, float fallback) const;
    std::string stringAttribute(const std::string& name, const std::string& fallback) const;
    std::vector<std::int64_t> intsAttribute(const std::string& name, std::vector<std::int64_t> fallback = {}) const;
    std::vector<float> floatsAttribute(const std::string& name, std::vector<float> fallback = {}) const;
    std::vector<std::string> stringsAttribute(const std::string& name) const;
    const Tensor* tensorAttribute(const std::string& name) const;

    // "Op (node 'name')" for messages.
    std::string label() const;
    [[noreturn]] void unsupported(const std::string& what) const;
    [[noreturn]] void invalid(const std::string& what) const;

private:
    const ir::Attribute* find(const std::string& name, ir::Attribute::Kind kind) const;

    const ir::Node& node_;
    std::int64_t opset_;
    std::vector<const Tensor*> constantInputs_;
    mutable std::vector<Tensor> widened_;  // by input, once asked for
};

// Per-call state shared by the kernels of one run: every allocation a kernel sizes from its inputs or
// attributes goes through here and is held to the model's allocation limit.
class ExecutionContext {
public:
    explicit ExecutionContext(AllocationLimit limit) : limit_(limit) {}

    // Storage for a result; its contents are undefined until the kernel writes them.
    Tensor allocate(ElementType type, std::vector<std::int64_t> shape);
    // A zero-filled working array of `count` elements.
    template <typename T> std::vector<T> scratch(std::int64_t count) const {
        limit_.check(count, sizeof(T), "a working array of " + std::to_string(count) + " elements");
        return std::vector<T>(static_cast<std::size_t>(count));
    }
    const AllocationLimit& limit() const { return limit_; }

private:
    AllocationLimit limit_;
};

// One operator instance, immutable after creation, so one kernel serves concurrent runs. inputs[i] is
// nullptr for an omitted optional input; outputs whose node output name is empty may be left empty.
class Kernel {
public:
    virtual ~Kernel() = default;
    virtual void run(ExecutionContext& context, std::span<const Tensor* const> inputs, std::span<Tensor> outputs) const = 0;
    // Index of the input whose storage the outputs may share (reshape-like views), or -1.
    virtual int viewOfInput() const { return -1; }
    // True for a constant input the kernel copied (repacked) when it was created and never reads again,
    // so the model's copy can be freed; run() then receives nullptr for it.
    virtual bool ownsConstantInput(std::size_t /*index*/) const { return false; }
};

using KernelFactory = std::function<std::unique_ptr<Kernel>(const NodeContext&)>;

class KernelRegistry {
public:
    static const KernelRegistry& shared();

    // Operators of the default set by their type; others as "<domain>.<type>".
    void add(const std::string& opType, KernelFactory factory);
    const KernelFactory* find(const std::string& opType) const;
    const KernelFactory* find(const ir::Node& node) const;
    std::vector<std::string> names() const;

private:
    std::map<std::string, KernelFactory> factories_;
};

// A failure inside a kernel at run time; the executor adds the node to the message.
[[noreturn]] void fail(const std::string& message);

}  // namespace platform::ml::runtime
