#include "Dorive/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"

#include "Platform/Numerics/Matrix.hpp"
#include "Platform/Numerics/RealDFT.hpp"
#include "Platform/Numerics/VectorArithmetic.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

namespace dorive {

namespace numerics = platform::numerics;

namespace {

// One step below the float nearest to 2 pi, as the window was defined with.
const float windowTwoPi = std::bit_cast<float>(0x40C90FDAu);

float melOf(float hertz) { return 2595.0f * std::log10(1.0f + hertz / 700.0f); }
float hertzOf(float mel) { return 700.0f * (std::pow(10.0f, mel / 2595.0f) - 1.0f); }

}  // namespace

StyleTTS2MelExtractor::StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate,
                                             float mean, float std, float logEpsilon)
    : nFFT_(nFFT),
      winLength_(winLength),
      hopLength_(hopLength),
      nMels_(nMels),
      mean_(mean),
      std_(std),
      logEps_(logEpsilon),
      nFreqBins_(nFFT / 2 + 1) {
    if (nFFT < 1 || winLength < 1 || winLength > nFFT) throw std::invalid_argument("the window must fit the transform");
    if (hopLength < 1) throw std::invalid_argument("the hop must be at least 1 sample");
    if (nMels < 1) throw std::invalid_argument("at least one mel band is needed");
    window_ = hannWindowPadded(winLength, nFFT);
    const auto rate = static_cast<float>(filterSampleRate);
    melFilterbankFlat_ = htkMelFilterbank(nMels, nFFT, rate, 0.0f, rate * 0.5f);
    fftSetup_ = numerics::RealDFT::make(static_cast<std::size_t>(nFFT));
    if (!fftSetup_) throw std::invalid_argument("no DFT of length " + std::to_string(nFFT));
}

StyleTTS2MelExtractor::~StyleTTS2MelExtractor() = default;

std::vector<float> StyleTTS2MelExtractor::hannWindowPadded(int winLength, int nFFT) {
    std::vector<float> window(static_cast<std::size_t>(nFFT), 0.0f);
    const int offset = (nFFT - winLength) / 2;
    for (int i = 0; i < winLength; ++i) {
        const float angle = static_cast<float>(i) * windowTwoPi / static_cast<float>(winLength);
        window[static_cast<std::size_t>(offset + i)] = 0.5f * (1.0f - std::cos(angle));
    }
    return window;
}

std::vector<float> StyleTTS2MelExtractor::htkMelFilterbank(int nMels, int nFFT, float sampleRate, float fMin, float fMax) {
    const int bins = nFFT / 2 + 1;
    const float binWidth = sampleRate / static_cast<float>(nFFT);
    std::vector<float> frequencies(static_cast<std::size_t>(bins));
    for (int j = 0; j < bins; ++j) frequencies[static_cast<std::size_t>(j)] = static_cast<float>(j) * binWidth;
    const float melMin = melOf(fMin);
    const float melMax = melOf(fMax);
    std::vector<float> edges(static_cast<std::size_t>(nMels) + 2);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const float fraction = static_cast<float>(i) / static_cast<float>(nMels + 1);
        edges[i] = hertzOf(melMin + (melMax - melMin) * fraction);
    }
    std::vector<float> filters(platform::checkedMultiply(static_cast<std::size_t>(nMels), static_cast<std::size_t>(bins)), 0.0f);
    for (std::size_t k = 0; k < static_cast<std::size_t>(nMels); ++k) {
        const float lower = edges[k];
        const float centre = edges[k + 1];
        const float upper = edges[k + 2];
        for (std::size_t j = 0; j < frequencies.size(); ++j) {
            const float f = frequencies[j];
            if (f < lower || f > upper) continue;
            float weight;
            if (f <= centre) {
                weight = centre - lower > 0 ? (f - lower) / (centre - lower) : 0.0f;
            } else {
                weight = upper - centre > 0 ? (upper - f) / (upper - centre) : 0.0f;
            }
            filters[k * static_cast<std::size_t>(bins) + j] = std::max(weight, 0.0f);
        }
    }
    return filters;
}

std::vector<float> StyleTTS2MelExtractor::reflectPad(const std::vector<float>& samples, std::size_t pad) {
    if (pad == 0) return samples;
    if (samples.empty()) return std::vector<float>(2 * pad, 0.0f);
    const std::size_t n = samples.size();
    std::vector<float> padded;
    padded.reserve(n + 2 * pad);
    for (std::size_t i = 0; i < pad; ++i) padded.push_back(samples[std::min(pad - i, n - 1)]);
    padded.insert(padded.end(), samples.begin(), samples.end());
    for (std::size_t l = 0; l < pad; ++l) padded.push_back(samples[n >= l + 2 ? n - 2 - l : 0]);
    return padded;
}

StyleTTS2MelExtractor::Mel StyleTTS2MelExtractor::compute(const std::vector<float>& audio) const {
    const auto transform = static_cast<std::size_t>(nFFT_);
    const auto padded = reflectPad(audio, transform / 2);
    Mel result;
    if (padded.size() < transform) return result;
    const std::size_t frames = (padded.size() - transform) / static_cast<std::size_t>(hopLength_) + 1;
    result.frames = platform::checkedConvert<int>(frames, "mel frames");
    result.mel.resize(platform::checkedMultiply(frames, static_cast<std::size_t>(nMels_)));

    const auto bins = static_cast<std::size_t>(nFreqBins_);
    std::vector<float> frame(transform);
    std::vector<float> power(bins);
    std::vector<float> energies(static_cast<std::size_t>(nMels_));
    for (std::size_t t = 0; t < frames; ++t) {
        const std::span<const float> samples(padded.data() + t * static_cast<std::size_t>(hopLength_), transform);
        numerics::multiply(samples, window_, frame);
        fftSetup_->powerSpectrum(frame, power);
        numerics::gemv(numerics::Transpose::no, energies.size(), bins, 1.0f, melFilterbankFlat_.data(), bins,
                       power.data(), 0.0f, energies.data());
        for (std::size_t k = 0; k < energies.size(); ++k) {
            result.mel[k * frames + t] = (std::log(logEps_ + energies[k]) - mean_) / std_;
        }
    }
    return result;
}

}  // namespace dorive
