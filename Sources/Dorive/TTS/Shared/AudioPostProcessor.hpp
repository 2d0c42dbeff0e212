#pragma once

#include <vector>

namespace dorive::AudioPostProcessor {

// The clean-up chain for synthesised audio, in place: an 80 Hz rumble high-pass always; a 6 kHz de-essing
// high shelf when deEssAmount (dB) is below 0; a 10 kHz smoothing low-pass when asked.
void applyTtsPostProcessing(std::vector<float>& samples, float sampleRate, float deEssAmount, bool smoothing);

// First-order high-pass; the first sample stays. Fewer than 2 samples: unchanged.
void removeRumble(std::vector<float>& samples, float sampleRate, float cutoffHz);
// Second-order high shelf (Audio EQ Cookbook), transposed direct form II from a zero state. A negative
// reductionDb lowers the band above the cutoff; 0 leaves the signal as it is. Fewer than 3 samples: unchanged.
void deEss(std::vector<float>& samples, float sampleRate, float cutoffHz, float reductionDb);
// First-order low-pass starting from the first sample. Fewer than 2 samples: unchanged.
void smoothHighFrequencies(std::vector<float>& samples, float sampleRate, float cutoffHz);

}  // namespace dorive::AudioPostProcessor
