#include "Dorive/TTS/LuxTts/LuxTtsMelExtractor.hpp"

#include "Dorive/TTS/LuxTts/LuxTtsConstants.hpp"
#include "Platform/Numerics/ComplexDFT.hpp"
#include "Platform/Numerics/Matrix.hpp"
#include "Platform/Numerics/VectorFunctions.hpp"

#include <algorithm>
#include <cmath>

namespace dorive {

namespace {

struct SharedTables {
    std::shared_ptr<const std::vector<float>> window;
    std::shared_ptr<const std::vector<float>> filterbank;
};

const SharedTables& sharedTables() {
    static const SharedTables tables{
        std::make_shared<const std::vector<float>>(
            LuxTtsMelExtractor::periodicHannWindow(static_cast<std::size_t>(LuxTtsConstants::nFFT))),
        std::make_shared<const std::vector<float>>(LuxTtsMelExtractor::htkMelFilterbank(
            LuxTtsConstants::nFFT, LuxTtsConstants::nMels, LuxTtsConstants::melSampleRate)),
    };
    return tables;
}

double htkHertzToMel(double hertz) { return 2595.0 * std::log10(1.0 + hertz / 700.0); }
double htkMelToHertz(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

}  // namespace

LuxTtsMelExtractor::LuxTtsMelExtractor()
    : nFFT(LuxTtsConstants::nFFT),
      hop(LuxTtsConstants::hopLength),
      nMels(LuxTtsConstants::nMels),
      sampleRate(LuxTtsConstants::melSampleRate),
      hannWindow_(sharedTables().window),
      melFilterbankFlat_(sharedTables().filterbank),
      fftSetup_(platform::numerics::ComplexDFT::make(static_cast<std::size_t>(LuxTtsConstants::nFFT))) {}

LuxTtsMelExtractor::~LuxTtsMelExtractor() = default;

std::size_t LuxTtsMelExtractor::frameCount(std::size_t sampleCount) { return (sampleCount + 128) / 256; }

std::vector<float> LuxTtsMelExtractor::periodicHannWindow(std::size_t length) {
    std::vector<float> window(length);
    const float twoPi = 6.283185F;
    for (std::size_t i = 0; i < length; ++i) {
        window[i] = 0.5F * (1.0F - std::cos(twoPi * static_cast<float>(i) / static_cast<float>(length)));
    }
    return window;
}

std::vector<float> LuxTtsMelExtractor::htkMelFilterbank(int nFFT, int nMels, int sampleRate) {
    const std::size_t bands = static_cast<std::size_t>(nMels);
    const std::size_t bins = static_cast<std::size_t>(nFFT / 2 + 1);
    const double top = htkHertzToMel(sampleRate / 2.0);
    std::vector<double> edges(bands + 2);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        edges[i] = htkMelToHertz(top * static_cast<double>(i) / static_cast<double>(bands + 1));
    }
    std::vector<float> weights(bands * bins);
    for (std::size_t m = 0; m < bands; ++m) {
        for (std::size_t b = 0; b < bins; ++b) {
            const double frequency = (sampleRate / 2.0) * static_cast<double>(b) / static_cast<double>(nFFT / 2);
            const double rising = (frequency - edges[m]) / (edges[m + 1] - edges[m]);
            const double falling = (edges[m + 2] - frequency) / (edges[m + 2] - edges[m + 1]);
            weights[m * bins + b] = static_cast<float>(std::max(0.0, std::min(rising, falling)));
        }
    }
    return weights;
}

std::vector<std::vector<float>> LuxTtsMelExtractor::extract(std::span<const float> audio) const {
    const std::size_t n = audio.size();
    if (n < 128 || !fftSetup_) return {};
    const std::size_t length = static_cast<std::size_t>(nFFT);
    const std::size_t half = length / 2;
    const std::size_t step = static_cast<std::size_t>(hop);
    const std::size_t bins = half + 1;
    const std::size_t bands = static_cast<std::size_t>(nMels);

    // Mirrored by half a window on each side without repeating the edge sample; short prompts clamp to
    // their own samples.
    std::vector<float> padded(n + length);
    std::copy(audio.begin(), audio.end(), padded.begin() + static_cast<std::ptrdiff_t>(half));
    for (std::size_t k = 0; k < half; ++k) padded[k] = audio[std::min(half - k, n - 1)];
    for (std::size_t j = 0; j < half; ++j) padded[half + n + j] = audio[n >= j + 2 ? n - 2 - j : 0];

    const std::size_t frames = frameCount(n);
    const std::vector<float>& window = *hannWindow_;
    std::vector<float> real(length);
    std::vector<float> imaginary(length);
    std::vector<float> zeros(length, 0.0F);
    std::vector<float> magnitude(bins);
    std::vector<float> mel(bands);
    std::vector<std::vector<float>> result;
    result.reserve(frames);
    // The padded buffer holds n / 256 + 1 whole windows, never fewer than the frame count.
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const float* start = padded.data() + frame * step;
        for (std::size_t i = 0; i < length; ++i) real[i] = start[i] * window[i];
        fftSetup_->forward(real, zeros, real, imaginary);
        for (std::size_t b = 0; b < bins; ++b) magnitude[b] = real[b] * real[b] + imaginary[b] * imaginary[b];
        platform::numerics::sqrt(magnitude, magnitude);
        platform::numerics::gemv(platform::numerics::Transpose::no, bands, bins, 1.0F, melFilterbankFlat_->data(),
                                 bins, magnitude.data(), 0.0F, mel.data());
        for (float& value : mel) value = std::max(value, LuxTtsConstants::logMelFloor);
        platform::numerics::log(mel, mel);
        result.push_back(mel);
    }
    return result;
}

}  // namespace dorive
