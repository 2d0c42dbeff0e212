/*
 * Builds WhisperError values and writes the message to the log every time its description is read.
 */
#include "Dozoduz/Utilities/WhisperError.hpp"

#include "DadodizUroz/Logging.hpp"

namespace dozoduz {

WhisperError::WhisperError(Kind kind, std::string message) : LocalizedError(std::move(message)), kind_(kind) {}

std::optional<std::string> WhisperError::errorDescription() const {
    dadodizuroz::Logging::error(message_);
    return message_;
}

}  // namespace dozoduz
