#include "Dorive/Shared/AudioLogMel.hpp"

#include "Platform/Numerics/Matrix.hpp"
#include "Platform/Numerics/RealDFT.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace dorive {

namespace {

using platform::numerics::Transpose;

// Frames whose power spectra are multiplied by the filterbank together.
constexpr std::int64_t blockFrames = 64;

// The Slaney mel scale in single precision: linear below 1 kHz, logarithmic above.
constexpr float breakFrequency = 1000.0f;
constexpr float hertzPerMel = 66.666664f;  // 200 / 3
constexpr float breakMel = 15.000001f;     // 1000 / (200 / 3)
constexpr float logStep = 0.068751775f;    // ln(6.4) / 27

float hertzToMel(float frequency) {
    return frequency >= breakFrequency ? std::log(frequency / breakFrequency) / logStep + breakMel
                                       : frequency / hertzPerMel;
}

float melToHertz(float mel) {
    return mel >= breakMel ? breakFrequency * std::exp((mel - breakMel) * logStep) : hertzPerMel * mel;
}

}  // namespace

AudioMelSpectrogram::AudioMelSpectrogram(int sampleRate, int nMels, int nFFT, int hopLength, int winLength,
                                         float preemph, int padTo, float logFloor, LogFloorMode logFloorMode,
                                         bool windowPeriodic)
    : sampleRate_(sampleRate),
      nFFT_(nFFT),
      hopLength_(hopLength),
      winLength_(winLength),
      fMin_(0),
      fMax_(static_cast<float>(sampleRate) * 0.5f),
      preemph_(preemph),
      logFloor_(logFloor),
      logFloorMode_(logFloorMode),
      padValue_(0),
      nMels_(nMels),
      padTo_(padTo < 2 ? 1 : padTo),
      windowPeriodic_(windowPeriodic) {
    if (sampleRate < 1 || nMels < 1 || nFFT < 1 || hopLength < 1 || winLength < 0 || winLength > nFFT)
        throw std::invalid_argument("Log-mel spectrogram: the sizes do not describe a spectrogram");
    hannWindow_ = createHannWindow(winLength_, windowPeriodic_);
    melFilterbank_ = createMelFilterbank(nFFT_, nMels_, sampleRate_, fMin_, fMax_);
    for (const auto& row : melFilterbank_) melFilterbankFlat_.insert(melFilterbankFlat_.end(), row.begin(), row.end());
    fftSetup_ = platform::numerics::RealDFT::make(static_cast<std::size_t>(nFFT_));
    const std::size_t bins = static_cast<std::size_t>(nFFT_ / 2 + 1);
    frame_.assign(static_cast<std::size_t>(nFFT_), 0.0f);
    powerBlock_.assign(blockFrames * bins, 0.0f);
    melBlock_.assign(blockFrames * static_cast<std::size_t>(nMels_), 0.0f);
}

AudioMelSpectrogram::~AudioMelSpectrogram() = default;

std::vector<float> AudioMelSpectrogram::createHannWindow(int length, bool periodic) {
    if (length <= 0) return {};
    // A symmetric window of one sample would divide by zero; its only sample is the window's peak.
    if (length == 1 && !periodic) return {1.0f};
    const float denominator = static_cast<float>(periodic ? length : length - 1);
    std::vector<float> window(static_cast<std::size_t>(length));
    for (int n = 0; n < length; ++n)
        window[static_cast<std::size_t>(n)] = 0.5f * (1.0f - std::cos(static_cast<float>(n) * 6.2831855f / denominator));
    return window;
}

