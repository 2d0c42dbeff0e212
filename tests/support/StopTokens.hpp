#pragma once

#include <stop_token>

namespace testsupport {

// A token whose stop was already requested: the call it is handed to must give up at once.
std::stop_token stoppedToken();

}  // namespace testsupport
