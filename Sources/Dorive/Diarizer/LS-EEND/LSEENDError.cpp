/*
 * Builds an error whose description is one generic sentence with only the kind's number, keeping
 * the message separately.
 */
#include "Dorive/Diarizer/LS-EEND/LSEENDError.hpp"

namespace dorive {

LSEENDError::LSEENDError(Kind kind, std::string message)
    : LocalizedError("The operation couldn\u2019t be completed. (Dorive.LSEENDError error " +
                     std::to_string(static_cast<int>(kind)) + ".)"),
      kind_(kind),
      detail_(std::move(message)) {}

}  // namespace dorive
