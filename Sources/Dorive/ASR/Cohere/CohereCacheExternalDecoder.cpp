/*
 * Greedy decoding that passes one token per call to a decoder model which takes its key/value
 * caches as inputs and returns updated ones. decode first builds zeroed caches for every layer and
 * a cross-attention mask that hides encoder frames past the valid count. Each step then feeds an
 * id, its position, a self-attention mask and the current caches, and reads the logits. It applies
 * the repetition penalty and the n-gram ban to those logits and takes the highest score. Prompt
 * ids are forced until the prompt runs out. After that each chosen id is kept until the end token
 * appears or the step budget is spent, and each step's "_out" caches replace the inputs for the
 * next call.
 */
#include "Dorive/ASR/Cohere/CohereCacheExternalDecoder.hpp"

#include "Dorive/ASR/Cohere/CohereAsrError.hpp"
#include "Dorive/ASR/Shared/OutputReading.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace dorive {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using ArrayPtr = std::shared_ptr<MLMultiArray>;

namespace {

// Finite, so it fits in Float16 as well as Float32. Added to an attention score, it makes that
// position count for almost nothing.
constexpr float masked = -10000.0f;
constexpr std::int64_t layers = CohereAsrConfig::numDecoderLayers;
constexpr std::int64_t positions = CohereAsrConfig::maxSeqLen;

// Float16 and Float32 arrays are written through the flat data pointer at index position. Any
// other type goes through a four-index subscript, so masks must be shaped [1, 1, 1, N].
void setMasked(MLMultiArray& array, std::int64_t position) {
    switch (array.dataType()) {
        case MLMultiArrayDataType::float16: array.data<platform::ml::Float16>()[position] = platform::ml::Float16(masked); break;
        case MLMultiArrayDataType::float32: array.data<float>()[position] = masked; break;
        default: array[{0, 0, 0, position}] = masked; break;
    }
}

// The new array is zeroed with zeroFill, so every element is 0 whatever the allocation held.
ArrayPtr makeCleared(std::vector<std::int64_t> shape, MLMultiArrayDataType type) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), type);
    CohereCacheExternalDecoder::zeroFill(*array);
    return array;
}

// A [1, 1] Int32 array; values outside the Int32 range are narrowed by the cast.
ArrayPtr scalarId(std::int64_t value) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1}, MLMultiArrayDataType::int32);
    array->data<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return array;
}

}  // namespace

// decode also passes this type to both mask builders, so the masks and caches share the element
// type the model declares.
CohereCacheExternalDecoder::DataType CohereCacheExternalDecoder::cacheType(const platform::ml::MLModel& decoder) {
    const auto& inputs = decoder.modelDescription().inputDescriptionsByName;
    const auto found = inputs.find("k_cache_0");
    if (found != inputs.end() && found->second.multiArrayConstraint) return found->second.multiArrayConstraint->dataType;
    return MLMultiArrayDataType::float16;
}

// For the three fixed-width types, all-zero bytes mean 0, so one memset covers the whole buffer.
// Any other type is written element by element through the subscript.
void CohereCacheExternalDecoder::zeroFill(MLMultiArray& array) {
    switch (array.dataType()) {
        case MLMultiArrayDataType::float16:
        case MLMultiArrayDataType::float32:
        case MLMultiArrayDataType::int32:
            std::memset(array.dataPointer(), 0,
                        static_cast<std::size_t>(array.count()) * platform::ml::elementSize(array.dataType()));
            break;
        default:
            for (std::int64_t i = 0; i < array.count(); ++i) array[i] = 0.0;
            break;
    }
}

// Example: encoderSeqLen 5 and encoderValid 3 give [0, 0, 0, -10000, -10000]. A negative valid
// count masks every frame, and one above encoderSeqLen masks none.
ArrayPtr CohereCacheExternalDecoder::buildCrossAttentionMask(std::int64_t encoderSeqLen, std::int64_t encoderValid,
                                                             DataType dtype) {
    auto mask = makeCleared({1, 1, 1, encoderSeqLen}, dtype);
    for (std::int64_t position = std::max<std::int64_t>(encoderValid, 0); position < encoderSeqLen; ++position) {
        setMasked(*mask, position);
    }
    return mask;
}

