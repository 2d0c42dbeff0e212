#pragma once

#include "Quendel/Core/Transcription/HubFailure.hpp"

#include <exception>
#include <string>

namespace quendel {

// The sentence that tells the user of a failure, in the interface language of now. The application's own
// errors speak for themselves; the network's, the hub's and the disk's are told by what went wrong, and anything
// else as a failure whose details are in the log. The libraries' own texts (addresses, statuses) never show.
std::string userText(const std::exception_ptr& error, FailureContext context = FailureContext::other);

// The same, once the error's own text has gone to the log.
std::string userMessage(const std::exception_ptr& error, FailureContext context = FailureContext::other);

}  // namespace quendel
