#pragma once

#include "Platform/ML/Runtime/Mil/Lowering.hpp"
#include "Platform/ML/Runtime/Mil/Program.hpp"

#include <cstdint>
#include <optional>
#include <vector>

// What an operation produces, worked out when the program loads from the declared types of its inputs
// and its constant parameters, so that a result declared otherwise is refused before anything runs.
namespace platform::ml::runtime::mil {

struct ProducedType {
    // The element types the result may have (operands of mixed types may give either); empty when the
    // operation's element type is not worked out here.
    std::vector<DataType> dataTypes;
    // -1 where only a run tells the size; nullopt when not even the rank is worked out here.
    std::optional<std::vector<std::int64_t>> dims;
};

// One entry per result the operation's rule covers (possibly fewer than its results, none for an
// operation without a rule). Reads only what the lowering has already read, so it never throws for a
// statement that lowered.
std::vector<ProducedType> producedTypes(const OpContext& context);

}  // namespace platform::ml::runtime::mil
