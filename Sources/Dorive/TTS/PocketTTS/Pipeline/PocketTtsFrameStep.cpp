/*
 * Runs one generation step of the PocketTTS pipeline through three models and converts between
 * their arrays and float vectors. runFlowLMStep feeds a sequence plus the key/value cache,
 * replaces that cache with the model's outputs, and returns the transformer output together with
 * an EOS logit. flowDecode turns that transformer output and seeded noise into a latent frame.
 * runMimiDecoder turns the latent into audio samples while carrying its own streaming state
 * forward, and loadMimiInitialState builds that state once from per-tensor files. floatArray and
 * readFloatArray handle the copies into and out of model arrays.
 */
#include "Dorive/TTS/PocketTTS/PocketTTSError.hpp"
#include "Dorive/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>
#include <cstring>

namespace dorive {

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Array = PocketTtsSynthesizer::Array;
namespace fs = std::filesystem;

}  // namespace

// Copies at most as many floats as the shape holds: shape {1, 32} with 40 values takes the first
// 32, and with 10 values only the first 10 are written.
Array PocketTtsSynthesizer::floatArray(std::vector<std::int64_t> shape, const float* values, std::size_t count) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32);
    const auto copied = std::min(count, static_cast<std::size_t>(array->count()));
    if (copied > 0) std::memcpy(array->dataPointer(), values, copied * sizeof(float));
    return array;
}

PocketTtsSynthesizer::FlowStep PocketTtsSynthesizer::runFlowLMStep(const Array& sequence, const Array& bosEmb,
                                                                   KVCacheState& state, const platform::ml::MLModel& model,
                                                                   const PocketTtsLayerKeys& layerKeys) {
    // Both output names are checked before any prediction, so a mismatched key table fails without
    // touching the cache.
    if (!layerKeys.transformerOut || !layerKeys.eosLogit) {
        throw PocketTTSError::processingFailed("flowlm_step layer keys missing transformer/eos outputs");
    }
    Inputs inputs{{"sequence", sequence}};
    // Only the combined-cache model takes the start embedding as an input of its own.
    if (!layerKeys.vCacheKeys) inputs["bos_emb"] = bosEmb;
    // The layer count comes from the key table, so addCacheInputs throws when the state holds
    // fewer layers than that.
    addCacheInputs(inputs, state, static_cast<std::int64_t>(layerKeys.cacheKeys.size()));
    const platform::ml::MLDictionaryFeatureProvider provider(inputs);
    const auto outputs = model.prediction(provider);
    auto transformer = outputArray(*outputs, *layerKeys.transformerOut);
    if (!transformer) throw PocketTTSError::processingFailed("Missing flowlm_step transformer output");
    const auto eos = outputArray(*outputs, *layerKeys.eosLogit);
    if (!eos || eos->count() < 1) throw PocketTTSError::processingFailed("Missing flowlm_step EOS logit");
    // Only the first element of the EOS output is read, as a raw logit; no threshold is applied
    // here.
    const float logit = (*eos)[0].floatValue();
    // Cache outputs are taken only after both required outputs were found, so those two failures
    // leave state as it was.
    extractCacheOutputs(*outputs, state, layerKeys, "flowlm_step");
    return {std::move(transformer), logit};
}

std::vector<float> PocketTtsSynthesizer::flowDecode(const MLMultiArray& transformerOut, float temperature,
                                                    const platform::ml::MLModel& model, SeededRNG& rng) {
    // One noise frame is drawn per call with the given temperature, so the order of flowDecode
    // calls fixes the random sequence for a given seed.
    const auto noise = rng.frameNoise(temperature);
    // The transformer output is cut to its first transformerDim values and reshaped to {1,
    // transformerDim}, whatever its original shape.
    Inputs inputs{{"transformer_out", reshapeToFlat(transformerOut, PocketTtsConstants::transformerDim)},
                  {"latent_init", floatArray({1, PocketTtsConstants::latentDim}, noise.data(), noise.size())}};
    const platform::ml::MLDictionaryFeatureProvider provider(inputs);
    const auto outputs = model.prediction(provider);
    const auto names = outputs->featureNames();
    std::string name;
    // Prefers the output named latent_final and otherwise takes the first name the provider lists,
    // so a model with one differently named output still works.
    if (names.contains("latent_final")) {
        name = "latent_final";
    } else if (!names.empty()) {
        name = *names.begin();
    }
    const auto latent = name.empty() ? nullptr : outputArray(*outputs, name);
    if (!latent || latent->count() < PocketTtsConstants::latentDim) {
        throw PocketTTSError::processingFailed("Missing fused flow decoder latent_final output");
    }
    // Only the first latentDim values are returned, even when the output holds more.
    return readFloatArray(*latent, PocketTtsConstants::latentDim);
}

