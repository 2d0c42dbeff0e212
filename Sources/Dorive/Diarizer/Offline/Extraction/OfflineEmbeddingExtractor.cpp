/*
 * Turns segmentation chunks into speaker embeddings with two models: an FBank model that maps a
 * window of audio to features, and an embedding model that takes those features plus a per-frame
 * weight mask. The constructor reads both models' descriptions once to fix the input shapes, the
 * audio sample count, the weight frame count and the batch limit. It rejects models that lack the
 * named inputs or outputs. Inputs are built in aligned arrays from a shared memory optimizer and
 * filled from the front. extractEmbeddings repacks a SegmentationOutput into a closed channel of
 * chunks for the channel-based overload, while embedSpan embeds an arbitrary time span directly.
 */
#include "Dorive/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"

#include "Dorive/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Dorive/Diarizer/Offline/Utils/ProfilingLog.hpp"
#include "Dorive/Shared/MLExtensions.hpp"
#include "Dorive/Shared/ZeroCopyFeatureProvider.hpp"
#include "Platform/ML/MLBatchProvider.hpp"
#include "Platform/ML/MLShapedArray.hpp"
#include "Platform/Text/Format.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dorive {

using platform::ml::MLFeatureType;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayConstraint;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayShapeConstraint;

namespace {

// Joins dimensions with a multiplication sign, so {1,1,160000} becomes "1×1×160000"; used for log
// text only.
std::string dimensionsText(const std::vector<std::int64_t>& shape) {
    std::string text;
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? "\u00d7" : "") + std::to_string(shape[i]);
    return text;
}

// Copies `count` values into the array's first elements in row-major order, whatever its strides.
void copyLinear(MLMultiArray& array, const float* values, std::int64_t count) {
    // A zero or negative count writes nothing.
    if (count <= 0) return;
    // Contiguous arrays take one memcpy; otherwise each linear index is mapped through offset to
    // its strided position.
    if (array.isContiguous()) {
        std::memcpy(array.data<float>(), values, static_cast<std::size_t>(count) * sizeof(float));
        return;
    }
    for (std::int64_t i = 0; i < count; ++i) array.data<float>()[array.offset(i)] = values[i];
}

// Only non-null, non-empty float32 arrays are prefetched; other entries are skipped.
void prefetchInputs(const std::vector<std::shared_ptr<MLMultiArray>>& arrays) {
    for (const auto& array : arrays) {
        if (array && array->count() > 0 && array->dataType() == MLMultiArrayDataType::float32) prefetchToNeuralEngine(*array);
    }
}

// For example, 1.23456 s at 16000 Hz gives 19752.96, which rounds to 19753. NaN becomes -1, and
// infinities clamp to -1 or to upper.
std::int64_t roundedSamples(double seconds, double rate, std::int64_t upper) {
    // Halves away from zero; clamped before converting so that no value leaves the 64-bit range.
    const double value = std::round(seconds * rate);
    if (std::isnan(value)) return -1;
    return static_cast<std::int64_t>(std::clamp(value, -1.0, static_cast<double>(upper)));
}

// Logs and returns the same error, so that throw logged(...) logs and throws in one expression;
// the throw copies the returned object.
const OfflineDiarizationError& logged(const AppLogger& logger, const OfflineDiarizationError& error) {
    logger.error(error.message());
    return error;
}

}  // namespace

OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(std::shared_ptr<platform::ml::MLModel> fbankModel_,
                                                     std::shared_ptr<platform::ml::MLModel> embeddingModel_,
                                                     PLDATransform pldaTransform_, OfflineDiarizerConfig config_)
    : fbankModel(std::move(fbankModel_)),
      embeddingModel(std::move(embeddingModel_)),
      pldaTransform(std::move(pldaTransform_)),
      config(std::move(config_)),
      logger("OfflineEmbedding"),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {
    using Error = OfflineDiarizationError;
    // Checked first because every later step dereferences both models.
    if (!fbankModel || !embeddingModel) throw logged(logger, Error::processingFailed("Offline embedding models are missing"));
    const auto& fbankInputs = fbankModel->modelDescription().inputDescriptionsByName;
    const auto audio = fbankInputs.find(fbankInputName);
    if (audio == fbankInputs.end() || !audio->second.multiArrayConstraint) {
        throw logged(logger, Error::processingFailed(
                                 "FBANK model is missing `audio` multiarray input; required for offline pipeline"));
    }
    // samplesPerWindow throws on an invalid window setting, so construction fails before any shape
    // is derived.
    const std::int64_t windowSamples = config.samplesPerWindow();
    const auto& audioConstraint = audio->second.multiArrayConstraint;
    // The model's declared sample count, capped at the window and at least 1. With a 10 s window
    // at 16 kHz and a model declaring 160000, this gives 160000. A model with no positive size
    // gives the window length.
    audioSampleCount = std::max<std::int64_t>(1, std::min(resolveElementCount(audioConstraint, windowSamples), windowSamples));
    // The rank is at least 3, and the fallback is all ones with the sample count last, for example
    // {1,1,audioSampleCount}; it fills only the dimensions the constraint leaves unset.
    const std::int64_t fbankRank = std::max<std::int64_t>(3, dimensionHint(audioConstraint));
    std::vector<std::int64_t> fbankFallback(static_cast<std::size_t>(fbankRank), 1);
    fbankFallback.back() = audioSampleCount;
    fbankInputShape = sanitizedShape(audioConstraint, fbankFallback);

    const auto& fbankOutputs = fbankModel->modelDescription().outputDescriptionsByName;
    const auto features = fbankOutputs.find(fbankOutputName);
    if (features == fbankOutputs.end() || features->second.type != MLFeatureType::multiArray) {
        throw logged(logger, Error::processingFailed("FBANK model missing `fbank_features` multiarray output"));
    }
    const auto& embeddingInputs = embeddingModel->modelDescription().inputDescriptionsByName;
    const auto featureInput = embeddingInputs.find(fbankFeatureName);
    if (featureInput == embeddingInputs.end() || featureInput->second.type != MLFeatureType::multiArray) {
        throw logged(logger, Error::processingFailed("Embedding model missing `fbank_features` multiarray input"));
    }
    const auto weights = embeddingInputs.find(weightInputName);
    if (weights == embeddingInputs.end() || !weights->second.multiArrayConstraint) {
        throw logged(logger, Error::processingFailed("Embedding model missing `weights` multiarray input"));
    }
    const auto& weightConstraint = weights->second.multiArrayConstraint;
    // 589 frames is the fallback when the weights input declares no positive size.
    weightFrameCount = std::max<std::int64_t>(1, resolveElementCount(weightConstraint, 589));
    // The rank is at least 2, giving a fallback such as {1,589}.
    const std::int64_t weightRank = std::max<std::int64_t>(2, dimensionHint(weightConstraint));
    std::vector<std::int64_t> weightFallback(static_cast<std::size_t>(weightRank), 1);
    weightFallback.back() = weightFrameCount;
    weightInputShape = sanitizedShape(weightConstraint, weightFallback);
    // Clamped here independently of validate(): 64 becomes 32, and 0 becomes 1.
    modelBatchLimit = std::clamp<std::int64_t>(config.embedding.batchSize, 1, 32);
    const auto& embeddingOutputs = embeddingModel->modelDescription().outputDescriptionsByName;
    // Only the output's presence is checked at this point; runEmbeddingModel checks that it
    // carries a multiarray.
    if (!embeddingOutputs.contains(embeddingOutputName)) {
        throw logged(logger, Error::processingFailed("Embedding model missing `embedding` multiarray output"));
    }
    logger.debug("Offline embedding configured with FBANK input audio[" + dimensionsText(fbankInputShape) +
                 "] \u2192 fbank_features; embedding consumes fbank_features + weights[" +
                 dimensionsText(weightInputShape) + "] (frames=" + std::to_string(weightFrameCount) +
                 "), maxBatch=" + std::to_string(modelBatchLimit) + ", output=embedding");
}

