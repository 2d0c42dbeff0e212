#pragma once

#include "Dorive/Diarizer/Sortformer/SortformerConfig.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace dorive {

class AudioMelSpectrogram;

// A one-way cursor over a whole recording's log-mel features (computed at once) that hands out the streaming
// model's chunk windows: the core with its left context (none for the first chunk) and its full right context.
class SortformerFeatureLoader {
public:
    struct Chunk {
        std::vector<float> chunkFeatures;  // frame-major, melFeatures values per frame
        std::int64_t chunkLength = 0;      // mel frames in chunkFeatures
        std::int64_t leftOffset = 0;       // left-context frames at its start
        std::int64_t rightOffset = 0;      // right-context frames at its end
    };

    // `audio`: the recording at the configuration's sample rate, mono. With `padEndWithSilence` the features
    // go on with silence frames until every frame of the recording lies in a core with its full look-ahead,
    // so no output frame of the recording is left without a chunk.
    SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio,
                            bool padEndWithSilence = false);

    // The next window, or nothing when no further core has its full right context.
    std::optional<Chunk> next();
    // The windows the recording yields.
    std::int64_t numChunks() const { return numChunks_; }
    // The model output frames the recording itself covers: its mel frames / subsamplingFactor, rounded up.
    std::int64_t outputFrameCount() const { return outputFrameCount_; }

    // The log-mel front end the Sortformer models are trained on: the Parakeet front end with 128 bands.
    static std::unique_ptr<AudioMelSpectrogram> makeMelSpectrogram();
    // The value of every band in a frame of digital silence: ln(2^-24).
    static float silenceMelValue();

private:
    std::int64_t numChunks_ = 0;
    std::int64_t outputFrameCount_ = 0;
    std::int64_t lc_ = 0;
    std::int64_t rc_ = 0;
    std::int64_t chunkLen_ = 0;
    std::int64_t melFeatures_ = 0;
    std::vector<float> featSeq_;
    std::int64_t featLength_ = 0;
    std::int64_t featSeqLength_ = 0;
    std::int64_t startFeat_ = 0;
    std::int64_t endFeat_ = 0;
};

}  // namespace dorive
