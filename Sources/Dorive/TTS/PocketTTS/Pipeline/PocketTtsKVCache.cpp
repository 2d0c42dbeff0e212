/*
 * Builds, copies and advances the key/value cache that the PocketTTS transformer reads at each
 * step. A cache state holds per-layer cache arrays (one combined array, or separate key and value
 * arrays when the model splits them) plus a one-element position array per layer. prefillKVCache
 * fills it in a fixed order: either a stored voice snapshot, or the start-of-voice row followed by
 * the cloned voice prompt, then the text rows. Tokens go one at a time through runCondStep or in
 * blocks through runCondPrefill. Every model call passes the state through addCacheInputs and
 * replaces it through extractCacheOutputs.
 */
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/TTS/PocketTTS/PocketTTSError.hpp"
#include "Dorive/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace dorive {

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Array = PocketTtsSynthesizer::Array;

// Slots per layer; requireCacheRoom and checkVoiceSnapshot bound every write against it.
constexpr std::int64_t kvCacheCapacity = PocketTtsConstants::kvCacheMaxLen;
// Floats per conditioning token and per cache row in a snapshot.
constexpr std::int64_t kvEmbeddingWidth = PocketTtsConstants::embeddingDim;

Array zeroedFloatArray(std::vector<std::int64_t> shape) {
    return std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32);
}

// A one-element float array, used for per-layer positions and for the valid_len input.
Array scalar(float value) {
    auto array = zeroedFloatArray({1});
    array->data<float>()[0] = value;
    return array;
}

// Split caches hold keys and values in separate arrays of this shape; the combined cache stacks
// both on a leading axis of 2.
std::vector<std::int64_t> kvCacheShape(bool splitKV) {
    return splitKV ? std::vector<std::int64_t>{1, kvCacheCapacity, 16, 64}
                   : std::vector<std::int64_t>{2, 1, kvCacheCapacity, 16, 64};
}

// With no layers there is nothing to check; otherwise the position of layer 0 stands for all
// layers.
void requireRoom(const PocketTtsSynthesizer::KVCacheState& state, std::int64_t tokens) {
    if (state.positions.empty()) return;
    PocketTtsSynthesizer::requireCacheRoom(PocketTtsSynthesizer::cachePosition(state), tokens);
}

std::shared_ptr<platform::ml::MLFeatureProvider> predictCacheStep(const platform::ml::MLModel& model,
                                                                  const PocketTtsSynthesizer::Inputs& inputs) {
    const platform::ml::MLDictionaryFeatureProvider provider(inputs);
    return model.prediction(provider);
}

}  // namespace

PocketTtsSynthesizer::KVCacheState PocketTtsSynthesizer::emptyKVCacheState(std::int64_t layers, bool splitKV) {
    KVCacheState state;
    if (splitKV) state.vCaches.emplace();
    for (std::int64_t i = 0; i < layers; ++i) {
        state.caches.push_back(zeroedFloatArray(kvCacheShape(splitKV)));
        if (splitKV) state.vCaches->push_back(zeroedFloatArray(kvCacheShape(true)));
        state.positions.push_back(scalar(0.0f));
    }
    return state;
}

// Conditioning that would write past the last cache slot corrupts the cache silently; refuse it.
void PocketTtsSynthesizer::requireCacheRoom(std::int64_t position, std::int64_t tokens) {
    // Comparing tokens with capacity − position avoids overflowing position + tokens. With
    // capacity C, position C − 3 and 4 tokens, 4 > 3 throws, while 3 tokens would fill the cache
    // exactly and pass.
    if (position < 0 || position > kvCacheCapacity || tokens > kvCacheCapacity - position) {
        throw PocketTTSError::processingFailed("Conditioning " + std::to_string(tokens) + " tokens at position " +
                                               std::to_string(position) + " exceeds the key/value cache capacity " +
                                               std::to_string(kvCacheCapacity));
    }
}

std::size_t PocketTtsSynthesizer::checkVoiceSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, std::int64_t layers,
                                                     std::string_view capacityLabel) {
    const auto snapshotLayers = static_cast<std::int64_t>(snapshot.layers.size());
    if (snapshotLayers != layers) {
        throw PocketTTSError::processingFailed("voice snapshot layer count " + std::to_string(snapshotLayers) +
                                               " != model layer count " + std::to_string(layers));
    }
    // The snapshot length must lie in [0, capacity]; capacityLabel names the limit in the message.
    const std::int64_t positions = snapshot.cacheSeqLen;
    if (positions > kvCacheCapacity || positions < 0) {
        throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(positions) + " exceeds " +
                                               std::string(capacityLabel) + " " + std::to_string(kvCacheCapacity));
    }
    // Each layer stores keys, then values, back to back, seqLen × embeddingDim floats each. So
    // seqLen 10 needs 20 × embeddingDim floats per layer, and half is 10 × embeddingDim.
    const auto half = static_cast<std::size_t>(positions * kvEmbeddingWidth);
    for (std::size_t i = 0; i < snapshot.layers.size(); ++i) {
        if (snapshot.layers[i].cache.size() != 2 * half) {
            throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(i) + " has " +
                                                   std::to_string(snapshot.layers[i].cache.size()) + " floats, expected " +
                                                   std::to_string(2 * half));
        }
    }
    return half;
}

