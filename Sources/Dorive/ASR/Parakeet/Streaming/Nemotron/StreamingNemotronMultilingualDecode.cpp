// Speculative blank windows: the prediction network runs once for the current token and the batched joint
// scores K projected frames at once, so a run of blank frames costs two predictions. The first frame that is
// not blank is emitted and drained through the per-frame arrangement; the next window starts after it.

#include "Dorive/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "Dorive/ASR/Parakeet/Streaming/ModelTensors.hpp"
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/NemotronJointProjection.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"

#include <algorithm>
#include <limits>

namespace dorive {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Inputs = std::map<std::string, std::shared_ptr<MLMultiArray>>;

namespace {

// Bounds the drain loop below, so a window's hit frame gets the same per-frame cap as
// greedyDecode's maxSymbolsPerFrame.
constexpr int maxDrainedTokens = 9;  // with the window's own token, ten per frame

// Both float widths pass, because every element read below goes through ModelTensors::floatAt
// rather than a raw float pointer.
bool isFloat(const MLMultiArray& array) {
    return array.dataType() == MLMultiArrayDataType::float32 || array.dataType() == MLMultiArrayDataType::float16;
}

}  // namespace

// Steps through the chunk's frames in windows of up to K. Each window runs one decoder prediction
// from the current token and state, copies the window's encoder_proj rows into the reused batch,
// and scores every row with one batched joint call. The first row whose choice is not blank is
// emitted with the window's decoder state and then drained at that frame through symbolStep. If no
// row is a hit, the window is skipped and h, c and token stay as they were. Results are left in h,
// c, token and newTokens.
void StreamingNemotronMultilingualAsrManager::runSpeculativeBlankDecode(const Array& encoded, const Array& encoderProj,
                                                                        Array& h, Array& c, std::int32_t& token,
                                                                        std::vector<std::int64_t>& newTokens) {
    const std::int64_t k = jointNoEncProjBatchedK_;
    // The batch is reallocated only when it is missing or its row count differs from K. K can
    // change when a reload reads a new width from the batched joint's input shape.
    if (!encProjBatchReusable_ || encProjBatchReusable_->shape()[1] != k) {
        encProjBatchReusable_ = std::make_shared<MLMultiArray>(
            std::vector<std::int64_t>{1, k, nemotronJointProjectionWidth}, MLMultiArrayDataType::float32);
    }
    // Frames are counted on dimension 2 of encoded, which is [1, D, T]. encoder_proj is laid out
    // [1, T, 640], so its dimension 1 must cover at least that many frames.
    const std::int64_t frames = encoded->shape()[2];
    const auto& projShape = encoderProj->shape();
    if (projShape.size() != 3 || projShape[2] != nemotronJointProjectionWidth || projShape[1] < frames ||
        !isFloat(*encoderProj)) {
        throw ASRError::processingFailed("\"encoder_proj\" must be [1, T, 640] floats for the speculative windows, got " +
                                         platform::ml::shapeDescription(projShape));
    }
    // This check comes after the shape checks, so a bad encoder_proj is reported even for an empty
    // chunk. Zero frames emits nothing and leaves the state alone.
    if (frames < 1) return;
    // The drain needs a per-frame arrangement; the bare one needs the joint too.
    if (!decoderJointNoEncProj_ && !decoderJointArgmax_ && !decoderJoint_ && !joint_) {
        throw ASRError::processingFailed("Speculative windows need joint or a fused decoder_joint to drain a frame");
    }
    // These strides let the row copy below read encoder_proj in any memory layout.
    const auto& strides = encoderProj->strides();
    const platform::ml::MLPredictionOptions fresh;
    const std::int64_t blank = config_.blankIdx;

    for (std::int64_t t = 0; t < frames;) {
        // The last window may be short: with 20 frames and K = 8, an all-blank chunk runs windows
        // at 0, 8 and 16 with n = 8, 8 and 4.
        const std::int64_t n = std::min(k, frames - t);
        // One prediction-network step for the current token, shared by every frame of the window.
        const bool noReuse = std::getenv("DORIVE_DISABLE_TOKEN_PREALLOC") != nullptr;
        Array tokenArray = (!noReuse && tokenInputBuf_) ? tokenInputBuf_ : ModelTensors::int32Array(token, {1, 1});
        // The token is written into the shared buffer itself, so any other holder of
        // tokenInputBuf_ sees the new value.
        tokenArray->data<std::int32_t>()[0] = token;
        const Array lengthArray = (!noReuse && tokenLenBuf_) ? tokenLenBuf_ : ModelTensors::int32Array(1, {1});
        // The prediction starts from h and c as they stood before the window. Its h_out and c_out
        // are applied only if this window emits a token.
        const auto decoded = decoder_->prediction(
            platform::ml::MLDictionaryFeatureProvider(Inputs{{"token", tokenArray}, {"token_length", lengthArray}, {"h_in", h}, {"c_in", c}}),
            decoderPredictionOptions_ ? *decoderPredictionOptions_ : fresh);
        const auto decoderOut = ModelTensors::array(*decoded, "decoder_out");
        auto windowH = ModelTensors::array(*decoded, "h_out");
        auto windowC = ModelTensors::array(*decoded, "c_out");
        if (!decoderOut || !windowH || !windowC) throw ASRError::processingFailed("Speculative decoder failed");

        float* batch = encProjBatchReusable_->data<float>();
        // Rows at or beyond n are zero-filled so no frames from the previous window reach the
        // joint. Their scores are never read, because the choice loop stops at n.
        for (std::int64_t i = 0; i < k; ++i) {
            for (std::int64_t j = 0; j < nemotronJointProjectionWidth; ++j) {
                batch[i * nemotronJointProjectionWidth + j] =
                    i < n ? ModelTensors::floatAt(*encoderProj, (t + i) * strides[1] + j * strides[2]) : 0.0f;
            }
        }
        // The decoder output is cut down to its first frame column before it goes to the joint, as
        // in the bare per-frame path.
        const auto scored = jointNoEncProjBatched_->prediction(
            platform::ml::MLDictionaryFeatureProvider(Inputs{{"encoder_proj", encProjBatchReusable_}, {"decoder", sliceDecoderOutput(*decoderOut)}}),
            jointNoEncProjBatchedPredictionOptions_ ? *jointNoEncProjBatchedPredictionOptions_ : fresh);
        const auto logits = ModelTensors::array(*scored, "logits");
        if (!logits) throw ASRError::processingFailed("Speculative joint_noencproj_batched failed");
        const auto& logitShape = logits->shape();
        // Only the first n rows are required. The vocabulary size is taken from dimension 3 of the
        // logits.
        if (logitShape.size() != 4 || logitShape[1] < n || !isFloat(*logits)) {
            throw ASRError::processingFailed("The batched joint's \"logits\" must be [1, K, 1, V] floats, got " +
                                             platform::ml::shapeDescription(logitShape));
        }
        ++specWindowsTotal_;

        // Greedy choice per row, read through the strides; ties keep the lower id, no finite score is blank.
        const auto& logitStrides = logits->strides();
        // Holds the absolute frame index t + i, not the row within the window.
        std::optional<std::pair<std::int64_t, std::int64_t>> hit;  // frame, token
        // The loop stops at the first hit, so rows after it are never examined even though the
        // joint scored them.
        for (std::int64_t i = 0; i < n && !hit; ++i) {
            std::int64_t choice = blank;
            float best = std::numeric_limits<float>::lowest();
            for (std::int64_t v = 0; v < logitShape[3]; ++v) {
                const float value = ModelTensors::floatAt(*logits, i * logitStrides[1] + v * logitStrides[3]);
                if (value > best) {
                    best = value;
                    choice = v;
                }
            }
            // The bias may change the argmax choice. It sees this row only, through the row offset
            // and the vocabulary stride.
            if (vocabularyBias_) {
                choice = applyVocabularyBias(choice, ScoreRow{logits.get(), i * logitStrides[1], logitStrides[3], logitShape[3]});
            }
            if (choice != blank) hit.emplace(t + i, choice);
        }
        // An all-blank window advances by n frames and keeps the state, so the next window reuses
        // the same token.
        if (!hit) {
            ++specWindowsAllBlank_;
            t += n;
            continue;
        }
        ++specWindowsHitNonBlank_;
        const auto [frame, first] = *hit;
        // The check keeps the cast to int32 inside emit in range.
        if (first > INT32_MAX) throw ASRError::processingFailed("Token id " + std::to_string(first) + " is beyond 32 bits");
        // emit hands the window's post-token state into h and c and makes first the current token.
        emit(first, frame, std::move(windowH), std::move(windowC), h, c, token, newTokens);
        // Builds the per-frame inputs for the hit frame only. Those are the inputs the drain's
        // per-frame arrangement needs.
        const auto [step, projected] = frameInputs(encoded, encoderProj, frame);
        for (int drained = 0; drained < maxDrainedTokens; ++drained) {
            // The drain starts from the token just emitted. A blank or a negative id ends the
            // frame.
            auto result = symbolStep(step, projected, h, c, token, true);
            if (result.token == blank || result.token < 0) break;
            emit(result.token, frame, std::move(result.h), std::move(result.c), h, c, token, newTokens);
        }
        // Frames before the hit were already blank under this state, so they are not scored again.
        // Frames after it are scored again under the new token: with K = 8 and a hit at row 3 of a
        // window at t = 0, the next window starts at frame 4.
        t = frame + 1;
    }
}

}  // namespace dorive
