/*
 * Turns one parsed MIL function into an ir::Model graph plus its state bindings. run first checks
 * that every operation is supported, then adds parameters as graph inputs, lowers statements
 * strictly in order, and finally adds outputs and state write-backs. For each statement, an
 * OpContext lets the per-operation lowerings read parameters (as graph values or as load-time
 * constants), emit nodes and bind results into the Lowering's variable map. Constant results stay
 * as load-time values until first used as a graph value. State variables are tracked by their
 * current graph value, which writes replace.
 */
#include "Platform/ML/Runtime/Mil/Lowering.hpp"

#include "Platform/ML/Runtime/Graph.hpp"
#include "Platform/ML/Runtime/InvalidModel.hpp"
#include "Platform/ML/Runtime/Mil/ProducedTypes.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>
#include <set>

namespace platform::ml::runtime::mil {

namespace {

// Every located error starts with this prefix; lowerStatement relies on it to tell errors that are
// already located from those it still has to wrap.
std::string lineText(int line) { return "model.mil line " + std::to_string(line); }

// Built once on the first call as a function-local static. If a later add* function registers a
// name an earlier one used, the later lowering wins.
const std::map<std::string, OpLowering>& operationTable() {
    static const std::map<std::string, OpLowering> table = [] {
        std::map<std::string, OpLowering> t;
        addMathOperations(t);
        addTensorOperations(t);
        addNetworkOperations(t);
        return t;
    }();
    return table;
}

// These three operations are lowered by lowerState rather than through the table.
bool isStateOperation(const std::string& op) { return op == "read_state" || op == "write_state" || op == "coreml_update_state"; }

// Names accepted as compile-time operations. const is handled directly; the constexpr_ forms go to
// evaluateConstantOperation. checkSupported refuses constexpr_ names not in this set before
// lowering starts.
const std::set<std::string>& constantOperations() {
    static const std::set<std::string> names = {"const",
                                                "constexpr_affine_dequantize",
                                                "constexpr_cast",
                                                "constexpr_lut_to_dense",
                                                "constexpr_sparse_to_dense",
                                                "constexpr_blockwise_shift_scale",
                                                "constexpr_lut_to_sparse",
                                                "constexpr_sparse_blockwise_shift_scale"};
    return names;
}

// The interface element types a program may take or give.
std::optional<ElementType> interfaceType(DataType type) {
    // Any other data type yields nullopt, which addInputs refuses for a parameter.
    switch (type) {
    case DataType::fp32: return ElementType::Float32;
    case DataType::fp16: return ElementType::Float16;
    case DataType::int32: return ElementType::Int32;
    case DataType::int8: return ElementType::Int8;
    default: return std::nullopt;
    }
}

// What callers receive for a result type (narrow or unusual types widen to what arrays hold).
ElementType outputType(DataType type) {
    // Interface types map to themselves and fp64 gets Float64. Any other float becomes Float32,
    // and everything else, including boolean, becomes Int32.
    if (auto known = interfaceType(type)) return *known;
    if (type == DataType::fp64) return ElementType::Float64;
    if (isFloat(type)) return ElementType::Float32;
    return ElementType::Int32;
}

// Each size the operation gives where both sides know it equals the declared one ("?" takes any).
bool fitsDeclaration(const std::vector<std::int64_t>& produced, const std::vector<std::int64_t>& declared) {
    // Negative sizes stand for unknown ones. For example, produced [2,-1] fits declared [-1,3],
    // but a rank mismatch never fits.
    if (produced.size() != declared.size()) return false;
    for (std::size_t k = 0; k < produced.size(); ++k)
        if (produced[k] >= 0 && declared[k] >= 0 && produced[k] != declared[k]) return false;
    return true;
}

// Every size the declaration fixes is known to be given: nothing is left to check when the program runs.
bool settlesDeclaration(const std::vector<std::int64_t>& produced, const std::vector<std::int64_t>& declared) {
    // Stricter than fitsDeclaration: produced [-1,3] does not settle declared [2,3], because the 2
    // is not known to hold. Produced [2,-1] does settle declared [2,-1].
    if (produced.size() != declared.size()) return false;
    for (std::size_t k = 0; k < produced.size(); ++k)
        if (declared[k] >= 0 && produced[k] != declared[k]) return false;
    return true;
}

}  // namespace

// Holds all state for lowering one function: the growing result model, the variable map from MIL
// names to values or constants, the literal cache, the state tracking and the counter behind fresh
// names.
class Lowering {
public:
    // Exactly one of value or constant describes an ordinary result. Const and constexpr results
    // hold a constant; node results hold a graph value.
    struct Variable {
        Type type;
        std::string value;  // the graph value; empty until a constant is first used as one
        std::optional<Constant> constant;
        // Set only for state parameters, whose values are reached through stateValues_ instead.
        bool isState = false;
        int line = 0;
    };

