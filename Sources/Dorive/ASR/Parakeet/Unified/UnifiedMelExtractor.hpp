#pragma once

#include "Dorive/Shared/AudioLogMel.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace dorive {

// The unified encoder's input for one fixed-length window: log-mel frames (the Parakeet front end,
// AudioMelSpectrogram::makeParakeetFrontEnd) with every mel bin normalised over the window's valid frames and the padding frames set to zero. The front
// end keeps work buffers, so one extractor serves one computation at a time.
class UnifiedMelExtractor {
public:
    struct Features {
        std::shared_ptr<platform::ml::MLMultiArray> mel;     // Float32 [1, nMels, totalFrames]
        std::shared_ptr<platform::ml::MLMultiArray> length;  // Int32 [1]: the valid frames
    };

    UnifiedMelExtractor(std::int64_t nMels, std::int64_t windowSamples);

    std::int64_t nMels() const { return nMels_; }
    std::int64_t hopLength() const { return hopLength_; }
    std::int64_t windowSamples() const { return windowSamples_; }
    std::int64_t totalFrames() const { return totalFrames_; }

    // `window` holds exactly windowSamples samples, of which the first validCount are audio. Valid frames:
    // min(totalFrames, validCount / 160). Throws ASRError (processingFailed) for a window of another length.
    Features features(std::span<const float> window, std::int64_t validCount);

    // In place over a frame-major array of frames x nMels values, in single precision: each bin's valid frames
    // become (value - mean) / (standard deviation + 1e-5) (the deviation over validFrames - 1, or 1 for one
    // frame); every later frame becomes 0, and everything is 0 without a valid frame.
    static void normalizePerFeature(std::span<float> values, std::int64_t frames, std::int64_t nMels,
                                    std::int64_t validFrames);

private:
    std::shared_ptr<AudioMelSpectrogram> mel_;
    std::int64_t nMels_;
    std::int64_t hopLength_ = 160;
    std::int64_t windowSamples_;
    std::int64_t totalFrames_;
};

}  // namespace dorive
