#pragma once

#include "Dorive/Shared/AudioLogMel.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <span>

namespace dorive {

// The log-mel features the Nemotron streaming encoders take: the Parakeet front end (AudioMelSpectrogram::
// makeParakeetFrontEnd), centred frames and no normalisation, laid out as [1, nMels, T]. The front end keeps work buffers, so
// one extractor serves one computation at a time; copies share it.
struct NemotronMelExtractor {
    std::shared_ptr<AudioMelSpectrogram> mel;
    std::int64_t nMels;
    std::int64_t hopLength = 160;

    explicit NemotronMelExtractor(std::int64_t nMels);

    // T = (N + 112) / 160 + 1 frames for N > 0 (one frame of zeros for no samples).
    std::shared_ptr<platform::ml::MLMultiArray> melSpectrogram(std::span<const float> samples) const;
};

}  // namespace dorive