std::vector<std::vector<float>> AudioMelSpectrogram::createMelFilterbank(int nFFT, int nMels, int sampleRate,
                                                                         float fMin, float fMax) {
    const float melMin = hertzToMel(fMin);
    const float melMax = hertzToMel(fMax);
    std::vector<float> edges(static_cast<std::size_t>(nMels) + 2);
    for (std::size_t k = 0; k < edges.size(); ++k)
        edges[k] = melToHertz(melMin + (melMax - melMin) * static_cast<float>(k) / static_cast<float>(nMels + 1));
    const int bins = nFFT / 2 + 1;
    std::vector<float> binFrequencies(static_cast<std::size_t>(bins));
    for (int j = 0; j < bins; ++j)
        binFrequencies[static_cast<std::size_t>(j)] =
            static_cast<float>(sampleRate) * static_cast<float>(j) / static_cast<float>(nFFT);

    std::vector<std::vector<float>> filterbank(static_cast<std::size_t>(nMels),
                                               std::vector<float>(static_cast<std::size_t>(bins), 0.0f));
    for (std::size_t i = 0; i < filterbank.size(); ++i) {
        const float lower = edges[i];
        const float centre = edges[i + 1];
        const float upper = edges[i + 2];
        const float scale = 2.0f / (upper - lower);  // Slaney area normalisation
        for (std::size_t j = 0; j < binFrequencies.size(); ++j) {
            const float f = binFrequencies[j];
            if (lower <= f && f < centre)
                filterbank[i][j] = scale * (f - lower) / (centre - lower);
            else if (centre <= f && f <= upper)
                filterbank[i][j] = scale * (upper - f) / (upper - centre);
        }
    }
    return filterbank;
}

float AudioMelSpectrogram::logOf(float energy) const {
    return logFloorMode_ == LogFloorMode::additive ? std::log(energy + logFloor_) : std::log(std::max(energy, logFloor_));
}

