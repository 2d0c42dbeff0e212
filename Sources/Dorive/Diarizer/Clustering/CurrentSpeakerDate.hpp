#pragma once

#include "Dorive/Diarizer/Clustering/SpeakerTypes.hpp"

#include <chrono>

namespace dorive {

// The current time as speaker records stamp it.
inline SpeakerDate currentSpeakerDate() { return platform::calendar::dateOf(std::chrono::system_clock::now()); }

}  // namespace dorive
