#pragma once

#include "Dorive/Shared/AudioSampleSource.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace dorive {

// One finished segmentation window: chunks are numbered from 0 over the file, frames within the window,
// local speakers 0, 1, 2 within the window.
struct SegmentationChunk {
    std::int64_t chunkIndex = 0;
    double chunkOffsetSeconds = 0;  // first sample of the window / sample rate
    double frameDuration = 0;       // window seconds / frames
    std::vector<std::vector<float>> logProbs;        // frames x classes: log-softmax of the model's scores
    std::vector<std::vector<float>> speakerWeights;  // frames x 3: 1 for each active local speaker, else 0
};

// A chunk handler's answer: keep delivering chunks, or deliver no more (segmentation still runs to its end).
enum class SegmentationChunkContinuation { proceed, stop };

// Every window of one file.
struct SegmentationOutput {
    std::vector<std::vector<std::vector<float>>> logProbs;        // chunks x frames x classes
    std::vector<std::vector<std::vector<float>>> speakerWeights;  // chunks x frames x 3
    std::int64_t numChunks = 0;
    std::int64_t numFrames = 0;  // frames per chunk as the model gave them in the last batch
    std::int64_t numSpeakers = 0;
    std::vector<double> chunkOffsets;
    double frameDuration = 0;
};

// One speaker embedding of one window.
struct TimedEmbedding {
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    std::vector<float> frameWeights;
    double startTime = 0;
    double endTime = 0;
    std::vector<float> embedding256;
    std::vector<double> rho128;  // the embedding's PLDA features
};

// What the Bayesian (VBx) refinement leaves: soft assignments of the training embeddings to speakers, speaker
// weights, hard labels, and, when k-means replaced the labels to meet the speaker-count bounds, its centroids.
struct VBxOutput {
    static constexpr double activeClusterEpsilon = 1e-7;

    std::vector<std::vector<double>> gamma;  // embeddings x speakers
    std::vector<double> pi;
    std::vector<std::vector<std::int64_t>> hardClusters;
    std::vector<std::vector<double>> centroids;
    std::int64_t numClusters = 0;
    std::vector<double> elbos;  // one per iteration run
    bool wasAdjusted = false;
    std::optional<std::int64_t> originalClusterCount;

    // Entries of pi above the epsilon; numClusters when pi is empty.
    std::int64_t activeClusterCount() const;
    // The distinct best columns of the non-empty gamma rows (first maximum wins); activeClusterCount when none.
    std::int64_t assignedClusterCount() const;
};

// Everything one file's preparation made, so that it can be clustered any number of times.
struct PreparedDiarization {
    std::shared_ptr<const AudioSampleSource> audioSource;
    SegmentationOutput segmentation;
    std::vector<TimedEmbedding> timedEmbeddings;
    double audioLoadingSeconds = 0;
    double segmentationSeconds = 0;
    double embeddingExtractionSeconds = 0;
    double prepareWallSeconds = 0;

    std::int64_t embeddingCount() const { return static_cast<std::int64_t>(timedEmbeddings.size()); }
    std::int64_t segmentationChunkCount() const { return segmentation.numChunks; }
};

}  // namespace dorive
