/*
 * Greedily decodes one encoder window into tokens with frame timestamps, durations and
 * confidences. decodeWithTimings first picks a start frame from the request and the carried state.
 * It then loops: it normalises the decoder projection into the joint's decoder input, asks the
 * joint for a decision at frame t, and lets the script filter and the blocklist swap the label for
 * a top-K alternative. It advances t by the predicted duration, recording each non-blank label and
 * feeding it back to the decoder. A last chunk gets an extra flush over its final frames, and the
 * carried state is updated for the next window. TdtDecoderV2 forces blank 1024 and drops the
 * language inputs, then delegates to V3.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"

#include "Dorive/Shared/ANEMemoryUtils.hpp"
#include "Dorive/Shared/ASRConstants.hpp"
#include "Dorive/Shared/CancellationCheck.hpp"
#include "Dorive/Shared/StringUtils.hpp"
#include "Platform/Concurrency/CancellationError.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace dorive {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

std::string withoutWordMarks(const std::string& text) { return StringUtils::replacingWordBoundaryMarks(text); }

// A model's probability as a confidence in [0, 1]; 0 when it is not a number.
float confidenceOf(float probability) {
    // Both NaN and infinities fail isfinite, so they give 0. A probability of 1.3 gives 1, and
    // -0.2 gives 0.
    if (!std::isfinite(probability)) return 0;
    const float capped = std::min(probability, 1.0f);
    return capped < 0 ? 0 : capped;
}

// Keeps the label in the script of the requested language when a top-K candidate in that script exists.
void tokenLanguageFilter(int& label, float& score, const std::optional<std::vector<int>>& topKIds,
                         const std::optional<std::vector<float>>& topKLogits, const std::optional<Language>& language,
                         const Vocabulary* vocabulary, int blankId) {
    // The label stays unchanged in these cases: it is blank, any input is missing, the label is
    // not in the vocabulary, its text is empty once the word marks are removed, or it already
    // matches the wanted script.
    if (label == blankId || !language || !vocabulary || !topKIds || !topKLogits) return;
    if (topKIds->empty() || vocabulary->empty()) return;
    const auto text = vocabulary->find(label);
    if (text == vocabulary->end()) return;
    const std::string bare = withoutWordMarks(text->second);
    const Script wanted = script(*language);
    if (bare.empty() || TokenLanguageFilter::matches(bare, wanted)) return;
    // When no top-K candidate is in the wanted script, the original label and score stay.
    if (const auto choice = TokenLanguageFilter::filterTopK(*topKIds, *topKLogits, *vocabulary, wanted)) {
        label = choice->tokenId;
        score = confidenceOf(choice->probability);
    }
}

// The working buffers of one call, allocated once and reused by every model call of it.
struct Buffers {
    std::shared_ptr<MLMultiArray> targetArray = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1}, MLMultiArrayDataType::int32);
    std::shared_ptr<MLMultiArray> targetLength = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    std::shared_ptr<MLMultiArray> encoderStep;
    std::shared_ptr<MLMultiArray> decoderStep;
    std::unique_ptr<ReusableJointInputProvider> inputProvider;
    std::shared_ptr<MLMultiArray> tokenIdBacking = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1}, MLMultiArrayDataType::int32);
    std::shared_ptr<MLMultiArray> tokenProbBacking = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1}, MLMultiArrayDataType::float32);
    std::shared_ptr<MLMultiArray> durationBacking = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1}, MLMultiArrayDataType::int32);
    float* encoderDestination = nullptr;
    std::int64_t encoderDestinationStride = 1;

    // targetLength is set to 1 once and reused by every decoder call. The encoder destination and
    // its stride point into encoderStep, which is passed to runJointPrepared together with the
    // view.
    explicit Buffers(int encoderHiddenSize) {
        (*targetLength)[0] = 1.0;
        encoderStep = ANEMemoryUtils::createAlignedArray({1, encoderHiddenSize, 1}, MLMultiArrayDataType::float32, true);
        decoderStep = ANEMemoryUtils::createAlignedArray({1, ASRConstants::decoderHiddenSize, 1}, MLMultiArrayDataType::float32, true);
        inputProvider = std::make_unique<ReusableJointInputProvider>(encoderStep, decoderStep);
        encoderDestination = encoderStep->data<float>();
        encoderDestinationStride = encoderStep->strides()[1];
    }
};

}  // namespace

TdtDecoderV3::TdtDecoderV3(ASRConfig config, TdtModelInference modelInference, AppLogger logger)
    : config_(std::move(config)), modelInference_(std::move(modelInference)), logger_(std::move(logger)) {
    // Validating here makes a negative duration bin throw InvalidValueError before any window is
    // decoded.
    config_.tdtConfig.validate();
}

const std::unordered_set<int>& TdtDecoderV3::englishBlocklistIds() {
    // A function-local static set, built on the first call.
    static const std::unordered_set<int> ids{
        506,  547,  575,  750,  924,  1050, 1103, 1180, 1491, 1502, 1535, 1647, 1714, 1842, 1868,
        1960, 1974, 1976, 2336, 2530, 2681, 2783, 3109, 3247, 3285, 3357, 3470, 3592, 3629, 4020,
        4223, 4250, 4333, 4384, 4396, 4421, 4611, 4908, 4980, 5726, 5831, 6167, 6843, 7603,
    };
    return ids;
}

void TdtDecoderV3::applyEnglishBlocklist(int& label, float& score, const std::vector<int>& topKIds,
                                         const std::vector<float>& topKLogits, const Vocabulary& vocabulary, int blankId) {
    const auto& blocklist = englishBlocklistIds();
    // Only a non-blank label found in the set is replaced.
    if (label == blankId || !blocklist.contains(label)) return;
    // Candidates are scanned over the shorter of the two lists.
    const std::size_t n = std::min(topKIds.size(), topKLogits.size());
    if (n == 0) return;
    std::optional<std::size_t> kept;
    for (std::size_t i = 0; i < n; ++i) {
        const int id = topKIds[i];
        if (id == blankId || blocklist.contains(id)) continue;
        const auto text = vocabulary.find(id);
        if (text == vocabulary.end()) continue;
        const std::string bare = withoutWordMarks(text->second);
        // A candidate passes if it is missing from the set, present in the vocabulary, and either
        // empty once the word marks are removed or in Latin script. The highest logit among the
        // passing candidates wins.
        if (!bare.empty() && !TokenLanguageFilter::matches(bare, Script::latin)) continue;
        if (!kept || topKLogits[i] > topKLogits[*kept]) kept = i;
    }
    if (!kept) return;
    // The maximum is subtracted before exp, so large logits cannot overflow. For logits {2, 1, 0}
    // with index 1 kept, the score is e^-1 / (1 + e^-1 + e^-2) ≈ 0.245.
    const float maximum = *std::max_element(topKLogits.begin(), topKLogits.end());
    float sum = 0;
    for (const float logit : topKLogits) sum += std::exp(logit - maximum);
    label = topKIds[*kept];
    score = sum > 0 ? std::exp(topKLogits[*kept] - maximum) / sum : 0.0f;
}

TdtHypothesis TdtDecoderV3::decodeWithTimings(const std::shared_ptr<MLMultiArray>& encoderOutput, int encoderSequenceLength,
                                              int actualAudioFrames, const platform::ml::MLModel& decoderModel,
                                              const platform::ml::MLModel& jointModel, TdtDecoderState& state,
                                              const TdtDecodeRequest& request, std::stop_token stop) {
    const TdtConfig& tdt = config_.tdtConfig;
    const int blankId = tdt.blankId;
    const auto emptyHypothesis = [&] {
        TdtHypothesis empty;
        empty.decState = state;
        return empty;
    };
    // A window of 0 or 1 frames returns an empty hypothesis carrying the state as it was. No model
    // is run.
    if (encoderSequenceLength < 2) return emptyHypothesis();

    const EncoderFrameView view(encoderOutput, encoderSequenceLength, config_.encoderHiddenSize);
    // frames caps the loops. The flush below also caps its probe frames at view.count - 1.
    const int frames = std::min(actualAudioFrames, encoderSequenceLength);  // E

    // The start frame comes from the first rule that applies. An explicit override wins. With no
    // timeJump, as on a fresh stream or after a last chunk, the context adjustment is used. A
    // timeJump of 0 with adjustment 0 uses the standard overlap. Otherwise the start is timeJump
    // plus adjustment, floored at 0: timeJump 3 with adjustment -10 gives 0.
    int t = 0;
    if (request.initialTimeIndexOverride) {
        t = *request.initialTimeIndexOverride;
    } else if (!state.timeJump) {
        t = request.contextFrameAdjustment;
    } else if (*state.timeJump == 0 && request.contextFrameAdjustment == 0) {
        t = ASRConstants::standardOverlapFrames;
    } else {
        t = std::max(0, *state.timeJump + request.contextFrameAdjustment);
    }
    // When the start is at or past the end, an empty hypothesis comes back. timeJump and lastToken
    // are left as they were.
    if (t >= frames) return emptyHypothesis();

    TdtHypothesis hypothesis;
    // This copy is taken before decoding. Its arrays are set again at the end, so the hypothesis
    // carries the arrays that state holds then.
    hypothesis.decState = state;
    hypothesis.lastToken = state.lastToken;
    Buffers buffers(config_.encoderHiddenSize);

    // Model calls of this window, for the debug record at its end (benchmarks set them against a peer's).
    int decoderCalls = 0;
    int jointCalls = 0;
    const auto runDecoder = [&](int token) {
        ++decoderCalls;
        return modelInference_.runDecoder(decoderModel, token, state, buffers.targetArray, buffers.targetLength);
    };
    const bool needsTopK = request.language.has_value();
    const auto joint = [&](int frame) {
        ++jointCalls;
        return modelInference_.runJointPrepared(view, frame, jointModel, buffers.encoderDestination,
                                                buffers.encoderDestinationStride, *buffers.inputProvider,
                                                buffers.tokenIdBacking, buffers.tokenProbBacking,
                                                buffers.durationBacking, needsTopK);
    };
    // Label, confidence and frames to advance of one joint step, after both filters.
    struct Step {
        int label;
        float confidence;
        int duration;
    };
    // The blocklist step runs only for French with a vocabulary. It also needs top-K data from the
    // joint, which is requested whenever a language is set.
    const bool blocklistApplies = request.language == Language::french && request.vocabulary;
    const auto decide = [&](int frame) {
        const TdtJointDecision decision = joint(frame);
        Step step{decision.token, confidenceOf(decision.probability), 0};
        tokenLanguageFilter(step.label, step.confidence, decision.topKIds, decision.topKLogits, request.language,
                            request.vocabulary, blankId);
        if (blocklistApplies && decision.topKIds && decision.topKLogits) {
            applyEnglishBlocklist(step.label, step.confidence, *decision.topKIds, *decision.topKLogits,
                                  *request.vocabulary, blankId);
        }
        // The duration comes from the joint's own duration class, even when a filter swapped the
        // label.
        step.duration = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt.durationBins);
        return step;
    };
    const auto record = [&](int token, int frame, int duration, float confidence) {
        const int globalFrame = frame + request.globalFrameOffset;
        // Tokens before the threshold are left out of the hypothesis, but feed still runs for
        // them. With offset 100, frame 5 maps to 105, and a threshold of 110 drops it.
        if (request.emitTokensAfterGlobalFrame && globalFrame < *request.emitTokensAfterGlobalFrame) return;
        hypothesis.ySequence.push_back(token);
        hypothesis.timestamps.push_back(globalFrame);
        hypothesis.tokenDurations.push_back(duration);
        hypothesis.tokenConfidences.push_back(confidence);
        // The score is the sum of the recorded confidences.
        hypothesis.score += confidence;
    };
    std::optional<int> fed;  // the last token decided and fed during this call
    const auto feed = [&](int token) {
        hypothesis.lastToken = token;
        fed = token;
        state.predictorOutput = runDecoder(token);
    };

    // A fresh stream primes the prediction network with the blank.
    if (!state.lastToken && !state.predictorOutput) {
        state.zeroArrays();
        state.predictorOutput = runDecoder(blankId);
    }

    int lastEmissionFrame = -1;
    int emissionsAtFrame = 0;
    int decided = 0;
    while (t < frames) {
        checkCancellation(stop);
        const int toFeed = fed.value_or(state.lastToken.value_or(blankId));
        // A cached projection is reused; the decoder runs here only when the cache has been
        // cleared. Either way, the projection is copied into decoderStep for the joint.
        const auto projection = state.predictorOutput ? state.predictorOutput : runDecoder(toFeed);
        TdtModelInference::normalizeDecoderProjection(*projection, buffers.decoderStep);

        Step step = decide(t);
        // A duration of 0 keeps t on the same frame. A blank is moved on by 1, since nothing is
        // fed and the same decision would repeat. A second non-blank at the frame of the last
        // emission is also moved on by 1.
        if (step.duration == 0) {
            if (step.label == blankId) {
                step.duration = 1;
            } else if (t == lastEmissionFrame && emissionsAtFrame >= 1) {
                step.duration = 1;
            }
        }
        int next = t + step.duration;
        bool active = next < frames;
        // Blank frames run only the joint, with the same decoder step.
        while (active && step.label == blankId) {
            t = next;
            checkCancellation(stop);
            step = decide(t);
            if (step.label == blankId && step.duration == 0) step.duration = 1;
            next = t + step.duration;
            active = next < frames;
        }
        // A step that would reach or pass frames is not recorded, even when its label is
        // non-blank. t moves past the end, and that overshoot becomes the timeJump.
        if (!active || step.label == blankId) {
            t = next;
            continue;
        }
        // With the default 150, the 151st non-blank decision is not recorded, and the loop stops
        // at its next frame.
        if (++decided > tdt.maxTokensPerChunk) {
            t = next;
            break;
        }
        record(step.label, t, step.duration, step.confidence);
        feed(step.label);

        // With the default 10: a token at frame 12 with duration 0 sets lastEmissionFrame to 12
        // and the count to 1, and t stays at 12. The next non-blank there has its duration forced
        // to 1. It is recorded at frame 12, the count becomes 2, and t moves to 13.
        if (t == lastEmissionFrame) {
            ++emissionsAtFrame;
            if (emissionsAtFrame < tdt.maxSymbolsPerStep) {
                t = next;
                continue;
            }
        } else if (tdt.maxSymbolsPerStep > 1) {
            lastEmissionFrame = t;
            emissionsAtFrame = 1;
            t = next;
            continue;
        }
        // This is reached when maxSymbolsPerStep is 1 or less, or when the per-frame count reaches
        // the cap. With frames 50, an emission at t=4 with duration 2 moves to frame 7. Near the
        // end, t stays at frame 49.
        t = std::min(frames - 1, next + 1);
        emissionsAtFrame = 0;
        lastEmissionFrame = -1;
    }

    if (request.isLastChunk) {
        // The last frames are probed again, so a token whose duration ran past the end is not lost.
        int position = t;
        int blanksInRow = 0;
        const int viewLast = static_cast<int>(view.count) - 1;
        // The flush runs at most maxSymbolsPerStep probes and stops after consecutiveBlankLimit
        // blanks in a row. Neither the script filter nor the blocklist is applied here.
        for (int iteration = 0; iteration < tdt.maxSymbolsPerStep; ++iteration) {
            if (blanksInRow >= tdt.consecutiveBlankLimit) break;
            checkCancellation(stop);
            const int toFeed = fed.value_or(state.lastToken.value_or(blankId));
            const auto projection = state.predictorOutput ? state.predictorOutput : runDecoder(toFeed);
            TdtModelInference::normalizeDecoderProjection(*projection, buffers.decoderStep);
            int frame = 0;
            // Probes cycle through the current position, the last frame and the second-to-last
            // frame, each capped at the view's last frame. With frames 50 and position 48, they
            // are 48, 49, 48, then the advanced position.
            switch (iteration % 3) {
                case 0: frame = std::min(position, viewLast); break;
                case 1: frame = std::min(frames - 1, viewLast); break;
                default: frame = std::min(std::max(0, frames - 2), viewLast); break;
            }
            const TdtJointDecision decision = joint(frame);
            const float confidence = confidenceOf(decision.probability);
            const int duration = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt.durationBins);
            if (decision.token == blankId) {
                ++blanksInRow;
            } else {
                // The timestamp uses the position, capped at frames - 1, even when the probe read
                // frame frames - 1 or frames - 2.
                record(decision.token, std::min(frames - 1, position), duration, confidence);
                feed(decision.token);
                blanksInRow = 0;
            }
            // Each probe advances by at least one frame, up to frames, so a duration of 0 still
            // moves on.
            position = std::min(frames, position + std::max(1, duration));
        }
        // The projection is cleared, so a later call runs the decoder on lastToken again instead
        // of reusing this one.
        state.predictorOutput.reset();
    }

    // lastToken changes only if a token was fed during this call. Otherwise the earlier value
    // stays.
    if (fed) state.lastToken = fed;
    // After a punctuation token, the cached projection is dropped, so the next window recomputes
    // it from that token.
    if (state.lastToken && std::find(ASRConstants::punctuationTokens.begin(), ASRConstants::punctuationTokens.end(),
                                     *state.lastToken) != ASRConstants::punctuationTokens.end()) {
        state.predictorOutput.reset();
    }
    if (request.isLastChunk) {
        state.timeJump.reset();
    } else {
        // With frames 150 and a loop that ended at t 152, timeJump is 2. The next window then
        // starts at 2 plus its adjustment. A negative value is floored at 0 when the next window
        // computes its start frame.
        state.timeJump = t - frames;
    }
    hypothesis.decState->hiddenState = state.hiddenState;
    hypothesis.decState->cellState = state.cellState;
    logger_.debug("Decoded window: " + std::to_string(decoderCalls) + " decoder calls, " + std::to_string(jointCalls) +
                  " joint calls");
    return hypothesis;
}

TdtDecoderV2::TdtDecoderV2(ASRConfig config) : config_(std::move(config)) {
    // Any other blank id in the given configuration is replaced by 1024.
    if (config_.tdtConfig.blankId != 1024) config_.tdtConfig.blankId = 1024;
}

TdtHypothesis TdtDecoderV2::decodeWithTimings(const std::shared_ptr<MLMultiArray>& encoderOutput,
                                              int encoderSequenceLength, int actualAudioFrames,
                                              const platform::ml::MLModel& decoderModel,
                                              const platform::ml::MLModel& jointModel, TdtDecoderState& decoderState,
                                              TdtDecodeRequest request, std::stop_token stop) {
    // Clearing the language and vocabulary turns off both filters and the top-K request. A new V3
    // decoder, which revalidates tdtConfig, is built for each call.
    request.language.reset();
    request.vocabulary = nullptr;
    TdtDecoderV3 decoder(config_);
    return decoder.decodeWithTimings(encoderOutput, encoderSequenceLength, actualAudioFrames, decoderModel, jointModel,
                                     decoderState, request, stop);
}

}  // namespace dorive