// Prefers the last dimension, then the second to last, when it is at least 1; otherwise the
// fallback. {1,160000} gives 160000, {1,160000,0} gives 160000, and an empty shape gives the
// fallback.
std::int64_t OfflineEmbeddingExtractor::resolveElementCount(const std::optional<MLMultiArrayConstraint>& constraint,
                                                            std::int64_t fallback) {
    if (!constraint || constraint->shape.empty()) return fallback;
    const auto& shape = constraint->shape;
    if (shape.back() >= 1) return shape.back();
    if (shape.size() >= 2 && shape[shape.size() - 2] >= 1) return shape[shape.size() - 2];
    return fallback;
}

// The rank comes from the first enumerated shape's length, else the default shape's length, else
// the number of size ranges; it is 0 without a constraint.
std::int64_t OfflineEmbeddingExtractor::dimensionHint(const std::optional<MLMultiArrayConstraint>& constraint) {
    if (!constraint) return 0;
    const auto& shapeConstraint = constraint->shapeConstraint;
    if (shapeConstraint.type == MLMultiArrayShapeConstraint::Type::enumerated && !shapeConstraint.enumeratedShapes.empty() &&
        !shapeConstraint.enumeratedShapes.front().empty()) {
        return static_cast<std::int64_t>(shapeConstraint.enumeratedShapes.front().size());
    }
    if (!constraint->shape.empty()) return static_cast<std::int64_t>(constraint->shape.size());
    return static_cast<std::int64_t>(shapeConstraint.sizeRangeForDimension.size());
}

// Takes the first non-empty enumerated shape, else the default shape, else the ranges' lower
// bounds. It then replaces each dimension below 1 with the fallback's value at that index, or with
// the fallback's last value past its end. Lower bounds {1,0,0} with fallback {1,1,160000} give
// {1,1,160000}.
std::vector<std::int64_t> OfflineEmbeddingExtractor::sanitizedShape(const std::optional<MLMultiArrayConstraint>& constraint,
                                                                    const std::vector<std::int64_t>& fallback) {
    const auto fallbackAt = [&](std::size_t index) -> std::int64_t {
        // An empty fallback turns every unset dimension into 1.
        if (fallback.empty()) return 1;
        return std::max<std::int64_t>(1, index < fallback.size() ? fallback[index] : fallback.back());
    };
    const auto sanitize = [&](std::vector<std::int64_t> shape) {
        for (std::size_t i = 0; i < shape.size(); ++i) {
            if (shape[i] < 1) shape[i] = fallbackAt(i);
        }
        return shape;
    };
    if (constraint) {
        const auto& shapeConstraint = constraint->shapeConstraint;
        if (shapeConstraint.type == MLMultiArrayShapeConstraint::Type::enumerated) {
            for (const auto& shape : shapeConstraint.enumeratedShapes) {
                if (!shape.empty()) return sanitize(shape);
            }
        }
        if (!constraint->shape.empty()) return sanitize(constraint->shape);
        if (!shapeConstraint.sizeRangeForDimension.empty()) {
            std::vector<std::int64_t> lower;
            for (const auto& range : shapeConstraint.sizeRangeForDimension) lower.push_back(range.lowerBound);
            return sanitize(lower);
        }
    }
    // Without a usable constraint the fallback itself is used, with each dimension raised to at
    // least 1.
    std::vector<std::int64_t> shape = fallback;
    for (auto& dimension : shape) dimension = std::max<std::int64_t>(1, dimension);
    return shape;
}

std::shared_ptr<MLMultiArray> OfflineEmbeddingExtractor::prepareFbankInput(const float* chunkPointer,
                                                                           std::int64_t length) const {
    auto array = memoryOptimizer->createAlignedArray(fbankInputShape, MLMultiArrayDataType::float32);
    // Copies no more than the array holds, the model's sample count, or the given length; elements
    // past that are not written here.
    copyLinear(*array, chunkPointer, std::min({array->count(), audioSampleCount, length}));
    return array;
}