PocketTtsSynthesizer::KVCacheState PocketTtsSynthesizer::kvCacheStateFromSnapshot(
    const PocketTtsVoiceCacheSnapshot& snapshot, std::int64_t layers, bool splitKV) {
    const auto half = checkVoiceSnapshot(snapshot, layers, "model capacity");
    KVCacheState state;
    if (splitKV) state.vCaches.emplace();
    // Snapshot rows fill the start of each cache, and later slots stay as created. Each position
    // comes from the layer's own offset, not from cacheSeqLen.
    for (const auto& layer : snapshot.layers) {
        const float* keys = layer.cache.data();
        const float* values = keys + half;
        if (splitKV) {
            auto k = zeroedFloatArray(kvCacheShape(true));
            auto v = zeroedFloatArray(kvCacheShape(true));
            std::memcpy(k->dataPointer(), keys, half * sizeof(float));
            std::memcpy(v->dataPointer(), values, half * sizeof(float));
            state.caches.push_back(std::move(k));
            state.vCaches->push_back(std::move(v));
        } else {
            auto kv = zeroedFloatArray(kvCacheShape(false));
            std::memcpy(kv->data<float>(), keys, half * sizeof(float));
            // In the combined layout, values are written kvCacheCapacity × embeddingDim floats
            // after the start of the keys.
            std::memcpy(kv->data<float>() + kvCacheCapacity * kvEmbeddingWidth, values, half * sizeof(float));
            state.caches.push_back(std::move(kv));
        }
        state.positions.push_back(scalar(static_cast<float>(layer.offset)));
    }
    return state;
}

// Every array, positions included, is newly allocated and copied, so advancing one state never
// changes an array the other holds.
PocketTtsSynthesizer::KVCacheState PocketTtsSynthesizer::cloneKVCacheState(const KVCacheState& state) {
    auto copy = [](const Array& source) {
        auto array = std::make_shared<MLMultiArray>(source->shape(), source->dataType());
        MLMultiArray::copy(*source, *array);
        return array;
    };
    KVCacheState clone;
    for (const auto& cache : state.caches) clone.caches.push_back(copy(cache));
    if (state.vCaches) {
        clone.vCaches.emplace();
        for (const auto& cache : *state.vCaches) clone.vCaches->push_back(copy(cache));
    }
    for (const auto& position : state.positions) clone.positions.push_back(copy(position));
    return clone;
}

std::int64_t PocketTtsSynthesizer::cachePosition(const KVCacheState& state) {
    // Missing or empty positions count as position 0.
    if (state.positions.empty() || !state.positions[0] || state.positions[0]->count() < 1) return 0;
    const double value = (*state.positions[0])[0].doubleValue();
    // A NaN or infinite position maps to the largest int64, which requireCacheRoom then rejects.
    if (!std::isfinite(value)) return std::numeric_limits<std::int64_t>::max();
    // The value is truncated and clamped to ±1e15 before the cast, so an out-of-range double never
    // reaches the integer conversion: 12.7 gives 12 and −0.5 gives 0.
    return static_cast<std::int64_t>(std::clamp(std::trunc(value), -1e15, 1e15));
}

Array PocketTtsSynthesizer::createConditioningToken(const std::vector<float>& values, std::size_t offset, std::int64_t dim) {
    const auto count = static_cast<std::size_t>(dim);
    // Tested as values.size() − offset so that a huge offset cannot overflow the bound; a token
    // needs dim values starting at offset.
    if (offset > values.size() || values.size() - offset < count) {
        throw PocketTTSError::processingFailed("Conditioning token at " + std::to_string(offset) + " needs " +
                                               std::to_string(count) + " values, have " + std::to_string(values.size()));
    }
    auto token = zeroedFloatArray({1, 1, dim});
    std::memcpy(token->dataPointer(), values.data() + offset, count * sizeof(float));
    return token;
}

