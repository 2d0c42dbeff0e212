/*
 * Returns a token that is already stopped; the token keeps its shared stop state after the source
 * is destroyed.
 */
#include "support/StopTokens.hpp"

namespace testsupport {

std::stop_token stoppedToken() {
    std::stop_source source;
    source.request_stop();
    return source.get_token();
}

}  // namespace testsupport
