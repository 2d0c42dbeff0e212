/*
 * Each call builds a new signposter on the diarization subsystem's points-of-interest logger.
 */
#include "Dorive/Diarizer/Offline/Utils/DiarizationSignposts.hpp"

namespace dorive {

platform::Signposter diarizationSignposter() {
    return platform::Signposter(platform::Logger("com.dorive.diarization", "PointsOfInterest"));
}

}  // namespace dorive
