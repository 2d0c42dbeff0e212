#pragma once

#include "Platform/ML/Runtime/AllocationLimit.hpp"
#include "Platform/ML/Runtime/Mil/Program.hpp"
#include "Platform/ML/Runtime/Mil/WeightFile.hpp"
#include "Platform/ML/Runtime/Tensor.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::ml::runtime::mil {

// A value known when the program loads: numbers in the runtime's computing types (Float32, Int64, Bool)
// with the declared type beside them, or strings.
struct Constant {
    Type type;
    Tensor tensor;                     // empty for strings
    std::vector<std::string> strings;  // string constants

    bool isString() const { return type.dataType == DataType::string; }
    std::vector<std::int64_t> integers() const;
    std::vector<double> reals() const;
};

// The value of a literal (immediate or BLOBFILE). `where` names it for messages. Throws RuntimeError.
Constant constantOf(const Literal& literal, WeightSource& weights, const std::string& where);

// Rounds float values as storing them in `type` would (fp16, bf16); other types are left alone.
void roundToType(Tensor& tensor, DataType type);

// The compile-time decompression operators (constexpr_*), evaluated once at load. `parameter` gives the
// statement's named parameters (null when absent), all constant. Returns nullopt when `op` is not one of
// them; throws RuntimeError (invalidModel) for parameters that do not fit together, and as `limit` does for a
// result larger than it allows, before that result is built.
using ConstantParameter = std::function<const Constant*(const std::string& name)>;
std::optional<std::vector<Constant>> evaluateConstantOperation(const std::string& op, const ConstantParameter& parameter,
                                                               const std::vector<Result>& results, const AllocationLimit& limit);

}  // namespace platform::ml::runtime::mil
