/*
 * Wraps one segmentation model call per audio window. getSegments copies the window into an
 * aligned [1, 1, chunkSize] float32 array and predicts. processSegments then slices batch 0 of the
 * "segments" output into per-frame class scores, and powersetConversion marks the local speakers
 * of each frame's best class. The prediction's feature provider is returned with the activity.
 */
#include "Dorive/Diarizer/Segmentation/SegmentationProcessor.hpp"

#include "Dorive/Diarizer/DiarizerError.hpp"
#include "Dorive/Shared/MLExtensions.hpp"
#include "Dorive/Shared/ZeroCopyFeatureProvider.hpp"
#include "Platform/ML/MLShapedArray.hpp"
#include "Platform/Numerics/VectorStatistics.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace dorive {

namespace {

using platform::ml::MLMultiArrayDataType;

// Class index to the local speakers it stands for.
constexpr std::array<std::array<int, 2>, SegmentationProcessor::classCount> powerset = {{
    {-1, -1}, {0, -1}, {1, -1}, {2, -1}, {0, 1}, {0, 2}, {1, 2},
}};

}  // namespace

SegmentationProcessor::SegmentationProcessor() : logger_("Segmentation") {}

SegmentationProcessor::Output SegmentationProcessor::getSegments(std::span<const float> audioChunk,
                                                                 const platform::ml::MLModel& segmentationModel,
                                                                 std::int64_t chunkSize) const {
    // Checked before the size is cast to unsigned for copying and padding.
    if (chunkSize < 0) throw DiarizerError::processingFailed("Negative segmentation window");
    auto input = memoryOptimizer_.createAlignedArray({1, 1, chunkSize}, MLMultiArrayDataType::float32);
    // e.g. chunkSize 160000 with 100000 samples copies 100000 and zero-fills the last 60000; a
    // longer window is cut at 160000.
    const auto copied = std::min<std::size_t>(static_cast<std::size_t>(chunkSize), audioChunk.size());
    float* data = input->data<float>();
    if (copied > 0) std::memcpy(data, audioChunk.data(), copied * sizeof(float));
    std::fill(data + copied, data + chunkSize, 0.0f);

    ZeroCopyDiarizerFeatureProvider provider({{"audio", platform::ml::MLFeatureValue(input)}});
    // Prefetch is skipped for an empty array, that is chunkSize 0.
    if (input->count() > 0) prefetchToNeuralEngine(*input);
    auto output = segmentationModel.prediction(provider);

    const auto value = output->featureValue("segments");
    if (!value || !value->multiArrayValue()) {
        throw DiarizerError::processingFailed("Missing segments output from segmentation model");
    }
    // The prediction's output provider is returned alongside the activity, so callers can read its
    // other features.
    return {powersetConversion(processSegments(*value->multiArrayValue())), output};
}

std::vector<std::vector<float>> SegmentationProcessor::processSegments(const platform::ml::MLMultiArray& output) {
    const auto& shape = output.shape();
    if (shape.size() != 3) {
        throw DiarizerError::processingFailed("Unexpected segments output shape " + platform::ml::shapeDescription(shape));
    }
    if (shape[0] < 1) throw DiarizerError::processingFailed("Segments output holds no batch");
    // Batch is the outermost dimension, so batch 0 is the first frames × classes values of the
    // dense scalars; later batches are ignored.
    const auto frames = static_cast<std::size_t>(shape[1]);
    const auto classes = static_cast<std::size_t>(shape[2]);
    const platform::ml::MLShapedArray<float> dense(output);
    const auto& values = dense.scalars();
    std::vector<std::vector<float>> scores(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        scores[f].assign(values.begin() + static_cast<std::ptrdiff_t>(f * classes),
                         values.begin() + static_cast<std::ptrdiff_t>((f + 1) * classes));
    }
    return scores;
}

SpeakerActivity SegmentationProcessor::powersetConversion(const std::vector<std::vector<float>>& scores) {
    // One batch row with every frame starting silent; frames with no scores stay silent.
    SpeakerActivity result(1, std::vector<std::vector<float>>(scores.size(), std::vector<float>(speakerCount, 0.0f)));
    for (std::size_t f = 0; f < scores.size(); ++f) {
        if (scores[f].empty()) continue;
        // The first of equal maxima wins; NaN scores are never chosen.
        const auto best = platform::numerics::maxWithIndex(scores[f]);
        const std::size_t bestClass = best.index;
        // A model with more than seven classes can pick one the table lacks, which fails the whole
        // window.
        if (bestClass >= powerset.size()) {
            throw DiarizerError::processingFailed("Segmentation class " + std::to_string(bestClass) +
                                                  " is beyond the powerset table");
        }
        // -1 marks an absent speaker: class 0 is silence, class 5 is speakers 0 and 2.
        for (int speaker : powerset[bestClass]) {
            if (speaker >= 0) result[0][f][static_cast<std::size_t>(speaker)] = 1.0f;
        }
    }
    return result;
}

}  // namespace dorive
