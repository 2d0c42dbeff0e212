#pragma once

// The error every reader and check of the runtime raises for a model it cannot accept (internal).

#include "Platform/ML/Runtime/Graph.hpp"

#include <string>

namespace platform::ml::runtime {

[[noreturn]] inline void invalidModel(const std::string& message) { throw RuntimeError(RuntimeError::Kind::invalidModel, message); }

}  // namespace platform::ml::runtime