// Example with the static mask at step 2: positions 0 to 2 are 0 and every later position is
// masked. The growing mask has no masked entries and its length follows the number of positions
// filled so far.
ArrayPtr CohereCacheExternalDecoder::buildSelfAttentionMask(std::int64_t step, bool useStatic, DataType dtype) {
    if (!useStatic) return makeCleared({1, 1, 1, step + 1}, dtype);
    auto mask = makeCleared({1, 1, 1, positions}, dtype);
    for (std::int64_t position = std::max<std::int64_t>(step + 1, 0); position < positions; ++position) setMasked(*mask, position);
    return mask;
}

// floatReader turns whatever element type the logits use into float, read by flat index.
std::vector<float> CohereCacheExternalDecoder::copyLogitsFloat32(const MLMultiArray& array) {
    std::vector<float> scores(static_cast<std::size_t>(array.count()));
    const auto read = floatReader(array);
    for (std::int64_t i = 0; i < array.count(); ++i) scores[static_cast<std::size_t>(i)] = read(i);
    return scores;
}

// The set applies the penalty once per id, however often it repeats. Example with penalty 1.2: a
// score of 2.4 becomes 2.0 and -1.2 becomes -1.44, so both move down. Ids outside the score range
// are skipped.
void CohereCacheExternalDecoder::applyRepetitionPenalty(std::vector<float>& scores, std::span<const std::int64_t> history,
                                                        float penalty) {
    if (penalty == 1.0f || history.empty()) return;
    const std::set<std::int64_t> distinct(history.begin(), history.end());
    for (const auto id : distinct) {
        if (id < 0 || id >= static_cast<std::int64_t>(scores.size())) continue;
        float& score = scores[static_cast<std::size_t>(id)];
        score = score >= 0 ? score / penalty : score * penalty;
    }
}

// Example with history [5, 7, 9, 5, 7] and n = 3: the prefix is [5, 7]. The window at i = 0 reads
// [5, 7, 9] and matches, so 9 is banned; the windows at i = 1 and i = 2 do not match. With n = 1,
// every id already seen is banned.
void CohereCacheExternalDecoder::applyNoRepeatNgram(std::vector<float>& scores, std::span<const std::int64_t> history,
                                                    std::int64_t n) {
    const auto h = static_cast<std::int64_t>(history.size());
    if (n < 1 || h < n - 1) return;
    auto ban = [&](std::int64_t id) {
        if (id >= 0 && id < static_cast<std::int64_t>(scores.size())) scores[static_cast<std::size_t>(id)] = -1.0e9f;
    };
    if (n == 1) {
        for (const auto id : history) ban(id);
        return;
    }
    const auto prefix = history.subspan(static_cast<std::size_t>(h - (n - 1)));
    // i + n <= h keeps each compared window and its following id inside the history.
    for (std::int64_t i = 0; i + n <= h; ++i) {
        if (std::equal(prefix.begin(), prefix.end(), history.begin() + i)) ban(history[static_cast<std::size_t>(i + n - 1)]);
    }
}

