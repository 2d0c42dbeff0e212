#include "Dorive/ASR/Cohere/CohereLogMel.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace dorive {

namespace {

float cohereHertzToMel(float f) { return f < 1000.0f ? f / 66.666664f : 15.0f + std::log(f / 1000.0f) / 0.068751775f; }
float cohereMelToHertz(float m) { return m < 15.0f ? m * 66.666664f : 1000.0f * std::exp((m - 15.0f) * 0.068751775f); }

}  // namespace

CohereMelSpectrogram::CohereMelSpectrogram(const Config& config) : config_(config) {
    if (config.winLength >= 2) {
        nFFT_ = 2;
        while (nFFT_ < config.winLength) nFFT_ *= 2;
    }
    const std::int64_t win = std::max<std::int64_t>(config.winLength, 0);
    std::vector<float> window(static_cast<std::size_t>(win), 0.0f);
    for (std::int64_t n = 0; n < win; ++n) {
        window[static_cast<std::size_t>(n)] =
            win > 1 ? 0.5f * (1.0f - std::cos(6.2831855f * static_cast<float>(n) / static_cast<float>(win - 1))) : 1.0f;
    }
    if (nFFT_ > win) {
        paddedWindow_.assign(static_cast<std::size_t>(nFFT_), 0.0f);
        std::copy(window.begin(), window.end(), paddedWindow_.begin() + (nFFT_ - win) / 2);
    } else {
        paddedWindow_ = std::move(window);
    }
    melFilter_ = slaneyMelFilter(config.sampleRate, nFFT_, config.nMels, config.fMin, config.fMax);
    fft_ = platform::numerics::RealDFT::make(static_cast<std::size_t>(nFFT_));
    if (!fft_) throw std::invalid_argument("FFT setup failed for n=" + std::to_string(nFFT_));
}

std::vector<std::vector<float>> CohereMelSpectrogram::slaneyMelFilter(std::int64_t sampleRate, std::int64_t nFFT,
                                                                      std::int64_t nMels, float fMin, float fMax) {
    const std::int64_t bins = nFFT / 2 + 1;
    std::vector<float> frequencies(static_cast<std::size_t>(bins));
    for (std::int64_t k = 0; k < bins; ++k) {
        frequencies[static_cast<std::size_t>(k)] = static_cast<float>(sampleRate) * static_cast<float>(k) / static_cast<float>(nFFT);
    }
    const float low = cohereHertzToMel(fMin), high = cohereHertzToMel(fMax);
    const std::int64_t bands = std::max<std::int64_t>(nMels, 0);
    std::vector<float> hz(static_cast<std::size_t>(bands + 2));
    for (std::int64_t i = 0; i < bands + 2; ++i) {
        hz[static_cast<std::size_t>(i)] =
            cohereMelToHertz(low + static_cast<float>(i) * (high - low) / static_cast<float>(bands + 1));
    }
    std::vector<std::vector<float>> filter(static_cast<std::size_t>(bands), std::vector<float>(static_cast<std::size_t>(bins), 0.0f));
    for (std::int64_t j = 0; j < bands; ++j) {
        const float l = hz[static_cast<std::size_t>(j)], c = hz[static_cast<std::size_t>(j + 1)], r = hz[static_cast<std::size_t>(j + 2)];
        const float norm = 2.0f / std::max(r - l, 1e-10f);
        auto& band = filter[static_cast<std::size_t>(j)];
        for (std::int64_t k = 0; k < bins; ++k) {
            const float v = frequencies[static_cast<std::size_t>(k)];
            if (v < l || v > r) continue;
            const float weight = v <= c ? (v - l) / std::max(c - l, 1e-10f) : (r - v) / std::max(r - c, 1e-10f);
            band[static_cast<std::size_t>(k)] = weight * norm;
        }
    }
    return filter;
}

std::int64_t CohereMelSpectrogram::validFrameCount(std::int64_t samples) const {
    return std::max<std::int64_t>(samples, 0) / config_.hopLength;
}

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(std::span<const float> audio) const {
    const auto n = static_cast<std::size_t>(nFFT_);
    const auto hop = static_cast<std::size_t>(config_.hopLength);
    const std::size_t count = audio.size();
    const std::size_t half = n / 2;
    // Pre-emphasis from the unfiltered samples, written straight into the centred, zero-padded signal.
    std::vector<float> padded(count + 2 * half, 0.0f);
    for (std::size_t i = 0; i < count; ++i) {
        const bool filter = config_.preemph != 0.0f && count >= 2 && i > 0;
        padded[half + i] = filter ? audio[i] - config_.preemph * audio[i - 1] : audio[i];
    }
    const std::size_t frames = (padded.size() - n) / hop + 1;
    const std::size_t bins = half + 1;
    // Bin-major, frames contiguous, so the mel product walks each bin's frames in order.
    std::vector<float> spectrum(bins * frames);
    std::vector<float> frame(n), re(bins), im(bins);
    const bool power = config_.magPower == 2.0f;
    for (std::size_t t = 0; t < frames; ++t) {
        for (std::size_t i = 0; i < n; ++i) frame[i] = padded[t * hop + i] * paddedWindow_[i];
        fft_->forward(frame, re, im);
        for (std::size_t k = 0; k < bins; ++k) {
            const float squared = re[k] * re[k] + im[k] * im[k];
            spectrum[k * frames + t] = power ? squared : std::pow(std::sqrt(squared), config_.magPower);
        }
    }
    Output output;
    output.mel.assign(melFilter_.size(), std::vector<float>(frames, 0.0f));
    for (std::size_t b = 0; b < melFilter_.size(); ++b) {
        auto& row = output.mel[b];
        for (std::size_t k = 0; k < bins; ++k) {
            const float weight = melFilter_[b][k];
            if (weight == 0.0f) continue;
            const float* bin = spectrum.data() + k * frames;
            for (std::size_t t = 0; t < frames; ++t) row[t] += weight * bin[t];
        }
        for (auto& value : row) value = std::log(config_.logZeroGuard + value);
    }
    const auto valid = static_cast<std::size_t>(std::min<std::int64_t>(validFrameCount(static_cast<std::int64_t>(count)),
                                                                       static_cast<std::int64_t>(frames)));
    for (auto& row : output.mel) {
        if (valid > 1) {
            double sum = 0;
            for (std::size_t t = 0; t < valid; ++t) sum += row[t];
            const float mean = static_cast<float>(sum / static_cast<double>(valid));
            double squares = 0;
            for (std::size_t t = 0; t < valid; ++t) squares += static_cast<double>(row[t] - mean) * (row[t] - mean);
            float deviation = static_cast<float>(std::sqrt(squares / static_cast<double>(valid - 1)));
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
    if (mel.empty()) return {std::move(mel), 0};
    const std::int64_t fixed = std::max<std::int64_t>(fixedFrames, 0);
    if (static_cast<std::int64_t>(mel.front().size()) != fixed) {
        for (auto& row : mel) row.resize(static_cast<std::size_t>(fixed), 0.0f);
    }
    return {std::move(mel), std::min(fixed, validFrames)};
}

}  // namespace dorive
