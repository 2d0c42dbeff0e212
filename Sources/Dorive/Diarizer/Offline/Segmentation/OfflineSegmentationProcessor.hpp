#pragma once

#include "Dorive/Diarizer/Offline/Core/OfflineDiarizationTypes.hpp"
#include "Dorive/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "Dorive/Shared/ANEMemoryOptimizer.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/AudioSampleSource.hpp"
#include "Platform/Log/Signposter.hpp"
#include "Platform/ML/MLModel.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace dorive {

// Runs the segmentation model over a whole file in overlapping windows, in batches of up to 32 windows; turns
// each frame's powerset class scores into log-probabilities and 0/1 activity of three local speakers, hands
// every finished window to the chunk handler while the rest of the file is still processed, and returns all
// windows. Holds no per-file state.
struct OfflineSegmentationProcessor {
    using ChunkHandler = std::function<SegmentationChunkContinuation(const SegmentationChunk&)>;

    AppLogger logger;
    platform::Signposter signposter;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    // Model class -> the local speakers active in it; a class beyond the last entry uses the last entry.
    std::vector<std::vector<std::int64_t>> powerset;

    OfflineSegmentationProcessor();

    // The handler is called on the calling thread once per window in chunk order until it answers stop.
    // The model output ("segments", else "log_probs", else any multi-array) is read by its element type and
    // strides; when the model answers fewer windows than a batch held, the rest go through again in batches
    // of the size it answered, so no window is lost. Errors: noSpeechDetected for an empty source;
    // processingFailed for no window, no multi-array output, an output of rank other than 2 or 3, or a
    // prediction that answers no window; errors of the source, the buffer pool and the model;
    // platform::CancellationError at the start of each batch and before each prediction.
    SegmentationOutput process(const AudioSampleSource& audioSource, const platform::ml::MLModel& segmentationModel,
                               const OfflineDiarizerConfig& config, const ChunkHandler& chunkHandler = {},
                               std::stop_token stop = {}) const;
};

}  // namespace dorive
