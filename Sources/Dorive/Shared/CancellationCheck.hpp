#pragma once

#include "Platform/Concurrency/CancellationError.hpp"

#include <stop_token>

namespace dorive {

// Ends the work with a CancellationError once the caller has asked it to stop.
inline void checkCancellation(const std::stop_token& stop) {
    if (stop.stop_requested()) throw platform::CancellationError();
}

}  // namespace dorive