void PocketTtsSynthesizer::addCacheInputs(Inputs& inputs, const KVCacheState& state, std::int64_t layers) {
    // Entries beyond `layers` are ignored and fewer throws; whether the state holds value caches
    // selects the split input names.
    if (static_cast<std::int64_t>(state.caches.size()) < layers || static_cast<std::int64_t>(state.positions.size()) < layers ||
        (state.vCaches && static_cast<std::int64_t>(state.vCaches->size()) < layers)) {
        throw PocketTTSError::processingFailed("Key/value cache holds fewer layers than the model's " + std::to_string(layers));
    }
    for (std::int64_t i = 0; i < layers; ++i) {
        const auto layer = std::to_string(i);
        const auto index = static_cast<std::size_t>(i);
        if (state.vCaches) {
            // Input names end in the decimal layer index: k_cache0, v_cache0 and position0 for
            // split models, cache0 and position0 for combined ones.
            inputs["k_cache" + layer] = state.caches[index];
            inputs["v_cache" + layer] = (*state.vCaches)[index];
        } else {
            inputs["cache" + layer] = state.caches[index];
        }
        inputs["position" + layer] = state.positions[index];
    }
}

void PocketTtsSynthesizer::extractCacheOutputs(const platform::ml::MLFeatureProvider& outputs, KVCacheState& state,
                                               const PocketTtsLayerKeys& keys, const std::string& label) {
    // Arrays are replaced rather than copied into, so the outputs of one prediction become the
    // inputs of the next call.
    for (std::size_t i = 0; i < keys.cacheKeys.size(); ++i) {
        auto cache = PocketTtsSynthesizer::outputArray(outputs, keys.cacheKeys[i]);
        if (!cache) throw PocketTTSError::processingFailed("Missing " + label + " cache output: " + keys.cacheKeys[i]);
        // positionKeys must be at least as long as cacheKeys, otherwise at() throws.
        auto position = PocketTtsSynthesizer::outputArray(outputs, keys.positionKeys.at(i));
        if (!position) throw PocketTTSError::processingFailed("Missing " + label + " position output: " + keys.positionKeys[i]);
        state.caches.at(i) = std::move(cache);
        state.positions.at(i) = std::move(position);
        if (keys.vCacheKeys) {
            const std::string& name = keys.vCacheKeys->at(i);
            auto values = PocketTtsSynthesizer::outputArray(outputs, name);
            if (!values) throw PocketTTSError::processingFailed("Missing " + label + " v-cache output: " + name);
            if (state.vCaches) state.vCaches->at(i) = std::move(values);
        }
    }
}

void PocketTtsSynthesizer::runCondStep(const Array& token, KVCacheState& state, const platform::ml::MLModel& model,
                                       const PocketTtsLayerKeys& layerKeys) {
    // One free slot is checked before predicting, so the model is never asked to write past the
    // last slot.
    requireRoom(state, 1);
    Inputs inputs{{"conditioning", token}};
    addCacheInputs(inputs, state, static_cast<std::int64_t>(layerKeys.cacheKeys.size()));
    const auto outputs = predictCacheStep(model, inputs);
    extractCacheOutputs(*outputs, state, layerKeys, "cond_step");
}

void PocketTtsSynthesizer::runCondPrefill(const std::vector<float>& flat, std::int64_t tokenCount, KVCacheState& state,
                                          const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys) {
    if (tokenCount < 1) return;
    // Room is checked once for all tokenCount tokens, before the first block.
    requireRoom(state, tokenCount);
    constexpr std::int64_t block = PocketTtsConstants::condPrefillMaxTokens;
    for (std::int64_t offset = 0; offset < tokenCount;) {
        const std::int64_t n = std::min(tokenCount - offset, block);
        // Each block is padded to the model's fixed length, and valid_len tells how many leading
        // tokens count. With block B and tokenCount 2B + 3, this makes three calls with n = B, B
        // and 3.
        auto conditioning = zeroedFloatArray({1, block, kvEmbeddingWidth});
        const auto start = static_cast<std::size_t>(offset * kvEmbeddingWidth);
        // When flat holds fewer floats than the tokens need, the missing part stays as created.
        if (flat.size() > start) {
            const std::size_t count = std::min(flat.size() - start, static_cast<std::size_t>(n * kvEmbeddingWidth));
            std::memcpy(conditioning->dataPointer(), flat.data() + start, count * sizeof(float));
        }
        Inputs inputs{{"conditioning", conditioning}, {"valid_len", scalar(static_cast<float>(n))}};
        addCacheInputs(inputs, state, static_cast<std::int64_t>(layerKeys.cacheKeys.size()));
        const auto outputs = predictCacheStep(model, inputs);
        extractCacheOutputs(*outputs, state, layerKeys, "cond_prefill");
        offset += n;
    }
}