Array PocketTtsSynthesizer::reshapeToFlat(const MLMultiArray& array, std::int64_t dim) {
    const auto values = readFloatArray(array, dim);
    return floatArray({1, dim}, values.data(), values.size());
}

std::vector<float> PocketTtsSynthesizer::readFloatArray(const MLMultiArray& array, std::int64_t count) {
    // A zero or negative count reads nothing; an array that is too short throws rather than being
    // padded.
    if (count <= 0) return {};
    if (array.count() < count) {
        throw PocketTTSError::processingFailed("Model output holds " + std::to_string(array.count()) + " values, expected " +
                                               std::to_string(count));
    }
    std::vector<float> values(static_cast<std::size_t>(count));
    // The single-memcpy fast path is valid only when storage is float32 and contiguous.
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
        std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
    } else {
        // Half floats and strided arrays are read element by element, in row-major order.
        for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = array[i].floatValue();
    }
    return values;
}

std::vector<float> PocketTtsSynthesizer::runMimiDecoder(const std::vector<float>& latent, MimiState& state,
                                                        const platform::ml::MLModel& model,
                                                        const PocketTtsMimiKeys& mimiKeys) {
    // A longer latent is accepted, but only its first latentDim values are passed to the model.
    if (latent.size() < static_cast<std::size_t>(PocketTtsConstants::latentDim)) {
        throw PocketTTSError::processingFailed("Mimi latent needs 32 values, got " + std::to_string(latent.size()));
    }
    Inputs inputs{{"latent", floatArray({1, PocketTtsConstants::latentDim}, latent.data(),
                                        static_cast<std::size_t>(PocketTtsConstants::latentDim))}};
    // Every mapped input must already exist in state, as loadMimiInitialState creates it; a
    // missing or null tensor throws before the prediction runs.
    for (const auto& [input, output] : mimiKeys.stateMapping) {
        const auto tensor = state.tensors.find(input);
        if (tensor == state.tensors.end() || !tensor->second) {
            throw PocketTTSError::processingFailed("Mimi state missing tensor '" + input + "'");
        }
        inputs[input] = tensor->second;
    }
    const platform::ml::MLDictionaryFeatureProvider provider(inputs);
    const auto outputs = model.prediction(provider);
    const auto audio = outputArray(*outputs, mimiKeys.audioOutput);
    if (!audio) throw PocketTTSError::processingFailed("Missing Mimi audio output");
    // Exactly samplesPerFrame samples are returned per call, and a shorter audio output throws.
    auto samples = readFloatArray(*audio, PocketTtsConstants::samplesPerFrame);
    // Each output is stored back under its input name, so the next call feeds this step's state
    // forward.
    for (const auto& [input, output] : mimiKeys.stateMapping) {
        auto next = outputArray(*outputs, output);
        if (!next) throw PocketTTSError::processingFailed("Missing Mimi state output: " + output + " (for " + input + ")");
        state.tensors[input] = std::move(next);
    }
    return samples;
}

PocketTtsSynthesizer::MimiState PocketTtsSynthesizer::loadMimiInitialState(const fs::path& languageRoot,
                                                                           const PocketTtsMimiKeys& mimiKeys) {
    MimiState state;
    const fs::path folder = languageRoot / "constants_bin" / "mimi_init_state";
    for (const auto& [name, shape] : mimiKeys.stateShapes) {
        // A shape with an open (negative) dimension cannot be allocated, so it throws.
        if (std::any_of(shape.begin(), shape.end(), [](std::int64_t d) { return d < 0; })) {
            throw PocketTTSError::processingFailed("Mimi state input '" + name + "' has an open shape");
        }
        auto array = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::float32);
        // An array with a zero dimension holds no data and skips the file read.
        const bool empty = std::any_of(shape.begin(), shape.end(), [](std::int64_t d) { return d == 0; });
        // Names come from the model; one that is no plain file name never reaches the file system.
        if (!empty && platform::files::isContainedRelativePath(name) && name.find('/') == std::string::npos) {
            const fs::path file = folder / (name + ".bin");
            const auto bytes = platform::checkedByteCount(array->count(), sizeof(float));
            // The file must hold exactly count × 4 bytes (shape {2, 3} needs 24 bytes); a missing
            // file or any other size leaves the tensor as created, with no error.
            if (fs::exists(file)) {
                const auto data = platform::files::readBytes(file);
                if (data.size() == bytes) std::memcpy(array->dataPointer(), data.data(), bytes);
            }
        }
        state.tensors[name] = std::move(array);
    }
    return state;
}

}  // namespace dorive
