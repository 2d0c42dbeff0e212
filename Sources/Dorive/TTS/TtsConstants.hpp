#pragma once

#include <string>

namespace dorive::TtsConstants {

// The Kokoro voice recommended as a caller's default.
inline const std::string recommendedVoice = "af_heart";

}  // namespace dorive::TtsConstants
