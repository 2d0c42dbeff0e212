#pragma once

#include "Dorive/Shared/AppLogger.hpp"

#include <string>

namespace dorive {

// Writes "[Profiling] " + message + a line feed to standard error in one write; a failed write is logged at
// warning level ("Failed to write profiling log: " + the reason) through `logger`. Never throws.
void emitProfilingLine(const std::string& message, const AppLogger& logger);

}  // namespace dorive
