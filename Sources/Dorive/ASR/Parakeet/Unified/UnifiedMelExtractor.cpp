/*
 * Turns one fixed-length window of samples into the unified encoder's mel input and its
 * valid-frame count. The constructor builds the Parakeet front end for the bin count. features()
 * computes frame-major log-mel frames and pads them to the fixed frame count. It then normalises
 * each bin over the valid frames and copies everything into a bin-major [1, nMels, frames] array.
 */
#include "Dorive/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"

#include "Dorive/ASR/Parakeet/Streaming/ModelTensors.hpp"
#include "Dorive/Shared/ASRError.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace dorive {

using platform::ml::MLMultiArray;

UnifiedMelExtractor::UnifiedMelExtractor(std::int64_t nMels, std::int64_t windowSamples)
    : nMels_(nMels), windowSamples_(windowSamples), totalFrames_(windowSamples / 160 + 1) {
    // Bad sizes throw before any front end is built.
    if (nMels < 1 || nMels > 4096 || windowSamples < 1) {
        throw std::invalid_argument("No unified mel extractor has " + std::to_string(nMels) + " bins over " +
                                    std::to_string(windowSamples) + " samples");
    }
    mel_ = AudioMelSpectrogram::makeParakeetFrontEnd(static_cast<int>(nMels));
}

void UnifiedMelExtractor::normalizePerFeature(std::span<float> values, std::int64_t frames, std::int64_t nMels,
                                              std::int64_t validFrames) {
    if (validFrames < 1) {
        std::fill(values.begin(), values.end(), 0.0f);
        return;
    }
    validFrames = std::min(validFrames, frames);
    const float count = static_cast<float>(validFrames);
    // The deviation is taken over validFrames - 1. A single frame divides by 1 instead; its
    // deviation is 0 and its centred value 0, so it becomes 0.
    const float divisor = validFrames > 1 ? static_cast<float>(validFrames - 1) : 1.0f;
    for (std::int64_t m = 0; m < nMels; ++m) {
        float sum = 0;
        for (std::int64_t f = 0; f < validFrames; ++f) sum += values[f * nMels + m];
        const float mean = sum / count;
        float squares = 0;
        for (std::int64_t f = 0; f < validFrames; ++f) {
            const float d = values[f * nMels + m] - mean;
            squares += d * d;
        }
        // The 1e-5 added after the root keeps a constant bin, whose deviation is 0, from dividing
        // by zero.
        const float scale = std::sqrt(squares / divisor) + 0.00001f;
        for (std::int64_t f = 0; f < validFrames; ++f) values[f * nMels + m] = (values[f * nMels + m] - mean) / scale;
    }
    // Frames past the valid ones are zeroed, whatever the front end produced for them.
    std::fill(values.begin() + validFrames * nMels, values.end(), 0.0f);
}

UnifiedMelExtractor::Features UnifiedMelExtractor::features(std::span<const float> window, std::int64_t validCount) {
    if (static_cast<std::int64_t>(window.size()) != windowSamples_) {
        throw ASRError::processingFailed("A unified window holds " + std::to_string(windowSamples_) + " samples, not " +
                                         std::to_string(window.size()));
    }
    auto flat = mel_->computeFlatTransposed(window, 0, AudioMelSpectrogram::PaddingMode::center,
                                            static_cast<int>(totalFrames_));
    // This pads with zero frames when the front end returned fewer than totalFrames and trims when
    // it returned more, so the index math below stays in range.
    flat.mel.resize(static_cast<std::size_t>(totalFrames_ * nMels_), 0.0f);
    // Integer division drops a partial hop. For example, 32,000 valid samples give 200 frames,
    // while 100 samples give 0 frames and an all-zero input.
    const std::int64_t validFrames = std::clamp<std::int64_t>(validCount / hopLength_, 0, totalFrames_);
    normalizePerFeature(flat.mel, totalFrames_, nMels_, validFrames);

    auto mel = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, nMels_, totalFrames_},
                                              platform::ml::MLMultiArrayDataType::float32);
    float* out = mel->data<float>();
    // The values move from frame-major (f * nMels + m) to bin-major (m * totalFrames + f),
    // matching the [1, nMels, frames] shape.
    for (std::int64_t f = 0; f < totalFrames_; ++f) {
        for (std::int64_t m = 0; m < nMels_; ++m) out[m * totalFrames_ + f] = flat.mel[static_cast<std::size_t>(f * nMels_ + m)];
    }
    return {mel, ModelTensors::int32Array(static_cast<std::int32_t>(validFrames), {1})};
}

}  // namespace dorive
