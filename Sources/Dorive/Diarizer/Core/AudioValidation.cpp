/*
 * Checks audio by length and loudness, and embeddings by finiteness and norm, reporting problems
 * as values.
 */
#include "Dorive/Diarizer/Core/AudioValidation.hpp"

#include "Platform/Numerics/VectorStatistics.hpp"

#include <algorithm>
#include <cmath>

namespace dorive {

float AudioValidation::calculateRMSEnergy(std::span<const float> samples) {
    if (samples.empty()) return 0;
    return std::sqrt(platform::numerics::sumOfSquares(samples) / static_cast<float>(samples.size()));
}

AudioValidationResult AudioValidation::validateAudio(std::span<const float> samples) const {
    AudioValidationResult result;
    // The duration assumes 16 kHz. Example: 8000 samples give 0.5 s and the too-short issue.
    result.durationSeconds = static_cast<float>(samples.size()) / 16000.0f;
    if (result.durationSeconds < 1.0f) result.issues.push_back("Audio too short (minimum 1 second)");
    if (samples.empty()) result.issues.push_back("No audio data");
    // Empty input has an RMS of 0, so it collects all three issues.
    if (calculateRMSEnergy(samples) < 0.01f) {
        result.issues.push_back("Audio too quiet or silent");
        result.isValid = false;
    } else {
        // Audio that is loud enough is valid only when no other issue was recorded.
        result.isValid = result.issues.empty();
    }
    return result;
}

bool AudioValidation::validateEmbedding(std::span<const float> embedding) const {
    if (embedding.empty()) return false;
    if (!std::all_of(embedding.begin(), embedding.end(), [](float v) { return std::isfinite(v); })) return false;
    return std::sqrt(platform::numerics::sumOfSquares(embedding)) > 0.1f;
}

}  // namespace dorive
