#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace platform::numerics {
class ShortTimeFourierTransform;
enum class LogFloor;
}

namespace dorive {

// The shared log-mel front end: optional pre-emphasis, Hann-windowed frames, an unscaled power spectrum,
// a Slaney-scale mel filterbank with Slaney area normalisation and a natural logarithm with a floor. Window,
// filterbank, transform and all work buffers are made once; the flat entry points use them, so one object
// serves one caller at a time (make one per stream).
class AudioMelSpectrogram {
public:
    // additive: ln(e + floor); clamped: ln(max(e, floor)).
    enum class LogFloorMode { additive, clamped };
    // center: nFFT/2 zeros on each side; prePadded: the samples already carry their context.
    enum class PaddingMode { center, prePadded };

    struct NestedResult {
        std::vector<std::vector<std::vector<float>>> mel;  // a batch of one: nMels rows of melLength frames
        int melLength;
    };
    struct FlatResult {
        std::vector<float> mel;
        int melLength;  // frames computed (or asked for)
        int numFrames;  // melLength raised to a multiple of padTo; the added frames are 0
    };

    // Throws std::invalid_argument for sizes no spectrogram has: a rate, mel count, transform length or hop
    // below 1, or a window longer than the transform (or negative). padTo below 2 means 1.
    AudioMelSpectrogram(int sampleRate, int nMels, int nFFT, int hopLength, int winLength, float preemph, int padTo,
                        float logFloor, LogFloorMode logFloorMode, bool windowPeriodic);
    ~AudioMelSpectrogram();
    AudioMelSpectrogram(const AudioMelSpectrogram&) = delete;
    AudioMelSpectrogram& operator=(const AudioMelSpectrogram&) = delete;

    // No pre-emphasis, no padding; frames (N - winLength) / hop + 1.
    NestedResult compute(std::span<const float> audio) const;
    // Pre-emphasis from the sample before the slice, nFFT/2 zeros each side; band-major output.
    FlatResult computeFlat(std::span<const float> audio, float lastAudioSample);
    // Frame-major output; expectedFrameCount replaces the computed frame count.
    FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample,
                                     PaddingMode paddingMode = PaddingMode::center,
                                     std::optional<int> expectedFrameCount = std::nullopt);

    const std::vector<std::vector<float>>& getFilterbank() const { return melFilterbank_; }
    const std::vector<float>& getHannWindow() const;
    int nFFT() const { return nFFT_; }
    float preemph() const { return preemph_; }

    // The front end the Parakeet-family encoders (end-of-utterance, Nemotron, unified) and Sortformer are trained
    // on: 16 kHz, 512-point transform, hop 160, symmetric 400-sample Hann window, pre-emphasis 0.97, additive
    // log floor 2^-24, pad-to 1.
    static std::unique_ptr<AudioMelSpectrogram> makeParakeetFrontEnd(int nMels);

    // w[n] = 0.5 (1 - cos(2 pi n / D)), D = length (periodic) or length - 1 (symmetric), single precision.
    static std::vector<float> createHannWindow(int length, bool periodic);
    // nMels triangular filters over nFFT/2 + 1 bins, edges equally spaced on the Slaney mel scale.
    static std::vector<std::vector<float>> createMelFilterbank(int nFFT, int nMels, int sampleRate, float fMin,
                                                               float fMax);

private:
    enum class Layout { bandMajor, frameMajor };
    // centre: the transform's own zero padding; otherwise the samples carry their context.
    FlatResult computeFlatFrames(std::span<const float> audio, float lastAudioSample, bool centre,
                                 std::int64_t frameCount, Layout layout);

    int sampleRate_;
    int nFFT_;
    int hopLength_;
    int winLength_;
    float preemph_;
    float logFloor_;
    int nMels_;
    int padTo_;
    platform::numerics::LogFloor logFloorKind_;
    std::vector<std::vector<float>> melFilterbank_;
    std::vector<float> melFilterbankFlat_;
    std::unique_ptr<platform::numerics::ShortTimeFourierTransform> centred_;
    std::unique_ptr<platform::numerics::ShortTimeFourierTransform> windowed_;
    // Power spectra of a block of frames, so the filterbank multiplies many frames in one matrix product.
    std::vector<float> powerBlock_;
    std::vector<float> melBlock_;
};

}  // namespace dorive
