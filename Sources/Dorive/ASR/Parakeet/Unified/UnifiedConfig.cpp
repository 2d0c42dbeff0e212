/*
 * Builds configurations on the shipped geometry with other chunk and look-ahead sizes, and names a
 * configuration by its three frame counts.
 */
#include "Dorive/ASR/Parakeet/Unified/UnifiedConfig.hpp"

namespace dorive {

UnifiedConfig UnifiedConfig::withContext(std::int64_t chunkFrames, std::int64_t rightFrames) {
    // Every other field keeps its default.
    UnifiedConfig config;
    config.chunkFrames = chunkFrames;
    config.rightFrames = rightFrames;
    return config;
}

std::string UnifiedConfig::contextSuffix() const {
    return std::to_string(leftFrames) + "_" + std::to_string(chunkFrames) + "_" + std::to_string(rightFrames);
}

}  // namespace dorive
