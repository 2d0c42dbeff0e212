#pragma once

#include "Dorive/Diarizer/Core/DiarizerTypes.hpp"

#include <span>
#include <vector>

namespace dorive {

// Checks of audio (16 kHz mono) and of speaker embeddings before they are trusted; problems come back as values.
struct AudioValidation {
    // Invalid when shorter than 1 s, empty, or quieter than an RMS of 0.01; the issues in that order.
    AudioValidationResult validateAudio(std::span<const float> samples) const;
    template <class Collection>
        requires(!std::is_convertible_v<const Collection&, std::span<const float>>)
    AudioValidationResult validateAudio(const Collection& samples) const {
        const std::vector<float> copy(std::begin(samples), std::end(samples));
        return validateAudio(std::span<const float>(copy));
    }

    // True for a non-empty, finite embedding whose Euclidean norm is above 0.1.
    bool validateEmbedding(std::span<const float> embedding) const;

private:
    static float calculateRMSEnergy(std::span<const float> samples);
};

}  // namespace dorive
