#pragma once

// Raising MLModelError from this library's own sources (internal).

#include "Platform/ML/MLModelError.hpp"

#include <string>

namespace platform::ml {

[[noreturn]] inline void fail(MLModelError::Kind kind, const std::string& message) { throw MLModelError(kind, message); }

[[noreturn]] inline void invalidArgument(const std::string& message) { fail(MLModelError::Kind::invalidArgument, message); }

namespace bundle {

// Parts of one bundle that disagree; `origin` names the part whose view is inconsistent.
[[noreturn]] inline void invalid(const std::string& origin, const std::string& detail) {
    fail(MLModelError::Kind::invalidBundle, "The model " + origin + " is inconsistent: " + detail);
}

}  // namespace bundle

}  // namespace platform::ml
