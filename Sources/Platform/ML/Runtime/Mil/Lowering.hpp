#pragma once

#include "Platform/ML/Runtime/Ir/Model.hpp"
#include "Platform/ML/Runtime/Mil/Constant.hpp"
#include "Platform/ML/Runtime/Mil/Program.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// Turns one function of a program into the runtime's intermediate form: each operation becomes one or a
// few nodes over the shared kernels (operators of the default set where their meaning is the same,
// "quendel.mil" kernels where it differs). Values of declared fp16 type compute in float32.
namespace platform::ml::runtime::mil {

// The domain of the kernels written for this format's own semantics.
inline constexpr const char* kernelDomain = "quendel.mil";

struct StateBinding {
    std::string name;      // the state parameter
    Type type;             // the wrapped tensor type
    std::string graphInput;
    std::string graphOutput;  // empty when the function never writes the state
};

struct LoweredFunction {
    ir::Model model;
    std::vector<StateBinding> states;
};

// Lowers `function`. Every operation is checked first; all unsupported ones are named at once. Constants
// sized by the program (decompressed weights, default parameters) are held to `limit` before they are built.
// Throws RuntimeError.
LoweredFunction lowerFunction(const Function& function, WeightSource& weights, const AllocationLimit& limit);

// The operation names this front end accepts.
std::vector<std::string> supportedOperations();

class Lowering;

// What an operation's lowering sees: its statement, its parameters (arguments or, for the older
// compile-time operators, attributes), and the means to add nodes and bind its results.
class OpContext {
public:
    OpContext(Lowering& lowering, const Statement& statement) : lowering_(lowering), statement_(statement) {}

    const Statement& statement() const { return statement_; }
    int opset() const;
    // What a constant this operation builds may take.
    const AllocationLimit& limit() const;
    bool has(const std::string& name) const;

    // The graph value of a tensor parameter (a literal becomes a graph constant). Throws when missing.
    std::string input(const std::string& name) const;
    // The graph value, or "" when the parameter is absent.
    std::string optionalInput(const std::string& name) const;
    // The values of a parenthesised list parameter (a single value gives a list of one).
    std::vector<std::string> inputList(const std::string& name) const;
    const Type& typeOf(const std::string& name) const;
    std::vector<Type> typesOf(const std::string& name) const;
    // The parameter's value when known at load time.
    const Constant* constant(const std::string& name) const;

    // Compile-time parameters; a missing one takes the fallback, or is an error without one.
    std::int64_t integer(const std::string& name, std::optional<std::int64_t> fallback = std::nullopt) const;
    std::vector<std::int64_t> integers(const std::string& name, std::optional<std::vector<std::int64_t>> fallback = std::nullopt) const;
    double real(const std::string& name, std::optional<double> fallback = std::nullopt) const;
    bool flag(const std::string& name, std::optional<bool> fallback = std::nullopt) const;
    std::string text(const std::string& name, std::optional<std::string> fallback = std::nullopt) const;

    // Adds a node and returns the name of its (first) output.
    std::string node(const std::string& opType, std::vector<std::string> inputs, std::map<std::string, ir::Attribute> attributes = {},
                     const std::string& domain = "") const;
    std::vector<std::string> nodes(const std::string& opType, std::vector<std::string> inputs, std::size_t outputCount,
                                   std::map<std::string, ir::Attribute> attributes = {}, const std::string& domain = "") const;
    std::string tensor(Tensor value) const;  // a graph constant
    std::string integersTensor(const std::vector<std::int64_t>& values) const;
    std::string scalar(float value) const;
    std::string scalarInteger(std::int64_t value) const;
    // x cast to the computing type of `to` when its declared type computes differently.
    std::string castTo(const std::string& value, DataType from, DataType to) const;

    std::size_t resultCount() const { return statement_.results.size(); }
    const Type& resultType(std::size_t index = 0) const;
    void bind(std::size_t index, const std::string& value) const;
    void bindConstant(std::size_t index, Constant value) const;

    [[noreturn]] void unsupported(const std::string& what) const;
    [[noreturn]] void invalid(const std::string& what) const;

private:
    const Argument* find(const std::string& name) const;
    Lowering& lowering_;
    const Statement& statement_;
};

// The declared rank of a tensor parameter.
inline std::size_t rankOf(const OpContext& c, const std::string& name) { return c.typeOf(name).dims.size(); }

using OpLowering = std::function<void(OpContext&)>;

// Each family adds its operations.
void addMathOperations(std::map<std::string, OpLowering>& table);
void addTensorOperations(std::map<std::string, OpLowering>& table);
void addNetworkOperations(std::map<std::string, OpLowering>& table);

// Attribute builders.
ir::Attribute intAttribute(std::int64_t value);
ir::Attribute floatAttribute(float value);
ir::Attribute stringAttribute(std::string value);
ir::Attribute intsAttribute(std::vector<std::int64_t> values);
ir::Attribute stringsAttribute(std::vector<std::string> values);
ir::Attribute floatsAttribute(std::vector<float> values);

// The ONNX-numbered element type code of a declared type's computing type (Cast's "to").
std::int64_t castCode(DataType type);

}  // namespace platform::ml::runtime::mil
