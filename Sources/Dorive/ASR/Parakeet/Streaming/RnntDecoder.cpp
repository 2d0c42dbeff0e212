/*
 * Runs the greedy RNN-T search frame by frame. step() feeds the last token and the LSTM state to
 * the fused model, or else to the decoder and then the joint model, and returns a token with the
 * new state without storing it. decodeWithEOU() calls step() up to maxSymbolsPerStep times per
 * frame and commits state only for real tokens. Blank moves on to the next frame, and the
 * end-of-utterance token ends the call. Because the state arrays are replaced, never written,
 * state() copies can be handed back to restoreState().
 */
#include "Dorive/ASR/Parakeet/Streaming/RnntDecoder.hpp"

#include "Dorive/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "Dorive/ASR/Parakeet/Streaming/ModelTensors.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"

#include <algorithm>

namespace dorive {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

RnntDecoder::RnntDecoder(std::shared_ptr<platform::ml::MLModel> decoderModel,
                         std::shared_ptr<platform::ml::MLModel> jointModel,
                         std::shared_ptr<platform::ml::MLModel> fusedModel)
    : decoderModel_(std::move(decoderModel)), jointModel_(std::move(jointModel)), fusedModel_(std::move(fusedModel)) {
    // Resetting in the constructor means the first step sees a zero LSTM state and blank as the
    // previous token.
    resetState();
}

void RnntDecoder::resetState() {
    // With layers = 1 and hiddenSize = 640, both states are [1, 1, 640].
    const std::vector<std::int64_t> shape{layers, 1, hiddenSize};
    state_.hState = EncoderCacheManager::createZeroArray(shape, MLMultiArrayDataType::float32);
    state_.cState = EncoderCacheManager::createZeroArray(shape, MLMultiArrayDataType::float32);
    state_.lastToken = blankId;
}

namespace {

std::shared_ptr<MLMultiArray> requiredDecoderOutput(const platform::ml::MLFeatureProvider& output,
                                                    const std::string& name) {
    auto array = ModelTensors::array(output, name);
    if (!array) throw RnntDecoderError::missingOutput(name);
    return array;
}

}  // namespace

// const: this reads state_ and never commits to it, leaving that choice to decodeWithEOU. When a
// fused model is set, the decoder and joint models are not used.
RnntDecoder::Step RnntDecoder::step(const std::shared_ptr<MLMultiArray>& encoderStep) const {
    // The previous token goes in as a [1, 1] int32 "targets" input.
    const auto targets = ModelTensors::int32Array(state_.lastToken, {1, 1});
    if (fusedModel_) {
        const platform::ml::MLDictionaryFeatureProvider input(std::map<std::string, std::shared_ptr<MLMultiArray>>{
            {"targets", targets}, {"h_in", state_.hState}, {"c_in", state_.cState}, {"encoder_step", encoderStep}});
        const auto output = fusedModel_->prediction(input);
        const auto token = requiredDecoderOutput(*output, "token_id");
        auto h = requiredDecoderOutput(*output, "h_out");
        auto c = requiredDecoderOutput(*output, "c_out");
        // The fused model returns the chosen token and the next LSTM state in one prediction.
        return {static_cast<std::int32_t>(ModelTensors::firstInteger(*token)), std::move(h), std::move(c)};
    }
    const platform::ml::MLDictionaryFeatureProvider decoderInput(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"targets", targets},
        {"target_length", ModelTensors::int32Array(1, {1})},
        {"h_in", state_.hState},
        {"c_in", state_.cState}});
    const auto decoderOutput = decoderModel_->prediction(decoderInput);
    auto decoded = requiredDecoderOutput(*decoderOutput, "decoder");
    // A decoder that returns several steps: only the last one feeds the joint.
    if (decoded->shape().size() == 3 && decoded->shape()[2] >= 2) {
        decoded = ModelTensors::frameColumn(*decoded, decoded->shape()[2] - 1);
    }
    const platform::ml::MLDictionaryFeatureProvider jointInput(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"encoder_step", encoderStep}, {"decoder_step", decoded}});
    const auto jointOutput = jointModel_->prediction(jointInput);
    const auto token = requiredDecoderOutput(*jointOutput, "token_id");
    // The next state comes from the decoder's outputs; the joint model supplies only the token.
    auto h = requiredDecoderOutput(*decoderOutput, "h_out");
    auto c = requiredDecoderOutput(*decoderOutput, "c_out");
    return {static_cast<std::int32_t>(ModelTensors::firstInteger(*token)), std::move(h), std::move(c)};
}

// timeOffset is ignored, so tokenFrames are indices within this encoder output.
RnntDecoder::DecodeResult RnntDecoder::decodeWithEOU(const MLMultiArray& encoderOutput, std::int64_t /*timeOffset*/,
                                                     std::int64_t skipFrames, std::optional<std::int64_t> validOutLen) {
    DecodeResult result;
    const auto& shape = encoderOutput.shape();
    // Input of any rank other than 3 counts as zero frames, giving an empty result.
    const std::int64_t frames = shape.size() == 3 ? shape[2] : 0;
    // For example, with 16 frames and validOutLen 4, frames 0–3 are decoded; a larger validOutLen
    // is capped at 16. A negative skipFrames starts at 0.
    const std::int64_t end = validOutLen ? std::min(frames, *validOutLen) : frames;
    for (std::int64_t t = std::max<std::int64_t>(skipFrames, 0); t < end; ++t) {
        const auto encoderStep = ModelTensors::frameColumn(encoderOutput, t);
        // After two real tokens on one frame, the search moves to the next frame even without a
        // blank.
        for (int symbol = 0; symbol < maxSymbolsPerStep; ++symbol) {
            Step next = step(encoderStep);
            // The end-of-utterance token returns at once. Tokens from earlier steps are kept, the
            // state from this step is discarded, and any later frames are not decoded.
            if (next.token == eouId) {
                result.eouDetected = true;
                return result;
            }
            // On blank, the step's h and c are dropped, so the state stays as it was after the
            // last real token.
            if (next.token == blankId) break;
            result.tokenIds.push_back(next.token);
            result.tokenFrames.push_back(t);
            // State is committed only after the token is recorded, so the next step is conditioned
            // on it.
            state_.lastToken = next.token;
            state_.hState = std::move(next.h);
            state_.cState = std::move(next.c);
        }
    }
    return result;
}

}  // namespace dorive
