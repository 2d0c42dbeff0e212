/*
 * Derives frame and sample counts from the front end's constants.
 */
#include "Dorive/Shared/ASRConstants.hpp"

#include <cmath>

namespace dorive {

int ASRConstants::calculateEncoderFrames(std::int64_t from) {
    // Rounds up, so 16000 samples give 12.5 and then 13 frames, and 0 gives 0.
    return static_cast<int>(std::ceil(static_cast<double>(from) / static_cast<double>(samplesPerEncoderFrame)));
}

int ASRConstants::minimumRequiredSamples(int forSampleRate) {
    return static_cast<int>(static_cast<double>(forSampleRate) * minimumAudioDurationSeconds);
}

}  // namespace dorive