    Lowering(const Function& function, WeightSource& weights, const AllocationLimit& limit)
        : function_(function), weights_(weights), limit_(limit) {}

    LoweredFunction run();

    const Function& function() const { return function_; }
    WeightSource& weights() { return weights_; }
    const AllocationLimit& limit() const { return limit_; }
    ir::Model& model() { return result_.model; }

    // One counter serves every hint, so names stay unique across the model; for example, two calls
    // with hint x give x#0 and x#1 at most counter values.
    std::string fresh(const std::string& hint) { return hint + "#" + std::to_string(counter_++); }

    // Statements are lowered in order, so a name used before the statement defining it is refused
    // here.
    Variable& variable(const std::string& name, int line) {
        auto found = variables_.find(name);
        if (found == variables_.end()) invalidModel(lineText(line) + ": '" + name + "' is not defined before its use");
        return found->second;
    }

    std::string valueOf(const std::string& name, int line) {
        Variable& v = variable(name, line);
        if (v.isState) invalidModel(lineText(line) + ": the state '" + name + "' can only be read with read_state");
        // The first use of a constant as a tensor copies it into the model's constants under its
        // own MIL name. Later uses reuse that name; string constants are refused.
        if (v.value.empty()) {
            if (!v.constant || v.constant->isString())
                invalidModel(lineText(line) + ": '" + name + "' is a string, not a tensor");
            result_.model.constants[name] = v.constant->tensor;
            v.value = name;
        }
        return v.value;
    }

    // Decoded constants are cached by the literal's address, so each literal's data, including any
    // weights, is read once. The pointer stays valid because the function outlives the lowering.
    const Constant& literalConstant(const Literal& literal, const std::string& where) {
        auto found = literals_.find(&literal);
        if (found == literals_.end()) found = literals_.emplace(&literal, constantOf(literal, weights_, where)).first;
        return found->second;
    }

    // Only decoding is cached; each call adds a new graph constant under a fresh name, even for
    // the same literal.
    std::string literalValue(const Literal& literal, const std::string& where) {
        const Constant& constant = literalConstant(literal, where);
        if (constant.isString()) invalidModel(where + ": a string where a tensor is expected");
        std::string name = fresh("literal");
        result_.model.constants[name] = constant.tensor;
        return name;
    }

    // The declared type and line are taken from the result, overwriting whatever the caller set; a
    // second definition of a name is refused.
    void define(const Result& result, Variable variable, int line) {
        variable.type = result.type;
        variable.line = line;
        if (!variables_.emplace(result.name, std::move(variable)).second)
            invalidModel(lineText(line) + ": '" + result.name + "' is defined twice");
    }

    std::map<std::string, std::string>& stateValues() { return stateValues_; }

    // Compares result `index` of `statement` with what its operation gives (`produced`, null when that is
    // not worked out at load). A mismatch is refused now; what the load cannot settle is left to the run.
    void checkResult(const Statement& statement, std::size_t index, const ProducedType* produced);

private:
    void lowerStatement(const Statement& statement);
    void lowerState(const Statement& statement);
    void addInputs();
    void addOutputs();
    void checkSupported() const;

