#pragma once

#include "Dorive/TTS/Shared/SeededGaussianNoise.hpp"

namespace dorive {

// The initial state of the LuxTts flow.
using LuxTtsNoise = SeededGaussianNoise;

}  // namespace dorive
