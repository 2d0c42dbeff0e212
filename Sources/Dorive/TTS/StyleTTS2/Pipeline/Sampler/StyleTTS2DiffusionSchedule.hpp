#pragma once

#include <vector>

namespace dorive::StyleTTS2DiffusionSchedule {

// The Karras noise levels: numSteps levels falling from sigmaMax to sigmaMin along a rho-power curve, then 0.
// Throws platform::InvalidValueError for fewer than 2 steps.
std::vector<double> karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho);

}  // namespace dorive::StyleTTS2DiffusionSchedule