    const Function& function_;
    WeightSource& weights_;
    // Held by value, so the caller's limit need not outlive the lowering.
    AllocationLimit limit_;
    LoweredFunction result_;
    std::unordered_map<std::string, Variable> variables_;
    std::map<const Literal*, Constant> literals_;
    // Starts as the state's own input name and is replaced by each write_state or
    // coreml_update_state.
    std::map<std::string, std::string> stateValues_;  // state -> its current graph value
    std::vector<std::string> stateOrder_;
    int counter_ = 0;
};

// ---- OpContext ------------------------------------------------------------------------------------------

int OpContext::opset() const { return lowering_.function().opsetVersion; }

const AllocationLimit& OpContext::limit() const { return lowering_.limit(); }

const Argument* OpContext::find(const std::string& name) const {
    if (const Argument* argument = statement_.argument(name)) return argument;
    return nullptr;
}

bool OpContext::has(const std::string& name) const { return find(name) || statement_.attribute(name); }

// Returns an empty string when the parameter is neither an argument nor an attribute. Attributes
// and literals become new graph constants, and a one-item list is unwrapped. A longer list is
// refused, because a single value is expected.
std::string OpContext::optionalInput(const std::string& name) const {
    const Argument* argument = find(name);
    std::string where = lineText(statement_.line) + ": " + statement_.op + " parameter '" + name + "'";
    if (!argument) {
        if (const Literal* attribute = statement_.attribute(name)) return lowering_.literalValue(*attribute, where);
        return {};
    }
    switch (argument->kind) {
    case Argument::Kind::variable: return lowering_.valueOf(argument->name, statement_.line);
    case Argument::Kind::literal: return lowering_.literalValue(*argument->literal, where);
    case Argument::Kind::list:
        if (argument->items.size() == 1) {
            const Argument& item = argument->items.front();
            return item.kind == Argument::Kind::variable ? lowering_.valueOf(item.name, statement_.line) : lowering_.literalValue(*item.literal, where);
        }
        invalid("parameter '" + name + "' is a list where one value is expected");
    }
    return {};
}

// Like optionalInput, but absence is an error.
std::string OpContext::input(const std::string& name) const {
    std::string value = optionalInput(name);
    if (value.empty()) invalid("the parameter '" + name + "' is missing");
    return value;
}

// A non-list argument comes back as a one-element list. A parameter given only as an attribute is
// refused, because find sees arguments alone.
std::vector<std::string> OpContext::inputList(const std::string& name) const {
    const Argument* argument = find(name);
    if (!argument) invalid("the parameter '" + name + "' is missing");
    if (argument->kind != Argument::Kind::list) return {input(name)};
    std::vector<std::string> values;
    std::string where = lineText(statement_.line) + ": " + statement_.op + " parameter '" + name + "'";
    for (const Argument& item : argument->items)
        values.push_back(item.kind == Argument::Kind::variable ? lowering_.valueOf(item.name, statement_.line) : lowering_.literalValue(*item.literal, where));
    return values;
}

// Follows the same lookup order as optionalInput: attribute when there is no argument, and a
// one-item list unwrapped. A variable's type is its declared result or parameter type.
const Type& OpContext::typeOf(const std::string& name) const {
    const Argument* argument = find(name);
    if (!argument) {
        if (const Literal* attribute = statement_.attribute(name)) return attribute->type;
        invalid("the parameter '" + name + "' is missing");
    }
    if (argument->kind == Argument::Kind::list) {
        if (argument->items.size() != 1) invalid("parameter '" + name + "' is a list where one value is expected");
        argument = &argument->items.front();
    }
    if (argument->kind == Argument::Kind::literal) return argument->literal->type;
    return lowering_.variable(argument->name, statement_.line).type;
}

// Without a list, this falls back to typeOf and wraps the single type.
std::vector<Type> OpContext::typesOf(const std::string& name) const {
    const Argument* argument = find(name);
    if (!argument || argument->kind != Argument::Kind::list) return {typeOf(name)};
    std::vector<Type> types;
    for (const Argument& item : argument->items)
        types.push_back(item.kind == Argument::Kind::literal ? item.literal->type : lowering_.variable(item.name, statement_.line).type);
    return types;
}

// Returns a value known at load time, or null. Literals and attributes always have one. Variables
// have one only when defined by const or a constexpr operation, so node outputs give null, as does
// a list of more than one item.
const Constant* OpContext::constant(const std::string& name) const {
    const Argument* argument = find(name);
    std::string where = lineText(statement_.line) + ": " + statement_.op + " parameter '" + name + "'";
    if (!argument) {
        if (const Literal* attribute = statement_.attribute(name)) return &lowering_.literalConstant(*attribute, where);
        return nullptr;
    }
    if (argument->kind == Argument::Kind::list && argument->items.size() == 1) argument = &argument->items.front();
    if (argument->kind == Argument::Kind::literal) return &lowering_.literalConstant(*argument->literal, where);
    if (argument->kind == Argument::Kind::variable) {
        auto& v = lowering_.variable(argument->name, statement_.line);
        return v.constant ? &*v.constant : nullptr;
    }
    return nullptr;
}

namespace {
// A parameter that is absent with no fallback is an invalid model, not an unsupported one.
template <typename T> T fallbackOr(const OpContext& context, const std::string& name, const std::optional<T>& fallback) {
    if (!fallback) context.invalid("the parameter '" + name + "' is missing");
    return *fallback;
}
}  // namespace

std::int64_t OpContext::integer(const std::string& name, std::optional<std::int64_t> fallback) const {
    if (!has(name)) return fallbackOr(*this, name, fallback);
    const Constant* value = constant(name);
    // A parameter that is present but only computed at run time is reported as unsupported, not
    // invalid.
    if (!value) unsupported("the parameter '" + name + "' must be known when the model loads");
    auto values = value->integers();
    if (values.size() != 1) invalid("the parameter '" + name + "' must be a single integer");
    return values.front();
}

// Any number of integers is accepted, including none; callers check the length.
std::vector<std::int64_t> OpContext::integers(const std::string& name, std::optional<std::vector<std::int64_t>> fallback) const {
    if (!has(name)) return fallbackOr(*this, name, fallback);
    const Constant* value = constant(name);
    if (!value) unsupported("the parameter '" + name + "' must be known when the model loads");
    if (value->isString()) invalid("the parameter '" + name + "' must be integers");
    return value->integers();
}

double OpContext::real(const std::string& name, std::optional<double> fallback) const {
    if (!has(name)) return fallbackOr(*this, name, fallback);
    const Constant* value = constant(name);
    if (!value) unsupported("the parameter '" + name + "' must be known when the model loads");
    auto values = value->reals();
    // Exactly one number is required.
    if (value->isString() || values.size() != 1) invalid("the parameter '" + name + "' must be a single number");
    return values.front();
}

// A flag is read as an integer; any nonzero value is true.
bool OpContext::flag(const std::string& name, std::optional<bool> fallback) const {
    if (!has(name)) return fallbackOr(*this, name, fallback);
    return integer(name) != 0;
}

std::string OpContext::text(const std::string& name, std::optional<std::string> fallback) const {
    if (!has(name)) return fallbackOr(*this, name, fallback);
    const Constant* value = constant(name);
    if (!value) unsupported("the parameter '" + name + "' must be known when the model loads");
    // Exactly one string is required.
    if (!value->isString() || value->strings.size() != 1) invalid("the parameter '" + name + "' must be a string");
    return value->strings.front();
}

// Appends one node to the model in call order, so the graph follows lowering order. Output names
// are fresh names derived from the statement's first result, or from the op when it has none. The
// node is named after the line and op for error reporting.
std::vector<std::string> OpContext::nodes(const std::string& opType, std::vector<std::string> inputs, std::size_t outputCount,
                                          std::map<std::string, ir::Attribute> attributes, const std::string& domain) const {
    ir::Node node;
    node.opType = opType;
    node.domain = domain;
    node.name = lineText(statement_.line) + " " + statement_.op;
    node.inputs = std::move(inputs);
    for (std::size_t k = 0; k < outputCount; ++k) node.outputs.push_back(lowering_.fresh(statement_.results.empty() ? statement_.op : statement_.results.front().name));
    node.attributes = std::move(attributes);
    auto outputs = node.outputs;
    lowering_.model().nodes.push_back(std::move(node));
    return outputs;
}

std::string OpContext::node(const std::string& opType, std::vector<std::string> inputs, std::map<std::string, ir::Attribute> attributes,
                            const std::string& domain) const {
    return nodes(opType, std::move(inputs), 1, std::move(attributes), domain).front();
}

std::string OpContext::tensor(Tensor value) const {
    std::string name = lowering_.fresh("constant");
    lowering_.model().constants[name] = std::move(value);
    return name;
}

// Always a 1-D int64 tensor of the vector's length; an empty vector gives shape [0].
std::string OpContext::integersTensor(const std::vector<std::int64_t>& values) const {
    Tensor t(ElementType::Int64, {static_cast<std::int64_t>(values.size())});
    std::copy(values.begin(), values.end(), t.data<std::int64_t>());
    return tensor(std::move(t));
}

// A rank-0 float32 tensor holding one value.
std::string OpContext::scalar(float value) const {
    Tensor t(ElementType::Float32, {});
    t.data<float>()[0] = value;
    return tensor(std::move(t));
}

// A rank-0 int64 tensor holding one value.
std::string OpContext::scalarInteger(std::int64_t value) const {
    Tensor t(ElementType::Int64, {});
    t.data<std::int64_t>()[0] = value;
    return tensor(std::move(t));
}

std::string OpContext::castTo(const std::string& value, DataType from, DataType to) const {
    // The classes are float, boolean and everything else, and only a change of class emits a Cast.
    // For example, int32 to int8 returns the value unchanged, while int32 to fp16 casts.
    bool sameClass = (isFloat(from) == isFloat(to)) && ((from == DataType::boolean) == (to == DataType::boolean));
    if (sameClass) return value;
    return node("Cast", {value}, {{"to", intAttribute(castCode(to))}});
}

const Type& OpContext::resultType(std::size_t index) const {
    if (index >= statement_.results.size()) invalid("has fewer results than it produces");
    return statement_.results[index].type;
}

// Defines result index as the given graph value; binding the same index twice is refused by define
// as a duplicate.
void OpContext::bind(std::size_t index, const std::string& value) const {
    if (index >= statement_.results.size()) invalid("has fewer results than it produces");
    Lowering::Variable variable;
    variable.value = value;
    lowering_.define(statement_.results[index], std::move(variable), statement_.line);
}

void OpContext::bindConstant(std::size_t index, Constant value) const {
    if (index >= statement_.results.size()) invalid("has fewer results than it produces");
    Lowering::Variable variable;
    // The constant takes the declared result type, replacing the type it was built with.
    value.type = statement_.results[index].type;
    variable.constant = std::move(value);
    lowering_.define(statement_.results[index], std::move(variable), statement_.line);
}

// Kept apart from invalid by error kind, so callers can tell operations this runtime cannot run
// from malformed models.
void OpContext::unsupported(const std::string& what) const {
    throw RuntimeError(RuntimeError::Kind::unsupportedOperator, lineText(statement_.line) + ": " + statement_.op + ": " + what);
}

void OpContext::invalid(const std::string& what) const {
    throw RuntimeError(RuntimeError::Kind::invalidModel, lineText(statement_.line) + ": " + statement_.op + ": " + what);
}

// ---- Lowering -------------------------------------------------------------------------------------------

void Lowering::checkResult(const Statement& statement, std::size_t index, const ProducedType* produced) {
    const Result& result = statement.results[index];
    const Type& declared = result.type;
    // Non-tensor declared types are not checked.
    if (declared.kind != Type::Kind::tensor) return;
    std::string subject = lineText(statement.line) + ": " + statement.op + " '" + result.name + "'";
    if (produced) {
        const auto& types = produced->dataTypes;
        // An empty list of produced data types accepts any declared type.
        bool typeFits = types.empty() || std::find(types.begin(), types.end(), declared.dataType) != types.end();
        if (!typeFits || (produced->dims && !fitsDeclaration(*produced->dims, declared.dims))) {
            Type given = declared;
            if (!types.empty()) given.dataType = types.front();
            if (produced->dims) given.dims = *produced->dims;
            std::string text = produced->dims ? given.text() : dataTypeText(given.dataType);
            invalidModel(subject + " produces " + text + " but is declared " + declared.text());
        }
        // When the known sizes settle the declaration, nothing is recorded for a run-time check.
        if (produced->dims && settlesDeclaration(*produced->dims, declared.dims)) return;
    }
    auto found = variables_.find(result.name);
    if (found == variables_.end()) return;
    const Variable& variable = found->second;
    // Constants are compared with their actual tensor shape; strings have none to compare.
    if (variable.constant) {
        if (!variable.constant->isString() && !fitsDeclaration(variable.constant->tensor.shape(), declared.dims)) {
            Type given = declared;
            given.dims = variable.constant->tensor.shape();
            invalidModel(subject + " produces " + given.text() + " but is declared " + declared.text());
        }
        return;
    }
    // Left for the run: the declared shape is attached to the graph value. emplace keeps an
    // existing entry, so a value bound to several results is checked only against the first
    // declaration recorded.
    if (!variable.value.empty()) result_.model.declaredShapes.emplace(variable.value, ir::DeclaredShape{declared.dims, subject, declared.text()});
}

// Scans every statement before anything is lowered, so one error lists every unsupported
// operation. The map keeps each op's first line and lists ops in name order.
void Lowering::checkSupported() const {
    const auto& table = operationTable();
    std::map<std::string, int> unsupported;
    for (const auto& statement : function_.statements) {
        const auto& op = statement.op;
        if (constantOperations().count(op) || isStateOperation(op) || table.count(op)) continue;
        unsupported.emplace(op, statement.line);
    }
    if (unsupported.empty()) return;
    std::string list;
    for (auto& [op, line] : unsupported) list += (list.empty() ? "" : ", ") + op + " (line " + std::to_string(line) + ")";
    throw RuntimeError(RuntimeError::Kind::unsupportedOperator, "function '" + function_.name + "' uses operations this runtime does not execute: " + list);
}

void Lowering::addInputs() {
    for (const auto& parameter : function_.parameters) {
        Variable variable;
        variable.type = parameter.type;
        variable.line = function_.line;
        auto type = interfaceType(parameter.type.dataType);
        // Only fp32, fp16, int32 and int8 tensors or states can be graph inputs.
        if (parameter.type.kind == Type::Kind::other || !type)
            invalidModel(lineText(function_.line) + ": parameter '" + parameter.name + "' of function '" + function_.name + "' has the type " +
                         parameter.type.text() + ", which a model interface cannot carry (fp32, fp16, int32 or int8 tensors)");
        ir::Value value;
        value.info.name = parameter.name;
        value.info.type = *type;
        value.info.shape = parameter.type.dims;
        value.info.dimensionNames.assign(value.info.shape.size(), "");
        if (parameter.type.kind == Type::Kind::state) {
            // A state becomes a graph input of its own name and starts as its own current value.
            // Its kind is switched to tensor so typeOf reports a tensor. It needs a fixed shape
            // and is never reshaped.
            if (!parameter.type.fixedShape()) invalidModel(lineText(function_.line) + ": state '" + parameter.name + "' needs a fixed shape");
            variable.isState = true;
            stateValues_[parameter.name] = parameter.name;
            stateOrder_.push_back(parameter.name);
            result_.states.push_back({parameter.name, parameter.type, parameter.name, {}});
            variable.type.kind = Type::Kind::tensor;
        } else if (parameter.type.dims.empty()) {
            // A scalar travels as a one-element array.
            value.info.shape = {1};
            value.info.dimensionNames = {""};
        }
        result_.model.inputs.push_back(value);
        // Scalar parameters enter as shape [1]. They are reshaped with an empty shape tensor back
        // to rank 0, and the variable takes that node's output.
        if (!variable.isState && parameter.type.dims.empty()) {
            ir::Node reshape;
            reshape.opType = "Reshape";
            reshape.name = "scalar input " + parameter.name;
            std::string shape = fresh("shape");
            result_.model.constants[shape] = Tensor(ElementType::Int64, {0});
            reshape.inputs = {parameter.name, shape};
            reshape.outputs = {fresh(parameter.name)};
            variable.value = reshape.outputs.front();
            result_.model.nodes.push_back(std::move(reshape));
        } else {
            variable.value = parameter.name;
        }
        if (!variables_.emplace(parameter.name, std::move(variable)).second)
            invalidModel(lineText(function_.line) + ": parameter '" + parameter.name + "' is declared twice");
    }
}

// read_state binds the state's current value and checks it against the state's type. write_state
// and coreml_update_state replace the current value without emitting a node, so later reads see
// the new data. coreml_update_state also binds the new value as its one result.
void Lowering::lowerState(const Statement& statement) {
    OpContext context(*this, statement);
    // coreml_update_state names its state parameter state; the other two use input.
    const Argument* stateArgument = statement.argument(statement.op == "coreml_update_state" ? "state" : "input");
    if (!stateArgument || stateArgument->kind != Argument::Kind::variable) context.invalid("needs a state parameter");
    Variable& state = variable(stateArgument->name, statement.line);
    if (!state.isState) context.invalid("'" + stateArgument->name + "' is not a state");
    // This is a reference into stateValues_, so assigning it below updates the tracked value.
    std::string& current = stateValues_[stateArgument->name];
    if (statement.op == "read_state") {
        if (statement.results.size() != 1) context.invalid("must have one result");
        context.bind(0, current);
        ProducedType produced{{state.type.dataType}, state.type.dims};
        checkResult(statement, 0, &produced);
        return;
    }
    std::string dataName = statement.op == "write_state" ? "data" : "value";
    const Type& dataType = context.typeOf(dataName);
    // The data type must match the state exactly, and a fixed shape must equal the state's; an
    // unknown shape is let through.
    if (dataType.dataType != state.type.dataType || (dataType.fixedShape() && dataType.dims != state.type.dims))
        context.invalid("writes " + dataType.text() + " into the state '" + stateArgument->name + "' of " + state.type.text());
    current = context.input(dataName);
    if (statement.op == "coreml_update_state") {
        if (statement.results.size() != 1) context.invalid("must have one result");
        context.bind(0, current);
        ProducedType produced{{state.type.dataType}, state.type.dims};
        checkResult(statement, 0, &produced);
    } else if (!statement.results.empty()) {
        context.invalid("has no result");
    }
}

// const statements bind their decoded literal directly, and constexpr_ statements are evaluated at
// load time into constants. State operations go to lowerState. Every other statement runs its
// table lowering; each declared result must then be bound, and is checked against producedTypes.
void Lowering::lowerStatement(const Statement& statement) {
    OpContext context(*this, statement);
    std::string where = lineText(statement.line) + ": " + statement.op;
    if (statement.op == "const") {
        const Literal* value = statement.attribute("val");
        if (!value) context.invalid("has no value");
        if (statement.results.size() != 1) context.invalid("must have one result");
        Constant constant = literalConstant(*value, where);
        // Only the data type is compared here; checkResult compares the shape.
        if (constant.type.dataType != statement.results[0].type.dataType)
            context.invalid("its value is " + dataTypeText(constant.type.dataType) + " but its result is declared " +
                            dataTypeText(statement.results[0].type.dataType));
        context.bindConstant(0, std::move(constant));
        checkResult(statement, 0, nullptr);
        return;
    }
    if (statement.op.rfind("constexpr_", 0) == 0) {
        ConstantParameter parameter = [&](const std::string& name) -> const Constant* {
            const Constant* value = context.constant(name);
            if (!value && context.has(name)) context.invalid("the parameter '" + name + "' must be a constant");
            return value;
        };
        std::optional<std::vector<Constant>> values;
        try {
            values = evaluateConstantOperation(statement.op, parameter, statement.results, limit_);
        } catch (const ArithmeticOverflowError& error) {
            context.invalid(error.what());
        } catch (const RuntimeError& error) {
            // Errors that already carry a model.mil location are rethrown unchanged; others are
            // wrapped with this statement's line and op.
            if (std::string(error.what()).rfind("model.mil", 0) == 0) throw;
            context.invalid(error.what());
        }
        // nullopt means the evaluator does not know the operation; that is reported as
        // unsupported.
        if (!values) context.unsupported("not a known compile-time operation");
        for (std::size_t k = 0; k < values->size(); ++k) context.bindConstant(k, std::move((*values)[k]));
        for (std::size_t k = 0; k < values->size(); ++k) checkResult(statement, k, nullptr);
        return;
    }
    if (isStateOperation(statement.op)) {
        lowerState(statement);
        return;
    }
    const auto& table = operationTable();
    // at cannot miss here, because checkSupported already refused every op missing from the table.
    table.at(statement.op)(context);
    for (const auto& result : statement.results)
        if (!variables_.count(result.name)) context.invalid("gives no value for its result '" + result.name + "'");
    std::vector<ProducedType> produced = producedTypes(context);
    for (std::size_t k = 0; k < statement.results.size(); ++k) checkResult(statement, k, k < produced.size() ? &produced[k] : nullptr);
}

// Each listed output becomes a graph output named after the MIL variable. Scalars are reshaped to
// [1]. A value under another name gets an Identity that gives it the output's name. States and
// non-tensors are refused, and duplicate names are refused.
void Lowering::addOutputs() {
    std::set<std::string> seen;
    for (const auto& name : function_.outputs) {
        if (!seen.insert(name).second) invalidModel("function '" + function_.name + "' lists the output '" + name + "' twice");
        Variable& v = variable(name, function_.line);
        if (v.isState) invalidModel("function '" + function_.name + "' returns the state '" + name + "' itself");
        if (v.type.kind != Type::Kind::tensor) invalidModel("function '" + function_.name + "' returns '" + name + "', which is not a tensor");
        std::string value = valueOf(name, v.line);
        ir::Node node;
        node.name = "output " + name;
        if (v.type.dims.empty()) {
            // A scalar result travels as a one-element array.
            node.opType = "Reshape";
            std::string shape = fresh("shape");
            result_.model.constants[shape] = Tensor(ElementType::Int64, {1});
            // The one-entry shape [1] turns a rank-0 value into a one-element array.
            result_.model.constants[shape].data<std::int64_t>()[0] = 1;
            node.inputs = {value, shape};
        } else if (value != name) {
            node.opType = "Identity";
            node.inputs = {value};
        }
        if (!node.opType.empty()) {
            // This happens only for a scalar whose value already uses the output name. The old
            // value is renamed everywhere, in node outputs, node inputs and constants, to free the
            // name for the Reshape's output.
            if (value == name) {
                // The name is taken by the value itself (a constant or parameter): rename the value.
                std::string renamed = fresh(name);
                for (auto& n : result_.model.nodes)
                    for (auto& out : n.outputs)
                        if (out == name) out = renamed;
                for (auto& n : result_.model.nodes)
                    for (auto& in : n.inputs)
                        if (in == name) in = renamed;
                if (auto c = result_.model.constants.find(name); c != result_.model.constants.end()) {
                    result_.model.constants[renamed] = c->second;
                    result_.model.constants.erase(c);
                }
                node.inputs[0] = renamed;
                v.value = renamed;
            }
            node.outputs = {name};
            result_.model.nodes.push_back(std::move(node));
        }
        ir::Value output;
        output.info.name = name;
        output.info.type = outputType(v.type.dataType);
        output.info.shape = v.type.dims.empty() ? std::vector<std::int64_t>{1} : v.type.dims;
        output.info.dimensionNames.assign(output.info.shape.size(), "");
        result_.model.outputs.push_back(std::move(output));
    }
    for (auto& binding : result_.states) {
        const std::string& current = stateValues_[binding.name];
        // A state whose current value is still its input was never written and gets no output.
        if (current == binding.graphInput) continue;  // never written
        // A written state gets an extra graph output fed by an Identity from its last written
        // value.
        binding.graphOutput = binding.name + ":written";
        ir::Node node;
        node.opType = "Identity";
        node.name = "state " + binding.name;
        node.inputs = {current};
        node.outputs = {binding.graphOutput};
        result_.model.nodes.push_back(std::move(node));
        ir::Value output;
        output.info.name = binding.graphOutput;
        output.info.type = outputType(binding.type.dataType);
        output.info.shape = binding.type.dims;
        output.info.dimensionNames.assign(output.info.shape.size(), "");
        result_.model.outputs.push_back(std::move(output));
    }
}

// The order matters: parameters must be variables before statements use them, and outputs can only
// be resolved after every statement is lowered.
LoweredFunction Lowering::run() {
    checkSupported();
    // The graph's opset is fixed at 18, whatever the function's own opsetVersion is.
    result_.model.opsetVersion = 18;
    addInputs();
    for (const auto& statement : function_.statements) lowerStatement(statement);
    addOutputs();
    return std::move(result_);
}

LoweredFunction lowerFunction(const Function& function, WeightSource& weights, const AllocationLimit& limit) {
    Lowering lowering(function, weights, limit);
    return lowering.run();
}

// Lists const and constexpr names, table operations and the three state operations, sorted.
std::vector<std::string> supportedOperations() {
    std::vector<std::string> names(constantOperations().begin(), constantOperations().end());
    for (auto& [name, lowering] : operationTable()) names.push_back(name);
    names.insert(names.end(), {"read_state", "write_state", "coreml_update_state"});
    std::sort(names.begin(), names.end());
    return names;
}

// This and the builders below each set one attribute kind and its matching field.
ir::Attribute intAttribute(std::int64_t value) {
    ir::Attribute a;
    a.kind = ir::Attribute::Kind::Int;
    a.i = value;
    return a;
}

ir::Attribute floatAttribute(float value) {
    ir::Attribute a;
    a.kind = ir::Attribute::Kind::Float;
    a.f = value;
    return a;
}

ir::Attribute stringAttribute(std::string value) {
    ir::Attribute a;
    a.kind = ir::Attribute::Kind::String;
    a.s = std::move(value);
    return a;
}

ir::Attribute intsAttribute(std::vector<std::int64_t> values) {
    ir::Attribute a;
    a.kind = ir::Attribute::Kind::Ints;
    a.ints = std::move(values);
    return a;
}

ir::Attribute stringsAttribute(std::vector<std::string> values) {
    ir::Attribute a;
    a.kind = ir::Attribute::Kind::Strings;
    a.strings = std::move(values);
    return a;
}

ir::Attribute floatsAttribute(std::vector<float> values) {
    ir::Attribute a;
    a.kind = ir::Attribute::Kind::Floats;
    a.floats = std::move(values);
    return a;
}

// Gives the element-type code the Cast node's to attribute takes. Types without their own case
// fall back to one float code or one integer code, chosen by isFloat.
std::int64_t castCode(DataType type) {
    switch (type) {
    case DataType::fp16: return 10;
    case DataType::fp64: return 11;
    case DataType::int8: return 3;
    case DataType::uint8: return 2;
    case DataType::int16: return 5;
    case DataType::int32: return 6;
    case DataType::boolean: return 9;
    default: return isFloat(type) ? 1 : 7;
    }
}

}  // namespace platform::ml::runtime::mil
