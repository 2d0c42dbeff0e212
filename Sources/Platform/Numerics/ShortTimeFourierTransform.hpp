#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace platform::numerics {

class RealDFT;

// w[n] = 0.5 (1 - cos(2 pi n / D)), D = length (periodic) or length - 1 (symmetric), in single precision;
// a symmetric window of one sample is its peak, 1.
std::vector<float> hannWindow(std::size_t length, bool periodic);

// The spectra of a signal's frames, the first stage of every log-mel front end. Frame i reads `frameLength`
// samples from i * hop of the (optionally padded) signal, multiplies them by the window centred in the frame,
// and transforms them, zero-extended to `fftSize`, into fftSize / 2 + 1 power or magnitude values. Samples
// past the end of the signal read as zeros. Immutable once made: several threads may compute at once.
class ShortTimeFourierTransform {
public:
    // zeros / reflect: fftSize / 2 samples at each end, so frame i is centred on sample i * hop. reflect
    // mirrors the signal without repeating its edge sample, stopping at the far end of a signal too short.
    enum class Padding { none, zeros, reflect };
    enum class Spectrum { power, magnitude };

    struct Options {
        std::size_t fftSize = 512;
        std::size_t hop = 160;
        std::size_t frameLength = 512;
        std::vector<float> window;    // at most frameLength values
        Padding padding = Padding::none;
        Spectrum spectrum = Spectrum::power;
    };

    // Throws platform::InvalidValueError for a hop of 0, a frame longer than the transform, a window longer than
    // the frame, or a transform length no DFT can be prepared for.
    explicit ShortTimeFourierTransform(Options options);
    ~ShortTimeFourierTransform();
    ShortTimeFourierTransform(const ShortTimeFourierTransform&) = delete;
    ShortTimeFourierTransform& operator=(const ShortTimeFourierTransform&) = delete;

    std::size_t fftSize() const { return options_.fftSize; }
    std::size_t hop() const { return options_.hop; }
    std::size_t binCount() const { return options_.fftSize / 2 + 1; }
    const std::vector<float>& window() const { return options_.window; }

    // The samples with the padding the options ask for.
    std::vector<float> pad(std::span<const float> samples) const;
    // The samples with `amount` samples of the given padding at each end.
    static std::vector<float> pad(std::span<const float> samples, std::size_t amount, Padding padding);
    // Whole frames in a padded signal of this many samples.
    std::size_t frameCount(std::size_t paddedLength) const;
    // The spectra of frames first ... first + count - 1 of an already padded signal, frame by frame into
    // `out` (count * binCount() values).
    void spectra(std::span<const float> padded, std::size_t first, std::size_t count, std::span<float> out) const;
    // Pads the samples and returns the spectra of all its whole frames (frames x binCount()).
    std::vector<float> spectra(std::span<const float> samples) const;

private:
    Options options_;
    std::size_t windowOffset_;
    std::unique_ptr<RealDFT> dft_;
};

}  // namespace platform::numerics
