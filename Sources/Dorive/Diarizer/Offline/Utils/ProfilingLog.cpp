/*
 * Writes a profiling line to standard error with POSIX write, looping until every byte is out or a
 * write fails.
 */
#include "Dorive/Diarizer/Offline/Utils/ProfilingLog.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dorive {

void emitProfilingLine(const std::string& message, const AppLogger& logger) {
    const std::string line = "[Profiling] " + message + "\n";
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t result = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        // Interrupted writes are retried; a zero return counts as failure so the loop cannot spin
        // without progress.
        if (result < 0 && errno == EINTR) continue;
        if (result <= 0) {
            const std::string reason = result < 0 ? std::strerror(errno) : "nothing was written";
            logger.warning("Failed to write profiling log: " + reason);
            return;
        }
        written += static_cast<std::size_t>(result);
    }
}

}  // namespace dorive
