/*
 * Turns mono audio into log-mel spectrograms. The constructor validates the sizes, builds one Hann
 * window and two short-time transforms around it: centred_ frames the full transform length with
 * zero padding and drives the flat entry points, windowed_ frames only the window without padding
 * and drives compute. compute transforms the whole input in one matrix product and returns nested
 * rows. computeFlat and computeFlatTransposed work out a frame count and hand off to
 * computeFlatFrames, which pre-emphasises, optionally pads, and processes 64 frames at a time
 * through block buffers kept on the object, writing band-major or frame-major output.
 */
#include "Dorive/Shared/AudioLogMel.hpp"

#include "Platform/Numerics/Matrix.hpp"
#include "Platform/Numerics/MelFilterbank.hpp"
#include "Platform/Numerics/ShortTimeFourierTransform.hpp"

#include <algorithm>
#include <stdexcept>

namespace dorive {

namespace {

namespace numerics = platform::numerics;
using numerics::ShortTimeFourierTransform;

// Frames whose power spectra are multiplied by the filterbank together.
constexpr std::int64_t blockFrames = 64;

}  // namespace

AudioMelSpectrogram::AudioMelSpectrogram(int sampleRate, int nMels, int nFFT, int hopLength, int winLength,
                                         float preemph, int padTo, float logFloor, LogFloorMode logFloorMode,
                                         bool windowPeriodic)
    : sampleRate_(sampleRate),
      nFFT_(nFFT),
      hopLength_(hopLength),
      winLength_(winLength),
      preemph_(preemph),
      logFloor_(logFloor),
      nMels_(nMels),
      padTo_(padTo < 2 ? 1 : padTo),
      logFloorKind_(logFloorMode == LogFloorMode::additive ? numerics::LogFloor::additive
                                                           : numerics::LogFloor::clamped) {
    // Checked after the member initialisers but before any transform or filterbank is built.
    if (sampleRate < 1 || nMels < 1 || nFFT < 1 || hopLength < 1 || winLength < 0 || winLength > nFFT)
        throw std::invalid_argument("Log-mel spectrogram: the sizes do not describe a spectrogram");
    auto window = createHannWindow(winLength_, windowPeriodic);
    const auto fft = static_cast<std::size_t>(nFFT_);
    const auto hop = static_cast<std::size_t>(hopLength_);
    // Centred frames of the whole transform length, and (for compute) frames of just the window.
    centred_ = std::make_unique<ShortTimeFourierTransform>(ShortTimeFourierTransform::Options{
        fft, hop, fft, window, ShortTimeFourierTransform::Padding::zeros, ShortTimeFourierTransform::Spectrum::power});
    windowed_ = std::make_unique<ShortTimeFourierTransform>(ShortTimeFourierTransform::Options{
        fft, hop, window.size(), window, ShortTimeFourierTransform::Padding::none,
        ShortTimeFourierTransform::Spectrum::power});
    // Filters span 0 Hz to half the sample rate, stored flat as nMels rows of the transform's bin
    // count.
    melFilterbankFlat_ = numerics::melFilterbank({static_cast<double>(sampleRate_), fft, static_cast<std::size_t>(nMels_),
                                                  0.0, sampleRate_ * 0.5, numerics::MelScale::slaney,
                                                  numerics::MelNormalization::slaney});
    // The nested copy exists only for getFilterbank; the computations use the flat one.
    const std::size_t bins = centred_->binCount();
    for (std::size_t band = 0; band < static_cast<std::size_t>(nMels_); ++band) {
        const auto row = melFilterbankFlat_.begin() + static_cast<std::ptrdiff_t>(band * bins);
        melFilterbank_.emplace_back(row, row + static_cast<std::ptrdiff_t>(bins));
    }
    // Sized once for a full block; every flat call reuses them, which is why the flat entry points
    // are not const.
    powerBlock_.assign(blockFrames * bins, 0.0f);
    melBlock_.assign(blockFrames * static_cast<std::size_t>(nMels_), 0.0f);
}

AudioMelSpectrogram::~AudioMelSpectrogram() = default;

std::unique_ptr<AudioMelSpectrogram> AudioMelSpectrogram::makeParakeetFrontEnd(int nMels) {
    // 2^-24 as the additive floor, with 400-sample symmetric windows stepped 160 samples apart
    // inside 512-point transforms.
    return std::make_unique<AudioMelSpectrogram>(16000, nMels, 512, 160, 400, 0.97f, 1, 5.9604645e-08f,
                                                 LogFloorMode::additive, false);
}

const std::vector<float>& AudioMelSpectrogram::getHannWindow() const { return centred_->window(); }

std::vector<float> AudioMelSpectrogram::createHannWindow(int length, bool periodic) {
    // A negative length is treated as 0 and gives an empty window.
    return numerics::hannWindow(static_cast<std::size_t>(std::max(length, 0)), periodic);
}

std::vector<std::vector<float>> AudioMelSpectrogram::createMelFilterbank(int nFFT, int nMels, int sampleRate,
                                                                         float fMin, float fMax) {
    // e.g. a 512-point transform has 257 bins, so each filter row holds 257 weights.
    const auto bins = static_cast<std::size_t>(nFFT / 2 + 1);
    const auto flat = numerics::melFilterbank({static_cast<double>(sampleRate), static_cast<std::size_t>(nFFT),
                                               static_cast<std::size_t>(nMels), fMin, fMax, numerics::MelScale::slaney,
                                               numerics::MelNormalization::slaney});
    std::vector<std::vector<float>> filterbank;
    for (std::size_t at = 0; at < flat.size(); at += bins)
        filterbank.emplace_back(flat.begin() + static_cast<std::ptrdiff_t>(at), flat.begin() + static_cast<std::ptrdiff_t>(at + bins));
    return filterbank;
}

AudioMelSpectrogram::NestedResult AudioMelSpectrogram::compute(std::span<const float> audio) const {
    // Frames come from the unpadded windowed transform: N samples give (N - winLength) / hop + 1.
    const std::size_t frames = audio.empty() ? 0 : windowed_->frameCount(audio.size());
    if (frames == 0) return {{}, 0};

    const std::size_t bins = windowed_->binCount();
    std::vector<float> power(frames * bins);
    // All frames are transformed at once here, unlike the block-by-block flat path.
    windowed_->spectra(audio, 0, frames, power);
    std::vector<float> mel(static_cast<std::size_t>(nMels_) * frames);
    // mel (nMels x frames) = filterbank (nMels x bins) * power^T (bins x frames)
    numerics::gemm(numerics::Transpose::no, numerics::Transpose::yes, static_cast<std::size_t>(nMels_), frames, bins, 1.0f,
                   melFilterbankFlat_.data(), bins, power.data(), bins, 0.0f, mel.data(), frames);
    numerics::logWithFloor(mel, logFloor_, logFloorKind_);
    // Wrapped as a batch of one so callers see a batch dimension.
    NestedResult result{{std::vector<std::vector<float>>(static_cast<std::size_t>(nMels_))}, static_cast<int>(frames)};
    for (std::size_t band = 0; band < static_cast<std::size_t>(nMels_); ++band) {
        const auto row = mel.begin() + static_cast<std::ptrdiff_t>(band * frames);
        result.mel[0][band].assign(row, row + static_cast<std::ptrdiff_t>(frames));
    }
    return result;
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlat(std::span<const float> audio, float lastAudioSample) {
    const auto n = static_cast<std::int64_t>(audio.size());
    // Centred count: with the Parakeet settings, 16,000 samples give (16000 + 512 - 400) / 160 + 1
    // = 100 + 1 = 101 frames.
    return computeFlatFrames(audio, lastAudioSample, true, (n + 2 * (nFFT_ / 2) - winLength_) / hopLength_ + 1, Layout::bandMajor);
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                          float lastAudioSample,
                                                                          PaddingMode paddingMode,
                                                                          std::optional<int> expectedFrameCount) {
    const auto n = static_cast<std::int64_t>(audio.size());
    const bool centre = paddingMode == PaddingMode::center;
    // Pre-padded audio counts only whole transforms; e.g. 1,000 samples with nFFT 512 and hop 160
    // give 488 / 160 + 1 = 4 frames.
    const std::int64_t computed = centre ? (n + 2 * (nFFT_ / 2) - winLength_) / hopLength_ + 1
                                         : std::max<std::int64_t>(0, (n - nFFT_) / hopLength_ + 1);
    // Empty audio always gets 0 frames, even when a count is expected.
    return computeFlatFrames(audio, lastAudioSample, centre,
                             audio.empty() ? 0 : expectedFrameCount.value_or(static_cast<int>(computed)),
                             Layout::frameMajor);
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatFrames(std::span<const float> audio,
                                                                      float lastAudioSample, bool centre,
                                                                      std::int64_t frameCount, Layout layout) {
    const std::size_t mels = static_cast<std::size_t>(nMels_);
    // An empty result still holds one zeroed frame of mels, with melLength 0 and numFrames 1.
    if (audio.empty() || frameCount <= 0) return {std::vector<float>(mels, 0.0f), 0, 1};
    // Keeps the rounding below inside int, since both counts are returned as int.
    if (frameCount > std::numeric_limits<int>::max() - padTo_)
        throw std::length_error("Log-mel spectrogram: too many frames");

    const auto frames = static_cast<std::size_t>(frameCount);
    // Rounded up to a multiple of padTo; e.g. 101 frames with padTo 8 give 104, the last 3 left at
    // 0.
    const std::size_t outputFrames = (frames + static_cast<std::size_t>(padTo_) - 1) / static_cast<std::size_t>(padTo_) *
                                     static_cast<std::size_t>(padTo_);
    std::vector<float> mel(outputFrames * mels, 0.0f);

    std::vector<float> emphasised(audio.begin(), audio.end());
    if (preemph_ != 0) {
        // The first sample uses the sample before the slice, so consecutive slices pre-emphasise
        // as one continuous stream.
        emphasised[0] = audio[0] - preemph_ * lastAudioSample;
        for (std::size_t t = 1; t < audio.size(); ++t) emphasised[t] = audio[t] - preemph_ * audio[t - 1];
    }
    // Centring pads with the transform's own zeros; otherwise the samples are framed as given.
    const std::vector<float> signal = centre ? centred_->pad(emphasised) : std::move(emphasised);

    const std::size_t bins = centred_->binCount();
    // Blocks of 64 frames; e.g. 101 frames run as 64, then 37.
    for (std::size_t first = 0; first < frames; first += blockFrames) {
        const std::size_t inBlock = std::min<std::size_t>(blockFrames, frames - first);
        centred_->spectra(signal, first, inBlock, std::span<float>(powerBlock_).first(inBlock * bins));
        // melBlock (frames x mels) = power (frames x bins) * filterbank^T (bins x mels)
        numerics::gemm(numerics::Transpose::no, numerics::Transpose::yes, inBlock, mels, bins, 1.0f, powerBlock_.data(), bins,
                       melFilterbankFlat_.data(), bins, 0.0f, melBlock_.data(), mels);
        numerics::logWithFloor(std::span<float>(melBlock_).first(inBlock * mels), logFloor_, logFloorKind_);
        for (std::size_t b = 0; b < inBlock; ++b) {
            const std::size_t i = first + b;
            const float* energies = melBlock_.data() + b * mels;
            for (std::size_t band = 0; band < mels; ++band)
                mel[layout == Layout::bandMajor ? band * outputFrames + i : i * mels + band] = energies[band];
        }
    }
    return {std::move(mel), static_cast<int>(frames), static_cast<int>(outputFrames)};
}

}  // namespace dorive
