/*
 * Kernel factories run at load time and read a node's attributes and constant inputs through
 * NodeContext, which checks each attribute's kind as it is read and widens half-precision
 * constants on request. KernelRegistry maps an operator name to its factory; shared() fills the
 * single registry from every kernel family on first use. A node finds its factory by
 * domain-qualified type, the factory builds a Kernel from a NodeContext, and at run time the
 * kernel obtains result storage from an ExecutionContext, which holds every allocation to the
 * model's limit. fail() raises run-time errors.
 */
#include "Platform/ML/Runtime/Kernels/Kernel.hpp"

#include "Platform/ML/Runtime/ElementConversion.hpp"
#include "Platform/ML/Runtime/Kernels/Kernels.hpp"

namespace platform::ml::runtime {

NodeContext::NodeContext(const ir::Node& node, std::int64_t opset, std::vector<const Tensor*> constantInputs)
    : node_(node), opset_(opset), constantInputs_(std::move(constantInputs)) {}

// An index past the end of the constant list yields nullptr, the same answer as an input computed
// at run time.
const Tensor* NodeContext::storedConstantInput(std::size_t index) const {
    return index < constantInputs_.size() ? constantInputs_[index] : nullptr;
}

const Tensor* NodeContext::constantInput(std::size_t index) const {
    // Only Float16 constants are widened; every other type, and nullptr, is returned exactly as
    // stored.
    const Tensor* stored = storedConstantInput(index);
    if (!stored || stored->type() != ElementType::Float16) return stored;
    // The cache is sized to the whole input count on the first half-precision request; it is
    // mutable so this const accessor can fill it.
    if (widened_.size() <= index) widened_.resize(constantInputs_.size());
    // An empty slot marks "not yet converted", so each input is converted at most once per
    // NodeContext and the returned pointer stays valid for its lifetime.
    if (widened_[index].empty()) widened_[index] = convertTensor(*stored, ElementType::Float32);
    return &widened_[index];
}

bool NodeContext::hasAttribute(const std::string& name) const { return node_.attributes.count(name) != 0; }

// A missing attribute yields nullptr, so the typed getters fall back to their default, while an
// attribute of the wrong kind is an invalid-model error rather than a silent fallback.
const ir::Attribute* NodeContext::find(const std::string& name, ir::Attribute::Kind kind) const {
    auto it = node_.attributes.find(name);
    if (it == node_.attributes.end()) return nullptr;
    if (it->second.kind != kind) invalid("attribute '" + name + "' has the wrong type");
    return &it->second;
}

std::int64_t NodeContext::intAttribute(const std::string& name, std::int64_t fallback) const {
    auto* attribute = find(name, ir::Attribute::Kind::Int);
    return attribute ? attribute->i : fallback;
}

float NodeContext::floatAttribute(const std::string& name, float fallback) const {
    auto* attribute = find(name, ir::Attribute::Kind::Float);
    return attribute ? attribute->f : fallback;
}

std::string NodeContext::stringAttribute(const std::string& name, const std::string& fallback) const {
    auto* attribute = find(name, ir::Attribute::Kind::String);
    return attribute ? attribute->s : fallback;
}

std::vector<std::int64_t> NodeContext::intsAttribute(const std::string& name, std::vector<std::int64_t> fallback) const {
    auto* attribute = find(name, ir::Attribute::Kind::Ints);
    return attribute ? attribute->ints : fallback;
}

std::vector<float> NodeContext::floatsAttribute(const std::string& name, std::vector<float> fallback) const {
    auto* attribute = find(name, ir::Attribute::Kind::Floats);
    return attribute ? attribute->floats : fallback;
}

std::vector<std::string> NodeContext::stringsAttribute(const std::string& name) const {
    auto* attribute = find(name, ir::Attribute::Kind::Strings);
    return attribute ? attribute->strings : std::vector<std::string>{};
}

const Tensor* NodeContext::tensorAttribute(const std::string& name) const {
    auto* attribute = find(name, ir::Attribute::Kind::Tensor);
    return attribute ? &attribute->t : nullptr;
}

std::string NodeContext::label() const {
    return node_.opType + " (node '" + node_.name + "')";
}

void NodeContext::unsupported(const std::string& what) const {
    throw RuntimeError(RuntimeError::Kind::unsupportedOperator, label() + ": " + what);
}

void NodeContext::invalid(const std::string& what) const {
    throw RuntimeError(RuntimeError::Kind::invalidModel, label() + ": " + what);
}

Tensor ExecutionContext::allocate(ElementType type, std::vector<std::int64_t> shape) {
    // check() is reached only when allows() rejects the request, and is given a description of the
    // requested tensor for its report.
    if (!limit_.allows(shape, elementSize(type))) limit_.check(shape, elementSize(type), "a " + elementTypeName(type) + " tensor of shape " + kernels::shapeText(shape));
    return Tensor::uninitialized(type, std::move(shape));
}

// A later add() under the same name replaces the earlier factory.
void KernelRegistry::add(const std::string& opType, KernelFactory factory) { factories_[opType] = std::move(factory); }

const KernelFactory* KernelRegistry::find(const std::string& opType) const {
    auto it = factories_.find(opType);
    return it == factories_.end() ? nullptr : &it->second;
}

const KernelFactory* KernelRegistry::find(const ir::Node& node) const {
    // An empty domain or "ai.onnx" is looked up by the bare type; any other domain is prefixed, so
    // domain "custom" with type "Foo" looks up "custom.Foo".
    bool defaultDomain = node.domain.empty() || node.domain == "ai.onnx";
    return find(defaultDomain ? node.opType : node.domain + "." + node.opType);
}

// Names come out in std::map key order, that is, sorted.
std::vector<std::string> KernelRegistry::names() const {
    std::vector<std::string> names;
    for (auto& [name, factory] : factories_) names.push_back(name);
    return names;
}

const KernelRegistry& KernelRegistry::shared() {
    // A function-local static is initialized once, on the first call, and C++ makes that
    // initialization thread-safe. Because add() overwrites, a family registered later wins any
    // name clash with an earlier one.
    static const KernelRegistry registry = [] {
        KernelRegistry r;
        kernels::registerElementwise(r);
        kernels::registerMatrix(r);
        kernels::registerConvolution(r);
        kernels::registerNormalization(r);
        kernels::registerRecurrent(r);
        kernels::registerSoftmax(r);
        kernels::registerReduction(r);
        kernels::registerShape(r);
        kernels::registerIndexing(r);
        kernels::registerQuantization(r);
        kernels::registerProgramKernels(r);
        return r;
    }();
    return registry;
}

void fail(const std::string& message) { throw RuntimeError(RuntimeError::Kind::executionFailed, message); }

std::vector<std::string> supportedOperators() {
    // The default operator set only: kernels of other domains carry a qualified name with a dot.
    std::vector<std::string> names;
    // Qualified names such as "custom.Foo" contain a dot and are left out.
    for (auto& name : KernelRegistry::shared().names())
        if (name.find('.') == std::string::npos) names.push_back(name);
    return names;
}

}  // namespace platform::ml::runtime
