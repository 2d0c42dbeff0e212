#pragma once

#include "Quendel/Localization/Phrase.hpp"

#include <exception>
#include <optional>

namespace quendel {

// Whether a failure is the network's: the model hub could not be reached, or the connection to it broke off
// or stalled. Each library wraps the network's error its own way.
bool isConnectionFailure(const std::exception_ptr& error);

// What went on when a failure came.
enum class FailureContext { modelDownload, other };

// The phrase that says what went wrong with the model hub, the network or (while downloading) the disk, in the
// user's terms; nothing for any other failure.
std::optional<Phrase> hubFailurePhrase(const std::exception_ptr& error, FailureContext context);

}  // namespace quendel
