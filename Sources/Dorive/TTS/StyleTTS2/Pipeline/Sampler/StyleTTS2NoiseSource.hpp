#pragma once

#include "Dorive/TTS/Shared/SeededGaussianNoise.hpp"

namespace dorive {

// The seeded source of standard normal values for the style diffusion.
using StyleTTS2NoiseSource = SeededGaussianNoise;

}  // namespace dorive
