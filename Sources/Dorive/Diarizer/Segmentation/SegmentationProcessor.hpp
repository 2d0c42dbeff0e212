#pragma once

#include "Dorive/Shared/ANEMemoryOptimizer.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Platform/ML/MLModel.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace dorive {

// Per-frame activity of up to three local speakers: [batch][frame][speaker], each 1.0 or 0.0.
using SpeakerActivity = std::vector<std::vector<std::vector<float>>>;

// Runs the speaker-segmentation model (a powerset classifier over seven sets of at most two of three speakers)
// on one window and spreads each frame's best class into three 0/1 speaker values.
class SegmentationProcessor {
public:
    SegmentationProcessor();

    struct Output {
        SpeakerActivity segments;
        std::shared_ptr<platform::ml::MLFeatureProvider> featureProvider;
    };

    // The window is zero-padded or cut to chunkSize samples and fed as "audio" [1, 1, chunkSize]; "segments"
    // [batch, F, 7] comes back as speaker activity of batch 0. Errors: DiarizerError memoryAllocationFailed,
    // processingFailed (no "segments" output, a shape other than three dimensions, no batch, a class beyond the
    // seven of the table), and the runtime's prediction error.
    Output getSegments(std::span<const float> audioChunk, const platform::ml::MLModel& segmentationModel,
                       std::int64_t chunkSize) const;

    // The seven powerset classes: which of the three local speakers each stands for.
    static constexpr int classCount = 7;
    static constexpr int speakerCount = 3;

private:
    // Frame-by-class scores of batch 0, read by the output's data type and strides.
    static std::vector<std::vector<float>> processSegments(const platform::ml::MLMultiArray& output);
    static SpeakerActivity powersetConversion(const std::vector<std::vector<float>>& scores);

    AppLogger logger_;
    ANEMemoryOptimizer memoryOptimizer_;
};

}  // namespace dorive
