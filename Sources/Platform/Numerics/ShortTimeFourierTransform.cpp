/*
 * Turns a signal into a sequence of per-frame power or magnitude spectra. The constructor
 * validates the options, works out where the window sits in the frame, and prepares one RealDFT of
 * fftSize. pad adds zero or mirrored samples at both ends, frameCount counts whole frames, and the
 * ranged spectra writes each windowed frame into a zeroed fftSize buffer before transforming it.
 * The one-argument spectra runs pad, frameCount and the ranged spectra in that order.
 */
#include "Platform/Numerics/ShortTimeFourierTransform.hpp"

#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/Numerics/FrameEnergy.hpp"
#include "Platform/Numerics/RealDFT.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>
#include <cmath>

namespace platform::numerics {

std::vector<float> hannWindow(std::size_t length, bool periodic) {
    if (length == 0) return {};
    // A symmetric window of one sample would divide by zero here. A periodic one gets denominator
    // 1 and the single value 0.
    if (length == 1 && !periodic) return {1.0f};
    const float denominator = static_cast<float>(periodic ? length : length - 1);
    std::vector<float> window(length);
    for (std::size_t n = 0; n < length; ++n)
        window[n] = 0.5f * (1.0f - std::cos(static_cast<float>(n) * 6.2831855f / denominator));
    return window;
}

ShortTimeFourierTransform::ShortTimeFourierTransform(Options options) : options_(std::move(options)) {
    if (options_.hop == 0) throw platform::InvalidValueError("Spectrogram: the hop must be at least one sample");
    if (options_.frameLength > options_.fftSize || options_.window.size() > options_.frameLength)
        throw platform::InvalidValueError("Spectrogram: the window must fit the frame and the frame the transform");
    // The window is centred in the frame. For example, a frame of 512 with a window of 400 gives
    // offset 56.
    windowOffset_ = (options_.frameLength - options_.window.size()) / 2;
    // make returns null instead of throwing, so the error below can name the length.
    dft_ = RealDFT::make(options_.fftSize);
    if (!dft_) throw platform::InvalidValueError("Spectrogram: no DFT of length " + std::to_string(options_.fftSize));
}

ShortTimeFourierTransform::~ShortTimeFourierTransform() = default;

std::vector<float> ShortTimeFourierTransform::pad(std::span<const float> samples) const {
    // For example, fftSize 512 pads 256 samples at each end.
    return pad(samples, options_.padding == Padding::none ? 0 : options_.fftSize / 2, options_.padding);
}

std::vector<float> ShortTimeFourierTransform::pad(std::span<const float> samples, std::size_t amount, Padding padding) {
    if (padding == Padding::none || amount == 0) return {samples.begin(), samples.end()};
    const std::size_t n = samples.size();
    std::vector<float> padded(platform::checkedAdd(n, platform::checkedMultiply<std::size_t>(amount, 2)), 0.0f);
    std::copy(samples.begin(), samples.end(), padded.begin() + static_cast<std::ptrdiff_t>(amount));
    if (padding == Padding::reflect && n > 0) {
        // The reflection skips the edge sample, and the indices are clamped for short signals. For
        // example, a b c d with amount 2 becomes c b a b c d c b.
        for (std::size_t k = 0; k < amount; ++k) padded[k] = samples[std::min(amount - k, n - 1)];
        for (std::size_t j = 0; j < amount; ++j) padded[amount + n + j] = samples[n >= j + 2 ? n - 2 - j : 0];
    }
    return padded;
}

std::size_t ShortTimeFourierTransform::frameCount(std::size_t paddedLength) const {
    return wholeFrameCount(paddedLength, options_.frameLength, options_.hop);
}

void ShortTimeFourierTransform::spectra(std::span<const float> padded, std::size_t first, std::size_t count,
                                        std::span<float> out) const {
    const std::size_t bins = binCount();
    // The output must hold exactly count * binCount() values, neither more nor fewer.
    if (out.size() != platform::checkedMultiply(count, bins))
        throw platform::InvalidValueError("Spectrogram: the output does not hold the frames asked for");
    const std::span<const float> window(options_.window);
    // Each call has its own buffer, so concurrent calls on one object do not share it.
    std::vector<float> frame(options_.fftSize, 0.0f);
    for (std::size_t i = 0; i < count; ++i) {
        // The buffer is cleared every frame because take can fall short of the window near the
        // end, which would leave the previous frame's samples behind.
        std::fill(frame.begin(), frame.end(), 0.0f);
        // For example, with hop 160 and offset 56, frame 3 starts at 536. A start past the end
        // gives take 0, and that frame's spectrum comes from all zeros.
        const std::size_t start = (first + i) * options_.hop + windowOffset_;
        const std::size_t take = start < padded.size() ? std::min(window.size(), padded.size() - start) : 0;
        for (std::size_t j = 0; j < take; ++j) frame[windowOffset_ + j] = padded[start + j] * window[j];
        const auto spectrum = out.subspan(i * bins, bins);
        if (options_.spectrum == Spectrum::power)
            dft_->powerSpectrum(frame, spectrum);
        else
            dft_->magnitudeSpectrum(frame, spectrum);
    }
}

std::vector<float> ShortTimeFourierTransform::spectra(std::span<const float> samples) const {
    const auto padded = pad(samples);
    const std::size_t frames = frameCount(padded.size());
    // checkedMultiply throws instead of allocating a wrapped size.
    std::vector<float> out(platform::checkedMultiply(frames, binCount()));
    spectra(padded, 0, frames, out);
    return out;
}

}  // namespace platform::numerics
