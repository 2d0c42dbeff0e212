#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The text of a compiled ML program (model.mil) as parsed: functions, their parameters, statements and
// outputs, with every literal kept as written. Nothing here is checked beyond the grammar.
namespace platform::ml::runtime::mil {

enum class DataType {
    fp16, fp32, fp64, bf16,
    int4, int8, int16, int32, int64,
    uint1, uint2, uint3, uint4, uint6, uint8, uint16, uint32, uint64,
    boolean, string,
};

std::optional<DataType> dataTypeFromText(std::string_view text);
std::string dataTypeText(DataType type);
bool isFloat(DataType type);
// Bits per element of the integer types (sub-byte ones included); 0 for the others.
int integerBits(DataType type);
bool isSignedInteger(DataType type);

// tensor<DT, [d0, ...]> (a scalar has no dimensions, in either spelling), state<tensor<...>>, or one of
// the attribute-only types (dict, tuple, list), which are kept by kind alone.
struct Type {
    enum class Kind { tensor, state, other };
    Kind kind = Kind::tensor;
    DataType dataType = DataType::fp32;
    std::vector<std::int64_t> dims;  // -1 where the text has "?" or a symbolic name

    bool isScalar() const { return kind == Kind::tensor && dims.empty(); }
    bool fixedShape() const;
    std::string text() const;
};

// A literal's body as written: a leaf token, a bracketed, braced or parenthesised group, a weight-file
// reference, or a typed value nested in a group. A bracketed group of numbers alone is `numbers`: their
// texts in `text`, each followed by a space, so that a large immediate tensor costs about what its text does.
struct Literal;
struct Payload {
    enum class Kind { leaf, list, numbers, braces, parens, blob, typed };
    enum class Leaf { number, string, word };  // word: true, false, inf, nan, or another bare name
    Kind kind = Kind::leaf;
    Leaf leaf = Leaf::number;
    std::string text;  // a leaf's text (strings unescaped), a blob's path, the texts of numbers
    std::uint64_t offset = 0;  // a blob's record offset
    std::vector<Payload> children;
    std::shared_ptr<const Literal> typed;

    // The texts of a `numbers` group (views into `text`); empty for any other kind.
    std::vector<std::string_view> numberTexts() const;
};

struct Literal {
    Type type;
    Payload payload;
    int line = 0;
};

// An operation's argument: a variable, a literal, or a parenthesised list of either (variadic inputs).
struct Argument {
    enum class Kind { variable, literal, list };
    Kind kind = Kind::variable;
    std::string name;
    std::shared_ptr<const Literal> literal;
    std::vector<Argument> items;
};

struct Result {
    Type type;
    std::string name;
};

struct Statement {
    std::string op;
    std::vector<Result> results;
    std::vector<std::pair<std::string, Argument>> arguments;
    std::vector<std::pair<std::string, Literal>> attributes;
    int line = 0;

    const Argument* argument(std::string_view name) const;
    const Literal* attribute(std::string_view name) const;
};

struct Parameter {
    Type type;
    std::string name;
};

struct Function {
    std::string name;
    std::string opset;  // as written, e.g. "ios17" or "CoreML7"
    int opsetVersion = 0;  // 15 .. 18
    std::vector<Parameter> parameters;
    std::vector<std::pair<std::string, Literal>> attributes;
    std::vector<Statement> statements;
    std::vector<std::string> outputs;
    int line = 0;

    const Literal* attribute(std::string_view name) const;
};

struct Program {
    std::string version;
    std::vector<std::pair<std::string, Literal>> attributes;
    std::vector<Function> functions;

    const Function* function(std::string_view name) const;
};

// Parses a whole program. Throws RuntimeError (invalidModel) naming the line of the first syntax error,
// unknown type or opset; unsupportedOperator for nested blocks (control flow).
Program parseProgram(std::string_view text);

}  // namespace platform::ml::runtime::mil
