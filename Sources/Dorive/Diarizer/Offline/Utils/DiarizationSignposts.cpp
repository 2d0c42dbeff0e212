#include "Dorive/Diarizer/Offline/Utils/DiarizationSignposts.hpp"

namespace dorive {

platform::Signposter diarizationSignposter() {
    return platform::Signposter(platform::Logger("com.dorive.diarization", "PointsOfInterest"));
}

SignpostInterval::SignpostInterval(const platform::Signposter& signposter, std::string name)
    : signposter_(signposter),
      name_(std::move(name)),
      state_(signposter.beginInterval(name_, signposter.makeSignpostID())) {}

SignpostInterval::~SignpostInterval() { signposter_.endInterval(name_, state_); }

}  // namespace dorive
