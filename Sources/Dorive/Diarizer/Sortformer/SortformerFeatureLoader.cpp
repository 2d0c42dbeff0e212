/*
 * Computes a whole recording's log-mel features in the constructor, optionally pads them with
 * silence frames, and then hands out one model window per next() call. The constructor fixes the
 * window geometry in mel frames and the chunk count. next() moves startFeat_ forward by one core
 * per call, so windows come out in time order and each core is handed out once.
 */
#include "Dorive/Diarizer/Sortformer/SortformerFeatureLoader.hpp"

#include "Dorive/Shared/AudioLogMel.hpp"

#include <algorithm>
#include <cmath>

namespace dorive {

std::unique_ptr<AudioMelSpectrogram> SortformerFeatureLoader::makeMelSpectrogram() {
    return AudioMelSpectrogram::makeParakeetFrontEnd(128);
}

float SortformerFeatureLoader::silenceMelValue() {
    return std::log(std::ldexp(1.0f, -24));
}

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio,
                                                 bool padEndWithSilence) {
    config.validate();
    // The contexts are configured in output frames; multiplying by the subsampling factor turns
    // them into mel frames.
    lc_ = config.chunkLeftContext * SortformerConfig::subsamplingFactor;
    rc_ = config.chunkRightContext * SortformerConfig::subsamplingFactor;
    chunkLen_ = config.coreFrames();
    melFeatures_ = SortformerConfig::melFeatures;
    const auto mel = makeMelSpectrogram();
    auto features = mel->computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    featSeq_ = std::move(features.mel);
    featLength_ = features.melLength;
    featSeqLength_ = features.numFrames;
    constexpr std::int64_t s = SortformerConfig::subsamplingFactor;
    // Rounds up: 1001 mel frames with a factor of 8 give 126 output frames.
    outputFrameCount_ = (featLength_ + s - 1) / s;
    if (padEndWithSilence && outputFrameCount_ > 0) {
        // Enough whole cores to cover every output frame, plus one right context. For example, 126
        // output frames at a factor of 8 are 1008 mel frames; with a core of 100 that needs 11
        // cores, so 1100 + rc_ mel frames.
        const std::int64_t cores = (outputFrameCount_ * s + chunkLen_ - 1) / chunkLen_;
        const std::int64_t needed = cores * chunkLen_ + rc_;
        if (needed > featLength_) {
            featSeq_.resize(static_cast<std::size_t>(needed * melFeatures_), silenceMelValue());
            featLength_ = featSeqLength_ = needed;
        }
    }
    // Counts exactly the cores next() accepts: the full right context must fit after each core,
    // and a partial core at the end is dropped.
    numChunks_ = std::max<std::int64_t>(0, (featLength_ - rc_) / chunkLen_);
}

std::optional<SortformerFeatureLoader::Chunk> SortformerFeatureLoader::next() {
    endFeat_ = std::min(startFeat_ + chunkLen_, featLength_);
    if (startFeat_ >= endFeat_) return std::nullopt;
    if (endFeat_ + rc_ > featLength_) return std::nullopt;  // a core is only run with its full look-ahead
    Chunk chunk;
    // The left context is whatever lies before the core, up to lc_, so the first window has none.
    chunk.leftOffset = std::min(startFeat_, lc_);
    const std::int64_t first = startFeat_ - chunk.leftOffset;
    const std::int64_t frames = endFeat_ + rc_ - first;
    chunk.chunkFeatures.assign(featSeq_.begin() + first * melFeatures_, featSeq_.begin() + (first + frames) * melFeatures_);
    // Equals frames unless the recorded features end before the window does.
    chunk.chunkLength = std::max<std::int64_t>(0, std::min(frames, featSeqLength_ - startFeat_ + chunk.leftOffset));
    chunk.rightOffset = rc_;
    startFeat_ = endFeat_;
    return chunk;
}

}  // namespace dorive
