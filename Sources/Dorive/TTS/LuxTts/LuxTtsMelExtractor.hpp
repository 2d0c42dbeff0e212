#pragma once

#include <cstddef>
#include <span>
#include <vector>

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
    const std::vector<float>& hannWindow() const;
    const std::vector<float>& melFilterbankFlat() const;  // band * 513 + bin

    static std::vector<float> periodicHannWindow(std::size_t length);
    static std::vector<float> htkMelFilterbank(int nFFT, int nMels, int sampleRate);
};

}  // namespace dorive