std::vector<std::int64_t> CohereCacheExternalDecoder::decode(const ArrayPtr& encoderHidden, std::int64_t encoderValidFrames,
                                                             CohereAsrConfig::Language language, std::int64_t maxNewTokens,
                                                             float repetitionPenalty, std::int64_t noRepeatNgram,
                                                             const platform::ml::MLModel& decoder, bool useStaticSelfMask) {
    // The prompt sets the first ids fed to the decoder. For example, a prompt of 10 ids with 108
    // positions and maxNewTokens of 50 gives 60 steps, while 200 is clamped to 108 and gives 108.
    const auto prompt = CohereAsrConfig::promptSequence(language);
    const auto promptLength = static_cast<std::int64_t>(prompt.size());
    // A budget that leaves no step (maxNewTokens below -10 included) runs nothing.
    const std::int64_t steps = std::min(promptLength + std::clamp(maxNewTokens, -promptLength, positions), positions);
    if (steps <= 0) return {};
    // shape()[1] is read as the encoder length for the cross mask, so a second axis is required.
    if (encoderHidden->shape().size() < 2) throw CohereAsrError::decodingFailed("Encoder output has no frame axis");

    const DataType type = cacheType(decoder);
    const std::vector<std::int64_t> cacheShape{1, CohereAsrConfig::numDecoderHeads, positions, CohereAsrConfig::headDim};
    std::vector<ArrayPtr> keys, values;
    // Each layer gets its own zeroed key and value arrays. These are swapped out for the model's
    // outputs after every call.
    for (std::int64_t i = 0; i < layers; ++i) {
        keys.push_back(makeCleared(cacheShape, type));
        values.push_back(makeCleared(cacheShape, type));
    }
    const auto crossMask = buildCrossAttentionMask(encoderHidden->shape()[1], encoderValidFrames, type);

    std::vector<std::int64_t> history, generated;
    // Step 0 feeds the first prompt id at position 0.
    std::int64_t current = prompt[0];
    for (std::int64_t step = 0;; ++step) {
        std::map<std::string, ArrayPtr> features{{"input_id", scalarId(current)},
                                                 {"position_id", scalarId(step)},
                                                 {"encoder_hidden_states", encoderHidden},
                                                 {"cross_attention_mask", crossMask},
                                                 {"attention_mask", buildSelfAttentionMask(step, useStaticSelfMask, type)}};
        for (std::int64_t i = 0; i < layers; ++i) {
            features["k_cache_" + std::to_string(i)] = keys[static_cast<std::size_t>(i)];
            features["v_cache_" + std::to_string(i)] = values[static_cast<std::size_t>(i)];
        }
        const auto outputs = decoder.prediction(platform::ml::MLDictionaryFeatureProvider(features));
        const auto logits = outputArray(*outputs, "logits");
        if (!logits) throw CohereAsrError::decodingFailed("Decoder output missing 'logits'");
        auto scores = copyLogitsFloat32(*logits);
        // The fed id joins the history before scoring, so the prompt ids are also penalised and
        // can be n-gram banned.
        history.push_back(current);
        applyRepetitionPenalty(scores, history, repetitionPenalty);
        applyNoRepeatNgram(scores, history, noRepeatNgram);
        // Empty logits fall back to id 0. Otherwise the first of several equal maxima wins.
        const auto best = scores.empty() ? 0 : std::max_element(scores.begin(), scores.end()) - scores.begin();
        const std::int64_t chosen = static_cast<std::int64_t>(best);

        std::int64_t next = 0;
        // While the prompt is being fed, the scores are ignored and the next prompt id is forced.
        // The choice made at step promptLength - 1 becomes the first generated token.
        if (step < promptLength - 1) {
            next = prompt[static_cast<std::size_t>(step + 1)];
        } else {
            // The end token stops decoding before it is stored and before the caches are read.
            if (chosen == CohereAsrConfig::SpecialTokens::eosToken) return generated;
            generated.push_back(chosen);
            next = chosen;
        }
        for (std::int64_t i = 0; i < layers; ++i) {
            for (auto* caches : {&keys, &values}) {
                // Every layer's "k_cache_i_out" and "v_cache_i_out" outputs must be present.
                const std::string name = (caches == &keys ? "k_cache_" : "v_cache_") + std::to_string(i) + "_out";
                auto updated = outputArray(*outputs, name);
                if (!updated) throw CohereAsrError::decodingFailed("Missing updated cache for layer " + std::to_string(i));
                // A cache of another shape would be read past its end by the next step.
                if (updated->shape() != cacheShape) {
                    throw CohereAsrError::decodingFailed("Updated cache for layer " + std::to_string(i) + " has shape " +
                                                         platform::ml::shapeDescription(updated->shape()));
                }
                (*caches)[static_cast<std::size_t>(i)] = std::move(updated);
            }
        }
        // When the budget runs out, the result may end without the end token having been chosen.
        if (step + 1 == steps) return generated;
        current = next;
    }
}

}  // namespace dorive
