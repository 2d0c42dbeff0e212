#pragma once

#include "Platform/Numerics/ShortTimeFourierTransform.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace dorive {

// The Cohere encoder's front end: pre-emphasis, centred zero padding, a Hann-windowed FFT per 10 ms hop, a
// Slaney mel filterbank, the natural log and per-band normalisation over the frames of real audio.
class CohereMelSpectrogram {
public:
    struct Config {
        std::int64_t sampleRate = 16000;
        std::int64_t winLength = 400;
        std::int64_t hopLength = 160;  // must be positive
        std::int64_t nMels = 128;
        float fMin = 0;
        float fMax = 8000;
        float preemph = 0.97f;
        float magPower = 2.0f;
        float logZeroGuard = 5.9604645e-8f;  // 2^-24
        float cmvnEpsilon = 1e-5f;
    };

    struct Output {
        std::vector<std::vector<float>> mel;  // band-major: mel[band][frame]
        std::int64_t validFrames = 0;         // leading frames that come from real audio
    };

    struct Padded {
        std::vector<std::vector<float>> mel;
        std::int64_t featureLength = 0;
    };

    // Throws std::invalid_argument for a hop below 1 or an FFT length that cannot be prepared.
    explicit CohereMelSpectrogram(const Config& config);

    const Config& config() const { return config_; }
    std::int64_t nFFT() const { return nFFT_; }

    Output compute(std::span<const float> audio) const;
    std::int64_t validFrameCount(std::int64_t samples) const;

    // Rows cut or zero-extended to `fixedFrames`; featureLength = min(fixedFrames, validFrames) (0 without rows).
    static Padded padOrTruncate(std::vector<std::vector<float>> mel, std::int64_t validFrames, std::int64_t fixedFrames);
    // Area-normalised triangles on the Slaney mel scale over the nFFT / 2 + 1 bins.
    static std::vector<std::vector<float>> slaneyMelFilter(std::int64_t sampleRate, std::int64_t nFFT, std::int64_t nMels,
                                                           float fMin, float fMax);

private:
    Config config_;
    std::int64_t nFFT_ = 1;
    std::unique_ptr<platform::numerics::ShortTimeFourierTransform> stft_;
    std::vector<float> melFilterFlat_;  // band-major
};

}  // namespace dorive
