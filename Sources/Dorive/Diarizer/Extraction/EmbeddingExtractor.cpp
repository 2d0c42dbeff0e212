/*
 * Runs the embedding model once per speaker mask over one window of audio and returns one
 * embedding per mask. getEmbeddings checks that all masks share one length, writes the audio once
 * into a three-row waveform array and repeats short audio to fill a window. It then reuses a
 * single mask array, rewriting row 0 for each mask before each prediction. Masks whose summed
 * activity is under the threshold skip the model and get zeros. extractEmbeddingOptimized reads
 * the output as dense floats and cuts out one 256-value slice.
 */
#include "Dorive/Diarizer/Extraction/EmbeddingExtractor.hpp"

#include "Dorive/Diarizer/DiarizerError.hpp"
#include "Dorive/Shared/MLExtensions.hpp"
#include "Dorive/Shared/ZeroCopyFeatureProvider.hpp"
#include "Platform/ML/MLShapedArray.hpp"
#include "Platform/Numerics/VectorStatistics.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace dorive {

namespace {

using platform::ml::MLMultiArrayDataType;

// Doubles the filled span [0, filled) of one row until it reaches `length`: the row then holds its first
// `filled` values repeated periodically.
void repeatToFill(float* row, std::size_t filled, std::size_t length) {
    // With nothing filled, count would be zero on every pass and the loop would never end.
    if (filled == 0) return;
    while (filled < length) {
        // Each pass copies at most what is already filled, so source and target never overlap. For
        // example, filled 3 and length 8 copy 3 values and then 2, giving a b c a b c a b.
        const std::size_t count = std::min(length - filled, filled);
        std::memcpy(row + filled, row, count * sizeof(float));
        filled += count;
    }
}

}  // namespace

EmbeddingExtractor::EmbeddingExtractor(std::shared_ptr<platform::ml::MLModel> embeddingModel)
    : wespeakerModel_(std::move(embeddingModel)), logger_("EmbeddingExtractor") {
    logger_.info("EmbeddingExtractor ready with ANE memory optimizer");
}

void EmbeddingExtractor::fillWaveformBuffer(std::span<const float> audio, platform::ml::MLMultiArray& buffer) {
    // Rows of the waveform array lie one after the other (160,000 is a multiple of the row padding), so audio
    // longer than one row runs on into the next rows.
    const auto capacity = static_cast<std::size_t>(buffer.count());
    // Audio longer than the whole buffer is cut at its capacity.
    const std::size_t copied = std::min(capacity, audio.size());
    float* data = buffer.data<float>();
    if (copied > 0) std::memcpy(data, audio.data(), copied * sizeof(float));
    // Only audio shorter than one window is repeated, and only within the first window's worth of
    // the buffer.
    if (!audio.empty() && audio.size() < static_cast<std::size_t>(windowSamples)) {
        repeatToFill(data, audio.size(), static_cast<std::size_t>(windowSamples));
    }
}

std::vector<std::vector<float>> EmbeddingExtractor::getEmbeddings(std::span<const float> audio,
                                                                  const std::vector<std::vector<float>>& masks,
                                                                  float minActivityThreshold) const {
    // Without masks no array is built and the model never runs.
    if (masks.empty()) return {};
    const std::size_t frames = masks.front().size();
    for (std::size_t i = 0; i < masks.size(); ++i) {
        if (masks[i].size() != frames) {
            throw DiarizerError::processingFailed("Mask " + std::to_string(i) + " has " + std::to_string(masks[i].size()) +
                                                  " frames; expected " + std::to_string(frames));
        }
    }
    const auto m = static_cast<std::int64_t>(frames);
    // Both arrays are built once per call and shared by every mask's prediction.
    auto waveform = memoryOptimizer_.createAlignedArray({3, windowSamples}, MLMultiArrayDataType::float32);
    auto maskArray = memoryOptimizer_.createAlignedArray({3, m}, MLMultiArrayDataType::float32);
    fillWaveformBuffer(audio, *waveform);

    // The frames that cover real audio, rounded to the nearest frame.
    const auto n = static_cast<std::int64_t>(audio.size());
    // For example, m = 589 frames and 80,000 samples give (47,120,000 + 80,000) / 160,000 = 295
    // covered frames.
    const std::int64_t covered =
        platform::checkedAdd(platform::checkedMultiply(m, n, "mask frames"), windowSamples / 2, "mask frames") / windowSamples;
    // Capped at m so that audio longer than a window never reads past the mask.
    const auto valid = static_cast<std::size_t>(std::min(m, covered));

    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(masks.size());
    for (const auto& mask : masks) {
        const float activity = mask.empty() ? 0.0f : std::accumulate(mask.begin(), mask.end(), 0.0f);
        // Equal activity passes. A NaN sum also passes, because the comparison is false.
        if (minActivityThreshold > activity) {
            embeddings.emplace_back(embeddingDimension, 0.0f);
            continue;
        }
        // Row 0 carries the mask; rows 1 and 2 stay zero from the array's creation. The rows may be padded, so
        // only row 0 is written.
        float* maskData = maskArray->data<float>();
        // Clears the previous mask's values, which would otherwise remain in the frames past
        // `valid`.
        std::fill(maskData, maskData + frames, 0.0f);
        std::copy(mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(valid), maskData);
        // For example, with 295 valid of 589 frames, frames 295 to 588 repeat the first 295, just
        // as the audio was repeated.
        if (valid > 0 && valid < frames) repeatToFill(maskData, valid, frames);

        ZeroCopyDiarizerFeatureProvider provider({{"waveform", platform::ml::MLFeatureValue(waveform)},
                                                  {"mask", platform::ml::MLFeatureValue(maskArray)}});
        if (waveform->count() > 0) prefetchToNeuralEngine(*waveform);
        if (maskArray->count() > 0) prefetchToNeuralEngine(*maskArray);
        const auto output = wespeakerModel_->prediction(provider);
        const auto value = output->featureValue("embedding");
        if (value && value->multiArrayValue()) {
            // Index 0 takes the first 256 values of the output.
            embeddings.push_back(extractEmbeddingOptimized(*value->multiArrayValue(), 0));
        } else {
            embeddings.emplace_back(embeddingDimension, 0.0f);
        }
    }
    return embeddings;
}

std::vector<float> EmbeddingExtractor::extractEmbeddingOptimized(const platform::ml::MLMultiArray& output,
                                                                 std::size_t speakerIndex) const {
    // Read by the output's own data type and strides, whatever its layout.
    const platform::ml::MLShapedArray<float> dense(output);
    const auto& values = dense.scalars();
    const std::size_t start = speakerIndex * embeddingDimension;
    // The size is checked before slicing, so a short output throws instead of reading out of
    // bounds.
    if (values.size() < start + embeddingDimension) {
        throw DiarizerError::processingFailed("Embedding output holds " + std::to_string(values.size()) +
                                              " values; expected at least " + std::to_string(start + embeddingDimension));
    }
    return {values.begin() + static_cast<std::ptrdiff_t>(start),
            values.begin() + static_cast<std::ptrdiff_t>(start + embeddingDimension)};
}

}  // namespace dorive
