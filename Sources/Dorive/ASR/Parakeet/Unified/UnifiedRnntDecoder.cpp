/*
 * Runs greedy RNN-T decoding for the unified model over a range of encoder frames. A
 * prediction-network step turns the last emitted token and the LSTM state into a decoder vector.
 * The joint then picks tokens for each frame until blank or the per-frame cap. hState_, cState_
 * and lastToken_ carry across decode calls, so consecutive ranges continue one hypothesis until
 * reset() goes back to zero state and blank.
 */
#include "Dorive/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"

#include "Dorive/ASR/Parakeet/Streaming/ModelTensors.hpp"
#include "Dorive/ASR/Parakeet/Unified/UnifiedFeatureProviders.hpp"
#include "Dorive/Shared/ASRError.hpp"

namespace dorive {

using platform::ml::MLMultiArray;

UnifiedRnntDecoder::UnifiedRnntDecoder(std::shared_ptr<platform::ml::MLModel> decoderModel,
                                       std::shared_ptr<platform::ml::MLModel> jointDecisionModel, UnifiedConfig config)
    : decoderModel_(std::move(decoderModel)), jointDecisionModel_(std::move(jointDecisionModel)), config_(config) {
    // Starts from zero LSTM state with blank as the last token.
    reset();
}

std::shared_ptr<MLMultiArray> UnifiedRnntDecoder::zeroState() const {
    // The shape is [decoderLayers, 1, decoderHidden], which is 2 x 1 x 640 with the defaults.
    return std::make_shared<MLMultiArray>(std::vector<std::int64_t>{config_.decoderLayers, 1, config_.decoderHidden},
                                          platform::ml::MLMultiArrayDataType::float32);
}

void UnifiedRnntDecoder::reset() {
    hState_ = zeroState();
    cState_ = zeroState();
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
}

UnifiedRnntDecoder::Step UnifiedRnntDecoder::runDecoder(std::int32_t token, const std::shared_ptr<MLMultiArray>& h,
                                                        const std::shared_ptr<MLMultiArray>& c) const {
    // targets holds one token and target_length is 1, so each call makes one prediction-network
    // step.
    const UnifiedDecoderFeatureProvider input(h, c, ModelTensors::int32Array(token, {1, 1}), ModelTensors::int32Array(1, {1}));
    const auto output = decoderModel_->prediction(input);
    Step step{ModelTensors::array(*output, "decoder"), ModelTensors::array(*output, "h_out"),
              ModelTensors::array(*output, "c_out")};
    // All three outputs must exist; a missing one throws processingFailed.
    if (!step.decoder || !step.h || !step.c) throw ASRError::processingFailed("Unified decoder failed");
    return step;
}

std::vector<UnifiedRnntDecoder::Emission> UnifiedRnntDecoder::decode(const MLMultiArray& encoded, std::int64_t begin,
                                                                     std::int64_t end, std::int64_t globalFrameOffset) {
    // The state the current step was computed from, and the step itself; stored only when the call succeeds.
    auto inputH = hState_;
    auto inputC = cState_;
    // The work is done on copies, so a throw partway through the range leaves the stored state and
    // token as they were before the call.
    std::int32_t last = lastToken_;
    Step current = runDecoder(last, inputH, inputC);

    std::vector<Emission> emissions;
    for (std::int64_t t = begin; t < end; ++t) {
        const auto encoderStep = ModelTensors::frameColumn(encoded, t);
        // A frame takes at most maxSymbolsPerFrame tokens, 10 by default. Hitting the cap moves on
        // to the next frame without a blank.
        for (std::int64_t symbol = 0; symbol < config_.maxSymbolsPerFrame; ++symbol) {
            const auto output = jointDecisionModel_->prediction(UnifiedJointDecisionFeatureProvider(encoderStep, current.decoder));
            const auto tokenArray = ModelTensors::array(*output, "token_id");
            if (!tokenArray) throw ASRError::processingFailed("Unified joint decision missing token_id");
            const auto token = static_cast<std::int32_t>(ModelTensors::firstInteger(*tokenArray));
            // Blank moves on to the next frame and leaves the prediction network untouched.
            if (token == config_.blankIdx) break;
            const auto probArray = ModelTensors::array(*output, "token_prob");
            // A missing or empty token_prob records probability 0.
            const float prob = probArray && probArray->count() > 0 ? (*probArray)[0].floatValue() : 0.0f;
            // Adding globalFrameOffset places the frame on the grid of the whole encoded input
            // rather than this range.
            emissions.push_back({token, t + globalFrameOffset, prob});
            Step next = runDecoder(token, current.h, current.c);
            // The state kept is the input that produced the new current step, not that step's
            // outputs. The next call reruns the prediction step from it with the last token and
            // gets the same decoder vector back.
            inputH = current.h;
            inputC = current.c;
            current = std::move(next);
            last = token;
        }
    }
    lastToken_ = last;
    hState_ = std::move(inputH);
    cState_ = std::move(inputC);
    return emissions;
}

}  // namespace dorive
