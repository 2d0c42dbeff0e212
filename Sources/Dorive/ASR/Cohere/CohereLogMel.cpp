/*
 * Turns audio samples into normalised log-mel features. The constructor sets the FFT length to the
 * next power of two at or above the window length, then builds the STFT with a Hann window and the
 * flattened Slaney filterbank once. compute applies pre-emphasis, power spectra, an optional
 * magnitude power, a matrix product with the filterbank and a floored log. It then normalises each
 * band over the frames that come from real audio and zeroes the frames after them. padOrTruncate
 * fits every band row to a fixed frame count.
 */
#include "Dorive/ASR/Cohere/CohereLogMel.hpp"

#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/Numerics/Matrix.hpp"
#include "Platform/Numerics/MelFilterbank.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace dorive {

namespace {

namespace numerics = platform::numerics;
using numerics::ShortTimeFourierTransform;

// Examples: 400 gives 512, 512 stays 512, and anything below 2 gives 1.
std::int64_t cohereTransformLength(std::int64_t winLength) {
    std::int64_t n = 1;
    if (winLength >= 2) {
        n = 2;
        while (n < winLength) n *= 2;
    }
    return n;
}

}  // namespace

CohereMelSpectrogram::CohereMelSpectrogram(const Config& config)
    : config_(config), nFFT_(cohereTransformLength(config.winLength)) {
    // validFrameCount divides by the hop, so a hop of 0 would divide by zero.
    if (config.hopLength < 1)
        throw platform::InvalidValueError("Cohere front end: the hop must be at least one sample");
    const auto fft = static_cast<std::size_t>(nFFT_);
    stft_ = std::make_unique<ShortTimeFourierTransform>(ShortTimeFourierTransform::Options{
        fft, static_cast<std::size_t>(config.hopLength), fft,
        numerics::hannWindow(static_cast<std::size_t>(std::max<std::int64_t>(config.winLength, 0)), false),
        ShortTimeFourierTransform::Padding::zeros, ShortTimeFourierTransform::Spectrum::power});
    melFilterFlat_ = numerics::melFilterbank({static_cast<double>(config.sampleRate), fft,
                                              static_cast<std::size_t>(std::max<std::int64_t>(config.nMels, 0)),
                                              config.fMin, config.fMax, numerics::MelScale::slaney,
                                              numerics::MelNormalization::slaney});
}

// The flat filterbank is band-major with nFFT / 2 + 1 values per band, and the loop cuts it into
// one row per band. For example, nFFT 512 gives rows of 257.
std::vector<std::vector<float>> CohereMelSpectrogram::slaneyMelFilter(std::int64_t sampleRate, std::int64_t nFFT,
                                                                      std::int64_t nMels, float fMin, float fMax) {
    const auto bins = static_cast<std::size_t>(nFFT / 2 + 1);
    const auto flat = numerics::melFilterbank({static_cast<double>(sampleRate), static_cast<std::size_t>(nFFT),
                                               static_cast<std::size_t>(std::max<std::int64_t>(nMels, 0)), fMin, fMax,
                                               numerics::MelScale::slaney, numerics::MelNormalization::slaney});
    std::vector<std::vector<float>> filter;
    for (std::size_t at = 0; at < flat.size(); at += bins)
        filter.emplace_back(flat.begin() + static_cast<std::ptrdiff_t>(at), flat.begin() + static_cast<std::ptrdiff_t>(at + bins));
    return filter;
}

// Example: 16000 samples with a hop of 160 give 100 frames. A negative count gives 0.
std::int64_t CohereMelSpectrogram::validFrameCount(std::int64_t samples) const {
    return std::max<std::int64_t>(samples, 0) / config_.hopLength;
}

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(std::span<const float> audio) const {
    const std::size_t count = audio.size();
    // Pre-emphasis from the unfiltered samples.
    std::vector<float> emphasised(audio.begin(), audio.end());
    // The loop reads audio rather than emphasised, so each step subtracts the raw previous sample.
    // The first sample is kept unchanged.
    if (config_.preemph != 0.0f && count >= 2)
        for (std::size_t i = 1; i < count; ++i) emphasised[i] = audio[i] - config_.preemph * audio[i - 1];
    std::vector<float> spectra = stft_->spectra(emphasised);
    const std::size_t bins = stft_->binCount();
    const std::size_t frames = spectra.size() / bins;
    // The spectra hold power, so sqrt gives the magnitude, which is then raised to magPower. At 2
    // the power is already right and the step is skipped.
    if (config_.magPower != 2.0f)
        for (float& value : spectra) value = std::pow(std::sqrt(value), config_.magPower);

    const std::size_t bands = melFilterFlat_.size() / bins;
    std::vector<float> mel(bands * frames);
    // mel (bands x frames) = filter (bands x bins) * spectra^T (bins x frames)
    numerics::gemm(numerics::Transpose::no, numerics::Transpose::yes, bands, frames, bins, 1.0f, melFilterFlat_.data(),
                   bins, spectra.data(), bins, 0.0f, mel.data(), frames);
    // The floor is added before the log, so silent bins stay finite.
    numerics::logWithFloor(mel, config_.logZeroGuard, numerics::LogFloor::additive);

    Output output;
    for (std::size_t b = 0; b < bands; ++b) {
        const auto row = mel.begin() + static_cast<std::ptrdiff_t>(b * frames);
        output.mel.emplace_back(row, row + static_cast<std::ptrdiff_t>(frames));
    }
    // The valid count is capped at the frames the STFT produced.
    const auto valid = static_cast<std::size_t>(std::min<std::int64_t>(validFrameCount(static_cast<std::int64_t>(count)),
                                                                       static_cast<std::int64_t>(frames)));
    for (auto& row : output.mel) {
        // The sample deviation divides by valid - 1, so zero or one valid frame leaves the row
        // unnormalised. The tail is still zeroed.
        if (valid > 1) {
            double sum = 0;
            for (std::size_t t = 0; t < valid; ++t) sum += row[t];
            const float mean = static_cast<float>(sum / static_cast<double>(valid));
            double squares = 0;
            for (std::size_t t = 0; t < valid; ++t) squares += static_cast<double>(row[t] - mean) * (row[t] - mean);
            float deviation = static_cast<float>(std::sqrt(squares / static_cast<double>(valid - 1)));
            // A non-finite deviation is set to 0, which leaves only cmvnEpsilon as the divisor.
            if (!std::isfinite(deviation)) deviation = 0;
            const float divisor = config_.cmvnEpsilon + deviation;
            for (std::size_t t = 0; t < valid; ++t) row[t] = (row[t] - mean) / divisor;
        }
        std::fill(row.begin() + static_cast<std::ptrdiff_t>(valid), row.end(), 0.0f);
    }
    output.validFrames = static_cast<std::int64_t>(valid);
    return output;
}

CohereMelSpectrogram::Padded CohereMelSpectrogram::padOrTruncate(std::vector<std::vector<float>> mel,
                                                                 std::int64_t validFrames, std::int64_t fixedFrames) {
    // No rows means a featureLength of 0.
    if (mel.empty()) return {std::move(mel), 0};
    const std::int64_t fixed = std::max<std::int64_t>(fixedFrames, 0);
    // resize cuts or zero-extends each row. Example: 1200 valid frames with fixedFrames 1000 keep
    // 1000 columns and give a featureLength of 1000.
    if (static_cast<std::int64_t>(mel.front().size()) != fixed) {
        for (auto& row : mel) row.resize(static_cast<std::size_t>(fixed), 0.0f);
    }
    return {std::move(mel), std::min(fixed, validFrames)};
}

}  // namespace dorive