AudioMelSpectrogram::NestedResult AudioMelSpectrogram::compute(std::span<const float> audio) const {
    const auto n = static_cast<std::int64_t>(audio.size());
    if (n == 0) return {{}, 0};
    const std::int64_t frames = (n - winLength_) / hopLength_ + 1;
    if (frames <= 0) return {{}, 0};

    const std::size_t bins = static_cast<std::size_t>(nFFT_ / 2 + 1);
    std::vector<float> power(static_cast<std::size_t>(frames) * bins, 0.0f);
    std::vector<float> frame(static_cast<std::size_t>(nFFT_));
    for (std::int64_t i = 0; i < frames; ++i) {
        std::fill(frame.begin(), frame.end(), 0.0f);
        for (std::int64_t j = 0; j < winLength_ && i * hopLength_ + j < n; ++j)
            frame[static_cast<std::size_t>(j)] = audio[static_cast<std::size_t>(i * hopLength_ + j)] * hannWindow_[static_cast<std::size_t>(j)];
        if (fftSetup_) fftSetup_->powerSpectrum(frame, std::span<float>(power).subspan(static_cast<std::size_t>(i) * bins, bins));
    }
    std::vector<float> mel(static_cast<std::size_t>(nMels_ * frames));
    // mel (nMels x frames) = filterbank (nMels x bins) * power^T (bins x frames)
    platform::numerics::gemm(Transpose::no, Transpose::yes, static_cast<std::size_t>(nMels_),
                             static_cast<std::size_t>(frames), bins, 1.0f, melFilterbankFlat_.data(), bins,
                             power.data(), bins, 0.0f, mel.data(), static_cast<std::size_t>(frames));
    NestedResult result{{std::vector<std::vector<float>>(static_cast<std::size_t>(nMels_))}, static_cast<int>(frames)};
    for (std::size_t band = 0; band < static_cast<std::size_t>(nMels_); ++band) {
        auto& row = result.mel[0][band];
        row.resize(static_cast<std::size_t>(frames));
        for (std::size_t i = 0; i < row.size(); ++i) row[i] = logOf(mel[band * static_cast<std::size_t>(frames) + i]);
    }
    return result;
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlat(std::span<const float> audio, float lastAudioSample) {
    const auto n = static_cast<std::int64_t>(audio.size());
    const int padding = nFFT_ / 2;
    return computeFlatFrames(audio, lastAudioSample, padding, (n + 2 * padding - winLength_) / hopLength_ + 1,
                             Layout::bandMajor);
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                          float lastAudioSample,
                                                                          PaddingMode paddingMode,
                                                                          std::optional<int> expectedFrameCount) {
    const auto n = static_cast<std::int64_t>(audio.size());
    const int padding = paddingMode == PaddingMode::center ? nFFT_ / 2 : 0;
    const std::int64_t computed = paddingMode == PaddingMode::center
                                      ? (n + 2 * padding - winLength_) / hopLength_ + 1
                                      : std::max<std::int64_t>(0, (n - nFFT_) / hopLength_ + 1);
    return computeFlatFrames(audio, lastAudioSample, padding,
                             audio.empty() ? 0 : expectedFrameCount.value_or(static_cast<int>(computed)),
                             Layout::frameMajor);
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatFrames(std::span<const float> audio,
                                                                      float lastAudioSample, int padding,
                                                                      std::int64_t frameCount, Layout layout) {
    const std::size_t mels = static_cast<std::size_t>(nMels_);
    if (audio.empty() || frameCount <= 0) return {std::vector<float>(mels, 0.0f), 0, 1};
    if (frameCount > std::numeric_limits<int>::max() - padTo_)
        throw std::length_error("Log-mel spectrogram: too many frames");

    const auto frames = static_cast<std::int64_t>(frameCount);
    const std::int64_t outputFrames = (frames + padTo_ - 1) / padTo_ * padTo_;
    std::vector<float> mel(static_cast<std::size_t>(outputFrames) * mels, 0.0f);

    // The padded, pre-emphasised signal.
    const std::size_t count = audio.size();
    std::vector<float> signal(count + 2 * static_cast<std::size_t>(padding), padValue_);
    float* body = signal.data() + padding;
    if (preemph_ != 0) {
        body[0] = audio[0] - preemph_ * lastAudioSample;
        for (std::size_t t = 1; t < count; ++t) body[t] = audio[t] - preemph_ * audio[t - 1];
    } else {
        std::copy(audio.begin(), audio.end(), body);
    }

    const std::size_t bins = static_cast<std::size_t>(nFFT_ / 2 + 1);
    const std::int64_t offset = (nFFT_ - winLength_) / 2;
    const auto signalLength = static_cast<std::int64_t>(signal.size());
    for (std::int64_t first = 0; first < frames; first += blockFrames) {
        const std::int64_t inBlock = std::min(blockFrames, frames - first);
        for (std::int64_t b = 0; b < inBlock; ++b) {
            std::fill(frame_.begin(), frame_.end(), 0.0f);
            const std::int64_t start = (first + b) * hopLength_ + offset;
            const std::int64_t take = std::min<std::int64_t>(winLength_, signalLength - start);
            for (std::int64_t j = 0; j < take; ++j)
                frame_[static_cast<std::size_t>(offset + j)] = signal[static_cast<std::size_t>(start + j)] * hannWindow_[static_cast<std::size_t>(j)];
            if (fftSetup_) fftSetup_->powerSpectrum(frame_, std::span<float>(powerBlock_).subspan(static_cast<std::size_t>(b) * bins, bins));
        }
        // melBlock (frames x mels) = power (frames x bins) * filterbank^T (bins x mels)
        platform::numerics::gemm(Transpose::no, Transpose::yes, static_cast<std::size_t>(inBlock), mels, bins, 1.0f,
                                 powerBlock_.data(), bins, melFilterbankFlat_.data(), bins, 0.0f, melBlock_.data(),
                                 mels);
        for (std::int64_t b = 0; b < inBlock; ++b) {
            const auto i = static_cast<std::size_t>(first + b);
            const float* energies = melBlock_.data() + static_cast<std::size_t>(b) * mels;
            for (std::size_t band = 0; band < mels; ++band) {
                const std::size_t at = layout == Layout::bandMajor
                                           ? band * static_cast<std::size_t>(outputFrames) + i
                                           : i * mels + band;
                mel[at] = logOf(energies[band]);
            }
        }
    }
    return {std::move(mel), static_cast<int>(frames), static_cast<int>(outputFrames)};
}

}  // namespace dorive
