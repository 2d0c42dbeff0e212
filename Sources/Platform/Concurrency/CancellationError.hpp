#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

namespace platform {

// Thrown when work ends because its stop token was triggered (the caller cancelled it).
class CancellationError : public LocalizedError {
public:
    CancellationError() : LocalizedError("The operation was cancelled") {}
};

}  // namespace platform
