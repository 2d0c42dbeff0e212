/*
 * The constructor validates the sizes and prepares everything compute needs once: the zero-padded
 * window, the short-time Fourier transform that owns it, and the flat mel filterbank. compute then
 * runs the transform to power spectra, projects them onto the mel bands with one matrix product,
 * takes the floored logarithm and applies the fixed mean and deviation. Nothing is written after
 * construction, so one extractor can serve concurrent calls.
 */
#include "Dorive/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"

#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/Numerics/Matrix.hpp"
#include "Platform/Numerics/MelFilterbank.hpp"
#include "Platform/Numerics/ShortTimeFourierTransform.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>
#include <stdexcept>

namespace dorive {

namespace numerics = platform::numerics;
using numerics::ShortTimeFourierTransform;

// nFreqBins_ is derived in the initialiser list, before validation: nFFT = 2048 gives 2048 / 2 + 1
// = 1025 bins.
StyleTTS2MelExtractor::StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate,
                                             float mean, float std, float logEpsilon)
    : nFFT_(nFFT), nMels_(nMels), mean_(mean), std_(std), logEps_(logEpsilon), nFreqBins_(nFFT / 2 + 1) {
    if (nFFT < 1 || winLength < 1 || winLength > nFFT)
        throw platform::InvalidValueError("the window must fit the transform");
    if (hopLength < 1) throw platform::InvalidValueError("the hop must be at least 1 sample");
    if (nMels < 1) throw platform::InvalidValueError("at least one mel band is needed");
    // The periodic window centred in a transform-long frame of zeros, as the encoder was trained with.
    std::vector<float> window(static_cast<std::size_t>(nFFT), 0.0f);
    const auto hann = numerics::hannWindow(static_cast<std::size_t>(winLength), true);
    // The window starts (nFFT - winLength) / 2 samples in: nFFT = 2048 with winLength = 1200 puts
    // it at 424..1623, leaving 424 zeros on each side. An odd difference leaves the extra zero at
    // the end.
    std::copy(hann.begin(), hann.end(), window.begin() + (nFFT - winLength) / 2);
    stft_ = std::make_unique<ShortTimeFourierTransform>(ShortTimeFourierTransform::Options{
        static_cast<std::size_t>(nFFT), static_cast<std::size_t>(hopLength), static_cast<std::size_t>(nFFT),
        std::move(window), ShortTimeFourierTransform::Padding::reflect, ShortTimeFourierTransform::Spectrum::power});
    const auto rate = static_cast<double>(filterSampleRate);
    // The bands span 0 Hz up to half of filterSampleRate, which need not be the rate of the audio
    // passed in. The result is bands x bins row-major, the layout the gemm in compute reads with a
    // leading dimension of bins.
    melFilterbankFlat_ = numerics::melFilterbank({rate, static_cast<std::size_t>(nFFT), static_cast<std::size_t>(nMels),
                                                  0.0, rate * 0.5, numerics::MelScale::htk,
                                                  numerics::MelNormalization::none});
}

StyleTTS2MelExtractor::~StyleTTS2MelExtractor() = default;

const std::vector<float>& StyleTTS2MelExtractor::window() const { return stft_->window(); }

std::vector<float> StyleTTS2MelExtractor::reflectPad(const std::vector<float>& samples, std::size_t pad) {
    return ShortTimeFourierTransform::pad(samples, pad, ShortTimeFourierTransform::Padding::reflect);
}

StyleTTS2MelExtractor::Mel StyleTTS2MelExtractor::compute(const std::vector<float>& audio) const {
    const auto spectra = stft_->spectra(audio);
    const auto bins = static_cast<std::size_t>(nFreqBins_);
    // The spectra come back flat, frames x bins, so the frame count is recovered by division.
    const std::size_t frames = spectra.size() / bins;
    Mel result;
    // With no frames, the result is an empty Mel with frames = 0.
    if (frames == 0) return result;
    // Throws when the frame count does not fit an int; the mel size is checked for overflow the
    // same way.
    result.frames = platform::checkedConvert<int>(frames, "mel frames");
    result.mel.resize(platform::checkedMultiply(frames, static_cast<std::size_t>(nMels_)));
    // mel (bands x frames) = filterbank (bands x bins) * spectra^T (bins x frames)
    numerics::gemm(numerics::Transpose::no, numerics::Transpose::yes, static_cast<std::size_t>(nMels_), frames, bins,
                   1.0f, melFilterbankFlat_.data(), bins, spectra.data(), bins, 0.0f, result.mel.data(), frames);
    // Power can be exactly zero, so the floor is applied in the logarithm to keep every value
    // finite.
    numerics::logWithFloor(result.mel, logEps_, numerics::LogFloor::additive);
    // The same two constants normalise every value in every band and frame.
    for (float& value : result.mel) value = (value - mean_) / std_;
    return result;
}

}  // namespace dorive
