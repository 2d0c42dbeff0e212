#pragma once

#include "Dorive/Shared/ANEMemoryOptimizer.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Platform/ML/MLModel.hpp"

#include <memory>
#include <span>
#include <vector>

namespace dorive {

// Runs the speaker-embedding model once per mask over one 10-second window: the model pools the waveform over
// the masked segmentation frames only, so each mask yields the voice vector of one local speaker.
class EmbeddingExtractor {
public:
    static constexpr std::int64_t windowSamples = 160'000;
    static constexpr std::size_t embeddingDimension = 256;

    explicit EmbeddingExtractor(std::shared_ptr<platform::ml::MLModel> embeddingModel);

    // One 256-value embedding per mask, in mask order. A mask summing below the threshold gets zeros without a
    // prediction, as does a model without an "embedding" output. Audio shorter than the window is repeated to
    // fill it, and the mask's frames that cover real audio are repeated alike. Errors: DiarizerError
    // memoryAllocationFailed; processingFailed for masks of unequal length or an output shorter than 256 values;
    // the runtime's prediction error.
    std::vector<std::vector<float>> getEmbeddings(std::span<const float> audio,
                                                  const std::vector<std::vector<float>>& masks,
                                                  float minActivityThreshold) const;

private:
    static void fillWaveformBuffer(std::span<const float> audio, platform::ml::MLMultiArray& buffer);
    std::vector<float> extractEmbeddingOptimized(const platform::ml::MLMultiArray& output, std::size_t speakerIndex) const;

    std::shared_ptr<platform::ml::MLModel> wespeakerModel_;
    AppLogger logger_;
    ANEMemoryOptimizer memoryOptimizer_;
};

}  // namespace dorive
