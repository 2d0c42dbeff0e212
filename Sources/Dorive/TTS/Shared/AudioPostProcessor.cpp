/*
 * In-place filters for synthesised speech, chained by applyTtsPostProcessing. Each filter computes
 * its coefficients once from sampleRate and cutoffHz. It then carries a small running state from
 * sample to sample. The chain always runs the rumble high-pass first, so the de-esser and the
 * smoother work on audio whose low-frequency offset is already removed.
 */
#include "Dorive/TTS/Shared/AudioPostProcessor.hpp"

#include <cmath>

namespace dorive::AudioPostProcessor {

namespace {
constexpr float twoPiFloat = 6.283185f;
}

void removeRumble(std::vector<float>& samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2) return;
    // At 24000 Hz with an 80 Hz cutoff, rc ≈ 0.0019894 and dt ≈ 0.0000417, giving alpha ≈ 0.979.
    const float rc = 1.0f / (twoPiFloat * cutoffHz);
    const float dt = 1.0f / sampleRate;
    const float alpha = rc / (rc + dt);
    float y = 0;
    float previous = samples[0];
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const float x = samples[i];
        // y is fed only by differences between successive inputs, so a constant input decays
        // towards 0 and a DC offset is removed.
        y = alpha * (y + x - previous);
        previous = x;
        samples[i] = y;
    }
}

void smoothHighFrequencies(std::vector<float>& samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2) return;
    const float dt = 1.0f / sampleRate;
    const float rc = 1.0f / (twoPiFloat * cutoffHz);
    // At 24000 Hz with a 10000 Hz cutoff, dt ≈ 0.0000417 and rc ≈ 0.0000159, giving alpha ≈ 0.724,
    // which leaves most of each new sample.
    const float alpha = dt / (dt + rc);
    float y = samples[0];
    for (std::size_t i = 1; i < samples.size(); ++i) {
        y = (1 - alpha) * y + alpha * samples[i];
        samples[i] = y;
    }
}

void deEss(std::vector<float>& samples, float sampleRate, float cutoffHz, float reductionDb) {
    if (samples.size() < 3) return;
    // Shelf amplitude 10^(dB/40); -6 dB gives a ≈ 0.708.
    const float a = std::pow(10.0f, reductionDb / 40.0f);
    const float omega = twoPiFloat * cutoffHz / sampleRate;
    const float c = std::cos(omega);
    const float s = std::sin(omega);
    // sin(omega)/1.414 corresponds to a Q of about 0.707.
    const float alpha = s / 1.414f;
    const float k = 2 * std::sqrt(a) * alpha;
    const float a0 = (a + 1) - (a - 1) * c + k;
    // Every coefficient is divided by a0, so the recursion below needs no separate a0 term.
    const float b0 = a * ((a + 1) + (a - 1) * c + k) / a0;
    const float b1 = -2 * a * ((a - 1) + (a + 1) * c) / a0;
    const float b2 = a * ((a + 1) + (a - 1) * c - k) / a0;
    const float a1 = 2 * ((a - 1) - (a + 1) * c) / a0;
    const float a2 = ((a + 1) - (a - 1) * c - k) / a0;
    float z1 = 0;
    float z2 = 0;
    for (float& sample : samples) {
        const float x = sample;
        // z1 and z2 hold the two delayed terms of the transposed form, so each output needs only
        // the current input.
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        sample = y;
    }
}

void applyTtsPostProcessing(std::vector<float>& samples, float sampleRate, float deEssAmount, bool smoothing) {
    removeRumble(samples, sampleRate, 80);
    // Only a negative amount runs the de-esser; 0 or a positive amount skips it.
    if (deEssAmount < 0) deEss(samples, sampleRate, 6000, deEssAmount);
    if (smoothing) smoothHighFrequencies(samples, sampleRate, 10000);
}

}  // namespace dorive::AudioPostProcessor