std::vector<std::shared_ptr<MLMultiArray>> OfflineEmbeddingExtractor::runFbankBatch(
    const std::vector<std::shared_ptr<MLMultiArray>>& audioArrays) const {
    // An empty batch returns without calling the model.
    if (audioArrays.empty()) return {};
    std::vector<std::shared_ptr<platform::ml::MLFeatureProvider>> providers;
    providers.reserve(audioArrays.size());
    for (const auto& array : audioArrays) {
        providers.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(
            std::map<std::string, MLFeatureValue>{{fbankInputName, MLFeatureValue(array)}}));
    }
    prefetchInputs(audioArrays);
    const auto results = fbankModel->predictions(platform::ml::MLArrayBatchProvider(std::move(providers)));
    // Each input must yield exactly one output, in the same order, so results can be matched to
    // inputs by index.
    if (results->count() != static_cast<std::int64_t>(audioArrays.size())) {
        throw OfflineDiarizationError::processingFailed("FBANK batch produced " + std::to_string(results->count()) +
                                                        " outputs for " + std::to_string(audioArrays.size()) + " inputs");
    }
    std::vector<std::shared_ptr<MLMultiArray>> features;
    features.reserve(audioArrays.size());
    for (std::int64_t i = 0; i < results->count(); ++i) {
        const auto value = results->features(i)->featureValue(fbankOutputName);
        if (!value || !value->multiArrayValue()) {
            throw OfflineDiarizationError::processingFailed("FBANK model missing " + fbankOutputName +
                                                            " output at batch index " + std::to_string(i));
        }
        features.push_back(value->multiArrayValue());
    }
    return features;
}

std::shared_ptr<MLMultiArray> OfflineEmbeddingExtractor::runFbankModel(const std::shared_ptr<MLMultiArray>& audioArray) const {
    // The empty check guards front(), because runFbankBatch returns one feature per input or
    // throws.
    const auto features = runFbankBatch({audioArray});
    if (features.empty()) throw OfflineDiarizationError::processingFailed("FBANK model produced no output");
    return features.front();
}

std::shared_ptr<MLMultiArray> OfflineEmbeddingExtractor::prepareWeightsInput(const std::vector<float>& weights) const {
    auto array = memoryOptimizer->createAlignedArray(weightInputShape, MLMultiArrayDataType::float32);
    // Weights beyond weightFrameCount are dropped; a shorter vector leaves the tail of the array
    // unwritten here.
    copyLinear(*array, weights.data(),
               std::min({array->count(), weightFrameCount, static_cast<std::int64_t>(weights.size())}));
    return array;
}

std::vector<float> OfflineEmbeddingExtractor::runEmbeddingModel(const std::shared_ptr<MLMultiArray>& fbankFeatures,
                                                                const std::shared_ptr<MLMultiArray>& weightsArray) const {
    const ZeroCopyDiarizerFeatureProvider inputs(
        {{fbankFeatureName, MLFeatureValue(fbankFeatures)}, {weightInputName, MLFeatureValue(weightsArray)}});
    prefetchInputs({fbankFeatures, weightsArray});
    // One unbatched prediction; the scalars come back flattened in row-major order of the output's
    // shape.
    const auto output = embeddingModel->prediction(inputs);
    const auto value = output->featureValue(embeddingOutputName);
    if (!value || !value->multiArrayValue()) {
        throw OfflineDiarizationError::processingFailed("Embedding model missing " + embeddingOutputName + " output");
    }
    return platform::ml::MLShapedArray<float>(*value->multiArrayValue()).scalars();
}

// Runs both models once on a fresh audio array and an all-zero weight mask and discards the
// result; any model error propagates to the caller.
void OfflineEmbeddingExtractor::performEmbeddingWarmup() const {
    const auto audio = memoryOptimizer->createAlignedArray(fbankInputShape, MLMultiArrayDataType::float32);
    const auto features = runFbankModel(audio);
    runEmbeddingModel(features, prepareWeightsInput(std::vector<float>(static_cast<std::size_t>(weightFrameCount), 0.0f)));
}

