/*
 * Wraps the two model calls of TDT decoding: the prediction network, whose state arrays also serve
 * as its output backings, and the joint, whose input provider holds two fixed arrays that each
 * step overwrites before predicting. normalizeDecoderProjection checks the decoder's projection
 * and copies it into the [1, 640, 1] decoder step array that the joint reads, so that array must
 * be filled before runJointPrepared is called on a frame. The single predictionOptions value has
 * its output backings replaced on every call. Helpers here drop backings for outputs a model does
 * not declare, and they read the optional top-K arrays.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.hpp"

#include "Dorive/ASR/Shared/OutputReading.hpp"
#include "Dorive/Shared/ANEMemoryUtils.hpp"
#include "Dorive/Shared/ASRConstants.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Platform/Numerics/VectorArithmetic.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

namespace dorive {

using platform::ml::MLFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Every accepted projection and every decoder step array must have this many hidden values.
constexpr std::int64_t projectionSize = ASRConstants::decoderHiddenSize;

// Backings for the outputs the model has; an output it lacks is then reported by name after the prediction.
std::map<std::string, std::shared_ptr<MLMultiArray>> declaredBackings(
    const platform::ml::MLModel& model, std::initializer_list<std::pair<const std::string, std::shared_ptr<MLMultiArray>>> backings) {
    const auto& outputs = model.modelDescription().outputDescriptionsByName;
    std::map<std::string, std::shared_ptr<MLMultiArray>> declared;
    for (const auto& [name, array] : backings) {
        // A name the model's description lacks is skipped; for example, a joint without "duration"
        // gets only token_id and token_prob backings.
        if (outputs.contains(name)) declared.emplace(name, array);
    }
    return declared;
}

// Joins the dimensions with "x", so {1, 640, 1} becomes "1x640x1" and an empty shape gives an
// empty string.
std::string joinedDimensions(const std::vector<std::int64_t>& shape) {
    std::string text;
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? "x" : "") + std::to_string(shape[i]);
    return text;
}

// Reads an optional top-K output as its `count` elements in logical order.
template <class T>
std::optional<std::vector<T>> extractArray(const MLFeatureProvider& output, const std::string& key,
                                           MLMultiArrayDataType expected, const char* expectedName) {
    const auto array = outputArray(output, key);
    // An absent output is not an error here, because the caller decides whether a missing top-K
    // array is acceptable.
    if (!array) return std::nullopt;
    // The element type must match exactly, and the error message reports the raw data type value.
    if (array->dataType() != expected) {
        throw ASRError::processingFailed(std::string("Expected ") + expectedName + " for " + key + ", got " +
                                         std::to_string(platform::ml::rawValue(array->dataType())));
    }
    // The vector is sized by element count, so a multi-dimensional top-K array is flattened in
    // logical order.
    std::vector<T> values(static_cast<std::size_t>(array->count()));
    if (array->isContiguous()) {
        // Contiguous storage is read straight from the buffer, as int32 for int and as float for
        // float.
        const auto* data = array->data<std::conditional_t<std::is_same_v<T, int>, std::int32_t, float>>();
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<T>(data[i]);
    } else {
        // Strided storage is read through the indexer, which resolves each flat index to its
        // element.
        for (std::size_t i = 0; i < values.size(); ++i) {
            const auto element = (*array)[static_cast<std::int64_t>(i)];
            if constexpr (std::is_same_v<T, int>) {
                values[i] = element.int32Value();
            } else {
                values[i] = element.floatValue();
            }
        }
    }
    return values;
}

}  // namespace

// The provider never swaps these arrays, so a caller's writes into them become the next
// prediction's input.
ReusableJointInputProvider::ReusableJointInputProvider(std::shared_ptr<MLMultiArray> encoderStep,
                                                       std::shared_ptr<MLMultiArray> decoderStep)
    : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}

std::set<std::string> ReusableJointInputProvider::featureNames() const { return {"encoder_step", "decoder_step"}; }

// Each lookup wraps the same two arrays, and any other feature name yields no value.
std::optional<MLFeatureValue> ReusableJointInputProvider::featureValue(const std::string& featureName) const {
    if (featureName == "encoder_step") return MLFeatureValue(encoderStep_);
    if (featureName == "decoder_step") return MLFeatureValue(decoderStep_);
    return std::nullopt;
}

std::shared_ptr<MLMultiArray> TdtModelInference::runDecoder(const platform::ml::MLModel& decoder, int token,
                                                            TdtDecoderState& state,
                                                            const std::shared_ptr<MLMultiArray>& targetArray,
                                                            const std::shared_ptr<MLMultiArray>& targetLength) {
    (*targetArray)[0] = static_cast<double>(token);
    const platform::ml::MLDictionaryFeatureProvider input(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"targets", targetArray},
        {"target_length", targetLength},
        {"h_in", state.hiddenState},
        {"c_in", state.cellState},
    });
    // This replaces whatever backings an earlier joint call left in the shared options, and a
    // model without h_out or c_out gets no backing for that output.
    predictionOptions.outputBackings = declaredBackings(decoder, {{"h_out", state.hiddenState}, {"c_out", state.cellState}});
    const auto output = decoder.prediction(input, predictionOptions);
    // The state is updated before the projection is checked, so a prediction lacking "decoder"
    // still leaves the state advanced when the error is thrown.
    state.update(*output);
    auto projection = outputArray(*output, "decoder");
    if (!projection) throw ASRError::processingFailed("Invalid decoder output");
    return projection;
}

std::shared_ptr<MLMultiArray> TdtModelInference::normalizeDecoderProjection(const MLMultiArray& projection,
                                                                            std::shared_ptr<MLMultiArray> destination) {
    const auto& shape = projection.shape();
    if (shape.size() != 3) {
        throw ASRError::processingFailed("Invalid decoder projection rank: " + platform::ml::shapeDescription(shape));
    }
    if (shape[0] != 1) throw ASRError::processingFailed("Unsupported decoder batch dimension: " + std::to_string(shape[0]));
    if (projection.dataType() != MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("Unsupported decoder projection type: " +
                                         platform::ml::description(projection.dataType()));
    }
    // The hidden axis is picked by size, trying axis 2 first: [1, 1, 640] gives hidden axis 2 and
    // time axis 1, while [1, 640, 1] gives hidden axis 1 and time axis 2. A [1, 640, 640]
    // projection picks axis 2 and then fails the time-axis check.
    std::size_t hiddenAxis = 0;
    if (shape[2] == projectionSize) {
        hiddenAxis = 2;
    } else if (shape[1] == projectionSize) {
        hiddenAxis = 1;
    } else {
        throw ASRError::processingFailed("Decoder projection hidden size mismatch: " + platform::ml::shapeDescription(shape));
    }
    const std::size_t timeAxis = hiddenAxis == 2 ? 1 : 2;
    if (shape[timeAxis] != 1) {
        throw ASRError::processingFailed("Decoder projection time axis must be 1: " + platform::ml::shapeDescription(shape));
    }
    // A supplied destination is used only if it is exactly [1, 640, 1] float32; any other
    // destination is rejected, never reallocated.
    if (destination) {
        if (destination->dataType() != MLMultiArrayDataType::float32 ||
            destination->shape() != std::vector<std::int64_t>{1, projectionSize, 1}) {
            throw ASRError::processingFailed("Prepared decoder step shape mismatch: " + joinedDimensions(destination->shape()));
        }
    } else {
        destination = ANEMemoryUtils::createAlignedArray({1, projectionSize, 1}, MLMultiArrayDataType::float32, true);
    }
    // Only the stride along the hidden axis matters, because the other two axes have size 1.
    const std::int64_t sourceStride = projection.strides()[hiddenAxis];
    const std::int64_t destinationStride = destination->strides()[1];
    // Both strides must fit in int32 before the strided copy runs.
    if (!platform::convertExactly<std::int32_t>(destinationStride)) {
        throw ASRError::processingFailed("Decoder destination stride exceeds supported range");
    }
    if (!platform::convertExactly<std::int32_t>(sourceStride)) {
        throw ASRError::processingFailed("Decoder projection stride exceeds supported range");
    }
    // Copies 640 floats, reading every sourceStride-th element from the start of the projection
    // and writing every destinationStride-th element of the destination. A contiguous [1, 1, 640]
    // source has stride 1.
    platform::numerics::copyStrided(projection.data<float>(), sourceStride, destination->data<float>(), destinationStride,
                                    static_cast<std::size_t>(projectionSize));
    return destination;
}

TdtJointDecision TdtModelInference::runJointPrepared(const EncoderFrameView& encoderFrames, std::int64_t timeIndex,
                                                     const platform::ml::MLModel& model, float* encoderDestPtr,
                                                     std::int64_t encoderDestStride,
                                                     const ReusableJointInputProvider& inputProvider,
                                                     const std::shared_ptr<MLMultiArray>& tokenIdBacking,
                                                     const std::shared_ptr<MLMultiArray>& tokenProbBacking,
                                                     const std::shared_ptr<MLMultiArray>& durationBacking, bool needsTopK) {
    // The frame is written through encoderDestPtr into the encoder step array, so the prediction
    // below sees the new frame through the unchanged provider.
    encoderFrames.copyFrame(timeIndex, encoderDestPtr, encoderDestStride);
    // The element reads the accelerator wants before each prediction are not needed by this runtime.
    predictionOptions.outputBackings = declaredBackings(
        model, {{"token_id", tokenIdBacking}, {"token_prob", tokenProbBacking}, {"duration", durationBacking}});
    const auto output = model.prediction(inputProvider, predictionOptions);
    const auto tokenId = outputArray(*output, "token_id");
    if (!tokenId) throw ASRError::processingFailed("Joint decision output missing token_id");
    const auto tokenProb = outputArray(*output, "token_prob");
    if (!tokenProb) throw ASRError::processingFailed("Joint decision output missing token_prob");
    const auto duration = outputArray(*output, "duration");
    if (!duration) throw ASRError::processingFailed("Joint decision output missing duration");
    // Each of the three outputs must hold exactly one element, so a larger array is rejected.
    if (tokenId->count() != 1 || tokenProb->count() != 1 || duration->count() != 1) {
        throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");
    }
    TdtJointDecision decision;
    decision.token = (*tokenId)[0].int32Value();
    decision.probability = (*tokenProb)[0].floatValue();
    decision.durationBin = (*duration)[0].int32Value();
    // Without top-K, the two optional lists stay empty and no top-K output is read.
    if (!needsTopK) return decision;
    auto ids = extractArray<int>(*output, "top_k_ids", MLMultiArrayDataType::int32, "Int32");
    auto logits = extractArray<float>(*output, "top_k_logits", MLMultiArrayDataType::float32, "Float32");
    // The top-K arrays come both or neither: one alone throws, while neither leaves the decision
    // without candidates.
    if (ids.has_value() != logits.has_value()) {
        throw ASRError::processingFailed("Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
    }
    // The ids and logits must have equal lengths, so that each candidate id has its own logit.
    if (ids && ids->size() != logits->size()) {
        throw ASRError::processingFailed("Joint decision top-K length mismatch: " + std::to_string(ids->size()) + " vs " +
                                         std::to_string(logits->size()));
    }
    decision.topKIds = std::move(ids);
    decision.topKLogits = std::move(logits);
    return decision;
}

}  // namespace dorive
