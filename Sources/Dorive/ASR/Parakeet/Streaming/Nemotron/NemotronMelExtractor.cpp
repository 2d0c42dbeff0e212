/*
 * Turns audio samples into a [1, nMels, T] Float32 log-mel tensor with the Parakeet front end. The
 * front end's frame-major output is transposed into band-major order, with one row per band.
 */
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"

#include <stdexcept>
#include <string>

namespace dorive {

using platform::ml::MLMultiArray;

namespace {

// Far beyond any model (128 bands), small enough that the filter bank stays small.
int checkedBands(std::int64_t bands) {
    // The check runs in the member initializer, before the front end is built, so a bad count
    // never reaches makeParakeetFrontEnd.
    if (bands < 1 || bands > 4096) throw std::invalid_argument("A mel band count of " + std::to_string(bands) + " is out of range");
    return static_cast<int>(bands);
}

}  // namespace

NemotronMelExtractor::NemotronMelExtractor(std::int64_t bands)
    : mel(AudioMelSpectrogram::makeParakeetFrontEnd(checkedBands(bands))),
      nMels(bands) {}

std::shared_ptr<MLMultiArray> NemotronMelExtractor::melSpectrogram(std::span<const float> samples) const {
    // The flat result holds numFrames frames of nMels values each, stored frame after frame.
    const auto flat = mel->computeFlatTransposed(samples, 0, AudioMelSpectrogram::PaddingMode::center);
    const std::int64_t frames = flat.numFrames;
    auto output = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, nMels, frames},
                                                 platform::ml::MLMultiArrayDataType::float32);
    float* out = output->data<float>();
    for (std::int64_t t = 0; t < frames; ++t) {
        const float* frame = flat.mel.data() + t * nMels;
        // Band m of frame t moves to row m, column t. With 3 frames, band 1 of frame 2 lands at
        // 1*3 + 2 = 5.
        for (std::int64_t m = 0; m < nMels; ++m) out[m * frames + t] = frame[m];
    }
    return output;
}

}  // namespace dorive
