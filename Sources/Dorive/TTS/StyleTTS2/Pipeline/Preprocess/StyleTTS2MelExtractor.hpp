#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::numerics {
class ShortTimeFourierTransform;
}

namespace dorive {

// The reference recording's normalised log-mel spectrogram as the StyleTTS2 reference encoder was trained on
// it: a centred power spectrum with reflected edges, a periodic Hann window shorter than the transform and
// centred in it, an HTK mel filterbank without area normalisation laid out for a 16 kHz signal, the natural
// logarithm above a small floor, then a fixed mean and deviation. Immutable after construction: any thread
// may compute.
class StyleTTS2MelExtractor {
public:
    struct Mel {
        std::vector<float> mel;  // mel-major: filter k at frame t is mel[k * frames + t]
        int frames = 0;
    };

    // Throws platform::InvalidValueError for a window longer than the transform, a hop below 1, no mel bands, or
    // a transform length that no DFT can be prepared for.
    StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate, float mean, float std,
                          float logEpsilon);
    ~StyleTTS2MelExtractor();
    StyleTTS2MelExtractor(const StyleTTS2MelExtractor&) = delete;
    StyleTTS2MelExtractor& operator=(const StyleTTS2MelExtractor&) = delete;

    // The spectrogram of the samples (not rescaled). Never fails; an empty input gives one frame.
    Mel compute(const std::vector<float>& audio) const;

    int nFFT() const { return nFFT_; }
    int nFreqBins() const { return nFreqBins_; }
    const std::vector<float>& window() const;  // nFFT values, the window centred among zeros
    const std::vector<float>& melFilterbankFlat() const { return melFilterbankFlat_; }

    // The samples extended by `pad` at each end, mirrored without repeating the edge sample; an extension
    // longer than the signal stops at its first or last sample. An empty signal gives 2 * pad zeros.
    static std::vector<float> reflectPad(const std::vector<float>& samples, std::size_t pad);

private:
    int nFFT_;
    int nMels_;
    float mean_;
    float std_;
    float logEps_;
    int nFreqBins_;
    std::vector<float> melFilterbankFlat_;
    std::unique_ptr<platform::numerics::ShortTimeFourierTransform> stft_;
};

}  // namespace dorive