void OfflineEmbeddingExtractor::emitProfileLog(const std::string& message) {
    // Uses its own function-local logger with the same category rather than the member logger.
    static const AppLogger shared("OfflineEmbedding");
    emitProfilingLine(message, shared);
}

// Embeds one time span clipped to the audio and to one window. For 2.0 to 3.5 s at 16 kHz with a
// 10 s window, first is 32000, last is 56000 and length is 24000.
std::vector<float> OfflineEmbeddingExtractor::embedSpan(const AudioSampleSource& audioSource, double startSeconds,
                                                        double endSeconds) const {
    const auto rate = static_cast<double>(config.segmentation.sampleRate);
    const std::int64_t window = config.samplesPerWindow();
    const std::int64_t total = audioSource.sampleCount();
    // A negative or NaN start clamps to sample 0.
    const std::int64_t first = std::max<std::int64_t>(0, roundedSamples(startSeconds, rate, total));
    const std::int64_t last = std::min(roundedSamples(endSeconds, rate, total), total);
    // Spans longer than one window keep only their first window of samples.
    const std::int64_t length = std::min(last - first, window);
    // Reversed spans, zero-length spans and spans entirely past the audio all end here.
    if (length < 1) {
        throw OfflineDiarizationError::processingFailed("embedSpan: empty span [" + platform::format("%@", startSeconds) +
                                                        "s, " + platform::format("%@", endSeconds) + "s)");
    }
    // The buffer is one window long and zero-filled, and the span is copied to its front, so
    // shorter spans are zero-padded.
    std::vector<float> buffer(static_cast<std::size_t>(window), 0.0f);
    audioSource.copySamples(buffer.data(), first, length);
    const auto features = runFbankModel(prepareFbankInput(buffer.data(), length));
    // The weight mask covers the same fraction of frames as the span covers of the window: 24000 /
    // 160000 × 589 = 88.35, which rounds to 88 frames of 1, with the rest 0.
    const double share = static_cast<double>(length) / static_cast<double>(window) * static_cast<double>(weightFrameCount);
    const auto active = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::round(share)), 1, weightFrameCount);
    std::vector<float> weights(static_cast<std::size_t>(weightFrameCount), 0.0f);
    std::fill_n(weights.begin(), active, 1.0f);
    return runEmbeddingModel(features, prepareWeightsInput(weights));
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource& audioSource,
                                                                         const SegmentationOutput& segmentation,
                                                                         std::stop_token stop) const {
    platform::Channel<SegmentationChunk> stream;
    // Chunks with no speaker weights, or past the end of the weights vector, are skipped, so the
    // stream's chunk indices can have gaps.
    for (std::int64_t i = 0; i < segmentation.numChunks; ++i) {
        const auto index = static_cast<std::size_t>(i);
        if (index >= segmentation.speakerWeights.size() || segmentation.speakerWeights[index].empty()) continue;
        SegmentationChunk chunk;
        chunk.chunkIndex = i;
        // A missing offset falls back to index × window duration: chunk 3 with a 10 s window
        // starts at 30 s.
        chunk.chunkOffsetSeconds = index < segmentation.chunkOffsets.size()
                                       ? segmentation.chunkOffsets[index]
                                       : config.segmentation.windowDurationSeconds * static_cast<double>(i);
        chunk.frameDuration = segmentation.frameDuration;
        // Without log-probs for this index, the chunk keeps its default logProbs.
        if (index < segmentation.logProbs.size()) chunk.logProbs = segmentation.logProbs[index];
        chunk.speakerWeights = segmentation.speakerWeights[index];
        stream.send(std::move(chunk));
    }
    // Every chunk is sent before the channel is closed, so the overload reads a finite sequence
    // that is already complete; the stop token passes through unchanged.
    stream.close();
    return extractEmbeddings(audioSource, stream, stop);
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const std::vector<float>& audio,
                                                                         const SegmentationOutput& segmentation,
                                                                         std::stop_token stop) const {
    // Wraps the vector in a sample source that lives on the stack for the duration of this call.
    const ArrayAudioSampleSource source(audio);
    return extractEmbeddings(source, segmentation, stop);
}

}  // namespace dorive
