#pragma once

#include "Dorive/Diarizer/Offline/Core/OfflineDiarizationTypes.hpp"
#include "Dorive/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "Dorive/Diarizer/Offline/Extraction/PLDATransform.hpp"
#include "Dorive/Shared/ANEMemoryOptimizer.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/AudioSampleSource.hpp"
#include "Platform/Concurrency/Channel.hpp"
#include "Platform/ML/MLModel.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace dorive {

// Turns audio plus per-frame speaker activity into 256-value speaker embeddings with two models: FBank (a window
// of samples to filter-bank features) and Embedding (features pooled under one speaker's frame weights). It
// discovers the models' feature names and shapes once, builds aligned inputs, runs single and batched
// predictions, and drives the chunk-by-chunk embedding loop of whole-file diarization. Copies share the memory
// optimiser, so one extractor serves one call at a time.
class OfflineEmbeddingExtractor {
public:
    // Inspects both models. Throws OfflineDiarizationError processingFailed (after logging it) when the FBank
    // model lacks the "audio" multi-array input or the "fbank_features" multi-array output, or the embedding
    // model lacks the "fbank_features" multi-array input, the "weights" multi-array input or the "embedding"
    // output.
    OfflineEmbeddingExtractor(std::shared_ptr<platform::ml::MLModel> fbankModel,
                              std::shared_ptr<platform::ml::MLModel> embeddingModel, PLDATransform pldaTransform,
                              OfflineDiarizerConfig config);

    // The embedding loop over a stream of segmentation windows (see OfflineEmbeddingLoop.cpp): windows are read
    // from the source, batched through FBank, one embedding per active enough local speaker, PLDA features in
    // batches. Returns the embeddings in window order, local speakers ascending within a window. Errors: the
    // stream's error, platform::CancellationError, the models', the source's and the PLDA transform's errors,
    // OfflineDiarizationError processingFailed for mismatched batch results.
    std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource& audioSource,
                                                  platform::Channel<SegmentationChunk>& segmentationStream,
                                                  std::stop_token stop = {}) const;
    // The same over a finished segmentation (windows whose weight rows are empty are left out).
    std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource& audioSource,
                                                  const SegmentationOutput& segmentation,
                                                  std::stop_token stop = {}) const;
    std::vector<TimedEmbedding> extractEmbeddings(const std::vector<float>& audio,
                                                  const SegmentationOutput& segmentation,
                                                  std::stop_token stop = {}) const;

    // The embedding of one span of the source with all weights 1: a span longer than a window is embedded from
    // its first window; a short one sits at the window's start with weights in proportion to its length.
    // Throws processingFailed "embedSpan: empty span [<start>s, <end>s)" for a span of no sample.
    std::vector<float> embedSpan(const AudioSampleSource& audioSource, double startSeconds, double endSeconds) const;

    // A zero-filled FBank input with the first min(elements, audioSampleCount, length) samples copied.
    std::shared_ptr<platform::ml::MLMultiArray> prepareFbankInput(const float* chunkPointer, std::int64_t length) const;
    std::shared_ptr<platform::ml::MLMultiArray> runFbankModel(const std::shared_ptr<platform::ml::MLMultiArray>& audioArray) const;
    // One batch prediction; the features of every input in input order (an empty list runs nothing).
    std::vector<std::shared_ptr<platform::ml::MLMultiArray>> runFbankBatch(
        const std::vector<std::shared_ptr<platform::ml::MLMultiArray>>& audioArrays) const;
    // A zero-filled weights input with the first min(elements, weightFrameCount, weights) values copied.
    std::shared_ptr<platform::ml::MLMultiArray> prepareWeightsInput(const std::vector<float>& weights) const;
    std::vector<float> runEmbeddingModel(const std::shared_ptr<platform::ml::MLMultiArray>& fbankFeatures,
                                         const std::shared_ptr<platform::ml::MLMultiArray>& weightsArray) const;
    // One pass through both models on zeros; errors reach the caller.
    void performEmbeddingWarmup() const;

    // "[Profiling] " + message on standard error.
    static void emitProfileLog(const std::string& message);

    std::shared_ptr<platform::ml::MLModel> fbankModel;
    std::shared_ptr<platform::ml::MLModel> embeddingModel;
    PLDATransform pldaTransform;
    OfflineDiarizerConfig config;
    AppLogger logger;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    std::string fbankInputName = "audio";
    std::string fbankOutputName = "fbank_features";
    std::string fbankFeatureName = "fbank_features";
    std::string weightInputName = "weights";
    std::vector<std::int64_t> fbankInputShape;
    std::vector<std::int64_t> weightInputShape;
    std::int64_t audioSampleCount = 1;
    std::int64_t weightFrameCount = 589;
    std::int64_t modelBatchLimit = 32;
    std::string embeddingOutputName = "embedding";

    // Readers of a model input's multi-array constraint.
    static std::int64_t resolveElementCount(const std::optional<platform::ml::MLMultiArrayConstraint>& constraint,
                                            std::int64_t fallback);
    static std::int64_t dimensionHint(const std::optional<platform::ml::MLMultiArrayConstraint>& constraint);
    static std::vector<std::int64_t> sanitizedShape(const std::optional<platform::ml::MLMultiArrayConstraint>& constraint,
                                                    const std::vector<std::int64_t>& fallback);
};

}  // namespace dorive
