/*
 * Builds the fixed prompt token sequence once, on first call, and returns that same vector.
 */
#include "Dorive/ASR/Canary/CanaryConfig.hpp"

namespace dorive {

const std::vector<std::int32_t>& CanaryConfig::promptEnTranscribePnc() {
    static const std::vector<std::int32_t> prompt{16053, 7, 4, 16, 64, 64, 5, 9, 11, 13};
    return prompt;
}

}  // namespace dorive
