#pragma once

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"
#include "Platform/ML/MLModel.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace dorive {

// One joint step's answer.
struct TdtJointDecision {
    int token = 0;
    float probability = 0;
    int durationBin = 0;
    std::optional<std::vector<int>> topKIds;
    std::optional<std::vector<float>> topKLogits;
};

// The joint's input: always the same two arrays, so a step changes the input by writing into them.
class ReusableJointInputProvider final : public platform::ml::MLFeatureProvider {
public:
    ReusableJointInputProvider(std::shared_ptr<platform::ml::MLMultiArray> encoderStep,
                               std::shared_ptr<platform::ml::MLMultiArray> decoderStep);
    std::set<std::string> featureNames() const override;  // "encoder_step", "decoder_step"
    std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& featureName) const override;

    const std::shared_ptr<platform::ml::MLMultiArray>& encoderStep() const { return encoderStep_; }
    const std::shared_ptr<platform::ml::MLMultiArray>& decoderStep() const { return decoderStep_; }

private:
    std::shared_ptr<platform::ml::MLMultiArray> encoderStep_;
    std::shared_ptr<platform::ml::MLMultiArray> decoderStep_;
};

// The decoder and joint calls of one decode call. Its options object serves every prediction of the call,
// its output backings replaced before each, so one value must not serve two calls at once.
struct TdtModelInference {
    platform::ml::MLPredictionOptions predictionOptions;

    // Runs the prediction network on one token: "targets" [1, 1] int32 (written here), "target_length" [1],
    // and the state's arrays as "h_in"/"c_in", which also back "h_out"/"c_out" so the new state lands in place.
    // Returns the "decoder" projection (ASRError::processingFailed "Invalid decoder output" without it).
    std::shared_ptr<platform::ml::MLMultiArray> runDecoder(const platform::ml::MLModel& decoder, int token,
                                                           TdtDecoderState& state,
                                                           const std::shared_ptr<platform::ml::MLMultiArray>& targetArray,
                                                           const std::shared_ptr<platform::ml::MLMultiArray>& targetLength);

    // Checks the projection (rank 3, batch 1, float32, 640 values on axis 1 or 2, the other axis 1) and copies it
    // into `destination` ([1, 640, 1] float32), or into a new aligned array when none is given. Returns the
    // destination. Failures are ASRError::processingFailed with the reason.
    static std::shared_ptr<platform::ml::MLMultiArray> normalizeDecoderProjection(
        const platform::ml::MLMultiArray& projection, std::shared_ptr<platform::ml::MLMultiArray> destination = nullptr);

    // One joint step at an encoder frame: the frame is copied into the encoder step, the decoder step must hold
    // the projection already. The three scalars land in the backings; top-K only when asked for.
    TdtJointDecision runJointPrepared(const EncoderFrameView& encoderFrames, std::int64_t timeIndex,
                                      const platform::ml::MLModel& model, float* encoderDestPtr,
                                      std::int64_t encoderDestStride, const ReusableJointInputProvider& inputProvider,
                                      const std::shared_ptr<platform::ml::MLMultiArray>& tokenIdBacking,
                                      const std::shared_ptr<platform::ml::MLMultiArray>& tokenProbBacking,
                                      const std::shared_ptr<platform::ml::MLMultiArray>& durationBacking, bool needsTopK);
};

}  // namespace dorive