std::vector<float> PocketTtsSynthesizer::flattenRows(const std::vector<std::vector<float>>& rows) {
    std::vector<float> flat;
    flat.reserve(rows.size() * static_cast<std::size_t>(kvEmbeddingWidth));
    for (const auto& row : rows) {
        // Each row must be exactly embeddingDim wide, so that the concatenation lines up with
        // token boundaries.
        if (row.size() != static_cast<std::size_t>(kvEmbeddingWidth)) {
            throw PocketTTSError::processingFailed("Text embedding row has " + std::to_string(row.size()) + " values");
        }
        flat.insert(flat.end(), row.begin(), row.end());
    }
    return flat;
}

std::vector<float> PocketTtsSynthesizer::clonedVoiceConditioning(const PocketTtsVoiceData& voice,
                                                                 const std::optional<std::vector<float>>& bosBeforeVoice,
                                                                 std::string_view engineName) {
    if (!bosBeforeVoice) {
        throw PocketTTSError::processingFailed(
            std::string(engineName) + " cloned-voice prefill requires bos_before_voice constant. Re-download the language pack "
            "to get constants_bin/bos_before_voice.bin (added with the cloned-voice conditioning fix)");
    }
    if (bosBeforeVoice->size() != static_cast<std::size_t>(kvEmbeddingWidth)) {
        throw PocketTTSError::processingFailed("bos_before_voice has " + std::to_string(bosBeforeVoice->size()) +
                                               " floats, expected " + std::to_string(kvEmbeddingWidth));
    }
    // The checked conversion rejects a negative length and the checked multiplication an
    // overflowing one; both cases then throw as too few values.
    const auto promptLength = platform::convertExactly<std::size_t>(voice.promptLength);
    const auto promptValues = promptLength
                                  ? platform::multiplyExactly(*promptLength, static_cast<std::size_t>(kvEmbeddingWidth))
                                  : std::nullopt;
    if (!promptValues || voice.audioPrompt.size() < *promptValues) {
        throw PocketTTSError::processingFailed("Voice prompt holds " + std::to_string(voice.audioPrompt.size()) +
                                               " values, too few for " + std::to_string(voice.promptLength) + " frames");
    }
    // The start-of-voice row comes first, then promptLength prompt rows, giving promptLength + 1
    // tokens: a 3-frame prompt yields 4 × embeddingDim floats.
    std::vector<float> flat(*bosBeforeVoice);
    flat.insert(flat.end(), voice.audioPrompt.begin(), voice.audioPrompt.begin() + static_cast<std::ptrdiff_t>(*promptValues));
    return flat;
}

PocketTtsSynthesizer::KVCacheState PocketTtsSynthesizer::prefillKVCache(
    const PocketTtsVoiceData& voice, const std::vector<std::vector<float>>& text,
    const std::optional<std::vector<float>>& bosBeforeVoice, const platform::ml::MLModel& model,
    const PocketTtsLayerKeys& layerKeys, const platform::ml::MLModel& prefillModel,
    const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill) {
    // The layer count and the split layout come from the step model's keys.
    const auto layers = static_cast<std::int64_t>(layerKeys.cacheKeys.size());
    const bool splitKV = layerKeys.vCacheKeys.has_value();
    // Block prefill needs both the flag and the prefill keys; otherwise tokens go one at a time
    // through runCondStep.
    const bool fast = useFastPrefill && prefillLayerKeys.has_value();

    KVCacheState state;
    // A voice snapshot replaces the prompt prefill entirely, so bosBeforeVoice is not used on that
    // path.
    if (voice.cacheSnapshot) {
        state = kvCacheStateFromSnapshot(*voice.cacheSnapshot, layers, splitKV);
    } else {
        state = emptyKVCacheState(layers, splitKV);
        if (voice.promptLength >= 1) {
            const auto flat = clonedVoiceConditioning(voice, bosBeforeVoice, "PocketTTS v1");
            if (fast) {
                // promptLength + 1 covers the start row plus each prompt frame, matching k = 0 …
                // promptLength in the step loop below.
                runCondPrefill(flat, voice.promptLength + 1, state, prefillModel, *prefillLayerKeys);
            } else {
                for (std::int64_t k = 0; k <= voice.promptLength; ++k) {
                    runCondStep(
                        createConditioningToken(flat, static_cast<std::size_t>(k * kvEmbeddingWidth), kvEmbeddingWidth),
                        state, model, layerKeys);
                }
            }
        }
    }

    // Text rows always go into the cache after the voice conditioning.
    if (!text.empty()) {
        if (fast) {
            runCondPrefill(flattenRows(text), static_cast<std::int64_t>(text.size()), state, prefillModel, *prefillLayerKeys);
        } else {
            for (const auto& row : text) {
                runCondStep(createConditioningToken(row, 0, kvEmbeddingWidth), state, model, layerKeys);
            }
        }
    }
    // The logged position is the one held by layer 0.
    logger().info("KV cache prefilled to position " + std::to_string(cachePosition(state)));
    return state;
}

}  // namespace dorive
