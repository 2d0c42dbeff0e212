#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace platform::numerics {
class ComplexDFT;
}

namespace dorive {

// Turns a 24 kHz mono voice prompt into natural-log mel magnitudes: 100 bands per frame, one frame every 256
// samples, from a centred STFT with mirrored edges, a periodic Hann window and an HTK mel filterbank.
class LuxTtsMelExtractor {
public:
    LuxTtsMelExtractor();
    ~LuxTtsMelExtractor();
    LuxTtsMelExtractor(const LuxTtsMelExtractor&) = delete;
    LuxTtsMelExtractor& operator=(const LuxTtsMelExtractor&) = delete;

    const int nFFT;
    const int hop;
    const int nMels;
    const int sampleRate;

    // sampleCount / 256 to the nearest integer, halves going up.
    static std::size_t frameCount(std::size_t sampleCount);
    // The frames in time order; none for fewer than 128 samples.
    std::vector<std::vector<float>> extract(std::span<const float> audio) const;

    // The tables shared by every extractor.
    const std::vector<float>& hannWindow() const { return *hannWindow_; }
    const std::vector<float>& melFilterbankFlat() const { return *melFilterbankFlat_; }  // band * 513 + bin

    static std::vector<float> periodicHannWindow(std::size_t length);
    static std::vector<float> htkMelFilterbank(int nFFT, int nMels, int sampleRate);

private:
    std::shared_ptr<const std::vector<float>> hannWindow_;
    std::shared_ptr<const std::vector<float>> melFilterbankFlat_;
    std::unique_ptr<platform::numerics::ComplexDFT> fftSetup_;
};

}  // namespace dorive
