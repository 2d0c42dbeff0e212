/*
 * Runs one synthesis from end to end. The speaker is validated and its reference file read and
 * decoded, then the prompt is built and prefilled in one padded input. The prefill's key-value
 * caches are copied into a new decode state, tokens are sampled one step at a time until the stop
 * token or the context limit, and the speech codes among them go to the codec. SplitMix64 and
 * sampleTopK make the sampling repeatable for a given seed. The only shared data is models_, which
 * is only read; each call makes its own state, inputs and generator.
 */
#include "Dorive/TTS/NeuTts/NeuTtsSynthesizer.hpp"

#include "Platform/Concurrency/ElapsedTime.hpp"
#include "Dorive/TTS/NeuTts/NeuTtsConstants.hpp"
#include "Dorive/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "Dorive/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/Numerics/Half.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace dorive {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

namespace {

// `name` is what is looked up and `reported` is what an error shows, so the three prefill outputs
// can share one combined label.
std::shared_ptr<MLMultiArray> requiredNamedOutput(const platform::ml::MLFeatureProvider& outputs,
                                                  const std::string& name, const std::string& reported) {
    const auto value = outputs.featureValue(name);
    if (!value || !value->multiArrayValue()) throw NeuTtsSynthesizer::SynthesisError::missingOutput(reported);
    return value->multiArrayValue();
}

// A dense copy when the array is strided, so its elements can be read in one run.
std::shared_ptr<const MLMultiArray> dense(const MLMultiArray& array, MLMultiArrayDataType type) {
    // The copy is made in the type the caller asks for, which seedState uses to bring other
    // floating-point caches to Float32.
    auto copy = std::make_shared<MLMultiArray>(array.shape(), type);
    MLMultiArray::copy(array, *copy);
    return copy;
}

std::string layerName(const char* kind, int layer) {
    return std::string(kind) + std::to_string(layer);
}

// One layer's block of a prefill cache into a Float16 state buffer of the same element count.
void copyLayer(const MLMultiArray& cache, std::int64_t layerSize, int layer, MLMultiArray& state) {
    const auto start = static_cast<std::size_t>(layerSize) * static_cast<std::size_t>(layer);
    const auto count = static_cast<std::size_t>(layerSize);
    auto* target = state.data<platform::numerics::HalfBits>();
    if (cache.dataType() == MLMultiArrayDataType::float16) {
        std::copy_n(cache.data<const platform::numerics::HalfBits>() + start, count, target);
    } else {
        platform::numerics::convertFloatToHalf(std::span<const float>(cache.data<const float>() + start, count),
                                               std::span<platform::numerics::HalfBits>(target, count));
    }
}

}  // namespace

// ---- errors ----

NeuTtsSynthesizer::SynthesisError::SynthesisError(Kind kind, std::string message, std::string text)
    : LocalizedError(std::move(message)), kind_(kind), text_(std::move(text)) {}

NeuTtsSynthesizer::SynthesisError NeuTtsSynthesizer::SynthesisError::missingOutput(const std::string& output) {
    return {Kind::missingOutput, "Model output '" + output + "' missing or has unexpected type", output};
}

NeuTtsSynthesizer::SynthesisError NeuTtsSynthesizer::SynthesisError::noSpeechGenerated() {
    return {Kind::noSpeechGenerated, "The language model produced no speech tokens", {}};
}

NeuTtsSynthesizer::SynthesisError NeuTtsSynthesizer::SynthesisError::unexpectedSize(const std::string& tensor,
                                                                                     std::int64_t count,
                                                                                     std::int64_t expected) {
    return {Kind::unexpectedSize,
            "Model tensor '" + tensor + "' holds " + std::to_string(count) + " values; expected " +
                std::to_string(expected),
            tensor};
}

// ---- generator and sampler ----

std::uint64_t NeuTtsSynthesizer::SplitMix64::next() {
    // The state advances by a fixed increment on every draw and the output is a mix of that state
    // alone, so equal seeds always give equal sequences.
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

float NeuTtsSynthesizer::SplitMix64::nextFloat() {
    // The top 53 bits scaled by 2^-53 give a double in [0, 1). Rounding that to float can yield
    // 1.0, hence the closed interval in the header.
    return static_cast<float>(static_cast<double>(next() >> 11) * 0x1.0p-53);
}

int NeuTtsSynthesizer::sampleTopK(std::span<const float> logits, int k, float temperature, std::optional<int> excluding,
                                  SplitMix64& rng) {
    const auto size = static_cast<std::int64_t>(logits.size());
    // An exclusion index outside the logits is ignored, so every position stays a candidate.
    const bool excludes = excluding && *excluding >= 0 && *excluding < size;
    const std::int64_t candidates = size - (excludes ? 1 : 0);
    // For example, k = 50 over 1000 logits with one excluded gives 50 slots, and k = 0 gives 1.
    // Empty logits also give one slot, which is never filled, so -1 is returned.
    const auto slots = static_cast<std::size_t>(std::clamp<std::int64_t>(k, 1, std::max<std::int64_t>(candidates, 1)));

    std::vector<int> ids(slots, -1);
    std::vector<float> scores(slots, -std::numeric_limits<float>::infinity());
    std::size_t lowest = 0;
    for (std::int64_t index = 0; index < size; ++index) {
        if (excludes && index == *excluding) continue;
        const float score = logits[static_cast<std::size_t>(index)];
        // A NaN score fails the comparison and never enters. An equal score does not replace the
        // current lowest, so the earlier, lower identifier stays.
        if (!(score > scores[lowest])) continue;
        ids[lowest] = static_cast<int>(index);
        scores[lowest] = score;
        // After each replacement the slots are rescanned for the new minimum, so every entry
        // always displaces the weakest kept score.
        lowest = static_cast<std::size_t>(std::min_element(scores.begin(), scores.end()) - scores.begin());
    }

    const float best = *std::max_element(scores.begin(), scores.end());
    // The floor keeps 1/t finite. A temperature at or near zero makes the draw almost always pick
    // the best score.
    const float t = temperature <= 1e-6f ? 1e-6f : temperature;
    const float inverse = 1.0f / t;
    std::vector<float> weights(slots, 0.0f);
    float sum = 0.0f;
    for (std::size_t i = 0; i < slots; ++i) {
        // Subtracting the best score keeps exp from overflowing, so the best slot weighs 1 and an
        // empty slot weighs 0.
        if (ids[i] >= 0) weights[i] = std::exp(inverse * (scores[i] - best));
        sum += weights[i];
    }
    // This happens, for example, when no slot was filled, giving -1, or when a +infinity score
    // makes the weights NaN.
    if (!(sum > 0.0f)) return ids[0];
    float u = rng.nextFloat();
    for (std::size_t i = 0; i < slots; ++i) {
        // Walks the cumulative distribution: the first slot whose running share reaches u is
        // chosen, and u = 0 picks slot 0.
        u -= weights[i] / sum;
        if (!(u > 0.0f)) return ids[i];
    }
    // Reached only when rounding leaves u slightly positive after every slot has been subtracted.
    return ids[slots - 1];
}

// ---- tensors ----

std::vector<float> NeuTtsSynthesizer::floatBuffer(const MLMultiArray& array) {
    const auto type = array.dataType();
    if (type != MLMultiArrayDataType::float16 && type != MLMultiArrayDataType::float32) {
        throw SynthesisError::missingOutput("unexpected dataType " + std::to_string(rawValue(type)));
    }
    std::shared_ptr<const MLMultiArray> holder;
    const MLMultiArray* source = &array;
    // Strided arrays are made dense first, so the element count can be read in one run in memory
    // order.
    if (!array.isContiguous()) {
        holder = dense(array, type);
        source = holder.get();
    }
    const auto count = static_cast<std::size_t>(source->count());
    std::vector<float> values(count);
    if (type == MLMultiArrayDataType::float16) {
        platform::numerics::convertHalfToFloat(
            std::span<const platform::numerics::HalfBits>(source->data<const platform::numerics::HalfBits>(), count), values);
    } else {
        std::copy_n(source->data<const float>(), count, values.begin());
    }
    return values;
}

void NeuTtsSynthesizer::seedState(platform::ml::MLState& state, const MLMultiArray& kvK, const MLMultiArray& kvV) {
    // The per-layer size comes from the state's layer-0 key buffer. Each prefill cache must hold
    // exactly that many elements per layer, and checkedMultiply guards the product.
    const auto layerSize = state.withMultiArray(layerName("kv_k_", 0), [](MLMultiArray& buffer) { return buffer.count(); });
    const std::int64_t expected = platform::checkedMultiply<std::int64_t>(layerSize, NeuTtsConstants::layerCount);
    // The prefill's caches are read in place when they are dense Float32 or Float16, else through one copy.
    const auto readable = [](const MLMultiArray& cache) -> std::shared_ptr<const MLMultiArray> {
        const auto type = cache.dataType();
        if (cache.isContiguous() && (type == MLMultiArrayDataType::float32 || type == MLMultiArrayDataType::float16)) {
            // An aliasing pointer with no owner points at the caller's cache without copying it
            // and without deleting it. It is valid only while kvK and kvV live, which covers this
            // call.
            return {std::shared_ptr<const MLMultiArray>(), &cache};
        }
        if (!isFloatingPoint(type)) throw SynthesisError::missingOutput("unexpected dataType " + std::to_string(rawValue(type)));
        return dense(cache, MLMultiArrayDataType::float32);
    };
    const std::pair<const char*, const MLMultiArray*> caches[] = {{"kv_k", &kvK}, {"kv_v", &kvV}};
    for (const auto& [name, cache] : caches) {
        // Both caches are checked before any state buffer is touched, so a size mismatch leaves
        // the state unwritten.
        if (cache->count() != expected) throw SynthesisError::unexpectedSize(name, cache->count(), expected);
    }
    const auto keys = readable(kvK);
    const auto values = readable(kvV);
    for (int layer = 0; layer < NeuTtsConstants::layerCount; ++layer) {
        for (const auto& [prefix, cache] : {std::pair{"kv_k_", keys.get()}, std::pair{"kv_v_", values.get()}}) {
            const std::string name = layerName(prefix, layer);
            state.withMultiArray(name, [&](MLMultiArray& buffer) {
                // Every state buffer must be dense Float16 of exactly layerSize elements, because
                // copyLayer writes raw half-precision bits straight into it.
                if (buffer.dataType() != MLMultiArrayDataType::float16 || !buffer.isContiguous()) {
                    throw SynthesisError::missingOutput("state " + name + " is not a dense Float16 buffer");
                }
                if (buffer.count() != layerSize) throw SynthesisError::unexpectedSize(name, buffer.count(), layerSize);
                copyLayer(*cache, layerSize, layer, buffer);
            });
        }
    }
}

// ---- synthesis ----

std::vector<float> NeuTtsSynthesizer::decodeCodes(const std::vector<int>& codes) const {
    // Codes past maxCodecCodes are dropped without an error, while Result::codeCount still reports
    // the full count.
    const auto n = std::min<std::size_t>(codes.size(), NeuTtsConstants::maxCodecCodes);
    auto input = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, static_cast<std::int64_t>(n)},
                                                MLMultiArrayDataType::int32);
    std::copy_n(codes.begin(), n, input->data<std::int32_t>());
    const auto outputs = models_.codec->prediction(MLDictionaryFeatureProvider({{"codes", input}}));
    return floatBuffer(*requiredNamedOutput(*outputs, "audio", "audio"));
}

NeuTtsSynthesizer::Result NeuTtsSynthesizer::synthesize(const std::string& text, const std::string& speaker,
                                                        const std::string& emotion, float temperature, int topK,
                                                        std::uint64_t seed) const {
    const auto& speakers = NeuTtsConstants::speakers;
    if (std::find(speakers.begin(), speakers.end(), speaker) == speakers.end()) {
        throw NeuTtsPrompt::PromptError::unknownSpeaker(speaker);
    }
    const auto referenceFile = models_.repoDir / "samples" / (speaker + ".json");
    const auto reference =
        NeuTtsPrompt::SpeakerReference::decode(platform::files::readText(referenceFile), referenceFile.string());
    const auto& tokenizer = *models_.tokenizer;
    const auto prompt = NeuTtsPrompt::buildIds(tokenizer, text, reference, emotion);
    const int stop = NeuTtsPrompt::special(tokenizer, "<|SPEECH_GENERATION_END|>");

    Result result;
    auto started = Clock::now();
    // buildIds has already ensured the prompt fits in prefillLength, and input_len tells the model
    // how many leading identifiers are real.
    const int length = static_cast<int>(prompt.size());
    auto inputIds = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, NeuTtsConstants::prefillLength},
                                                   MLMultiArrayDataType::int32);
    std::copy(prompt.begin(), prompt.end(), inputIds->data<std::int32_t>());
    auto inputLength = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    inputLength->data<std::int32_t>()[0] = length;
    const auto prefilled =
        models_.prefill->prediction(MLDictionaryFeatureProvider({{"input_ids", inputIds}, {"input_len", inputLength}}));
    // The three outputs report one shared label, so a missing output names the whole group.
    const auto logitsLast = requiredNamedOutput(*prefilled, "logits_last", "logits_last/kv_k/kv_v");
    const auto kvK = requiredNamedOutput(*prefilled, "kv_k", "logits_last/kv_k/kv_v");
    const auto kvV = requiredNamedOutput(*prefilled, "kv_v", "logits_last/kv_k/kv_v");
    result.prefillSeconds = platform::secondsSince(started);

    // A new state for every call, so concurrent syntheses never share a cache.
    const auto state = models_.decode->makeState();
    seedState(*state, *kvK, *kvV);

    started = Clock::now();
    SplitMix64 rng{seed};
    std::vector<float> scores = floatBuffer(*logitsLast);
    auto tokenInput = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1}, MLMultiArrayDataType::int32);
    auto position = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    // The provider holds the two arrays, so writing their first element before each step changes
    // the next prediction's input without rebuilding the provider.
    const MLDictionaryFeatureProvider step({{"input_ids", tokenInput}, {"cur_len", position}});

    std::vector<int> generated;
    // The stop token is excluded until minNewTokens tokens have been drawn, so generation cannot
    // end sooner.
    const auto draw = [&] {
        const auto excluded = static_cast<int>(generated.size()) < NeuTtsConstants::minNewTokens ? std::optional<int>(stop)
                                                                                                 : std::nullopt;
        const int token = sampleTopK(scores, topK, temperature, excluded, rng);
        // Only scores that are all NaN (or empty) leave no candidate: the model's output is unusable.
        if (token < 0) throw SynthesisError::missingOutput("logits without a usable score");
        generated.push_back(token);
        return token;
    };
    // p is the position at which the drawn token is fed. If the prompt already reaches maxContext
    // - 1, nothing is drawn and the call ends with noSpeechGenerated.
    int p = length;
    if (p < NeuTtsConstants::maxContext - 1) {
        int token = draw();
        // The stop token is drawn and counted in tokenCount but never fed to the model.
        while (token != stop) {
            tokenInput->data<std::int32_t>()[0] = token;
            position->data<std::int32_t>()[0] = p;
            const auto outputs = models_.decode->prediction(step, *state);
            scores = floatBuffer(*requiredNamedOutput(*outputs, "logits", "logits"));
            // Generation halts once a token has been fed at position maxContext - 2. The logits
            // from that final step go unused and no stop token is added. For example, with a
            // prompt of maxContext - 3 identifiers, exactly two tokens are fed.
            if (p == NeuTtsConstants::maxContext - 2) break;
            ++p;
            token = draw();
        }
    }
    result.decodeSeconds = platform::secondsSince(started);
    result.tokenCount = static_cast<int>(generated.size());

    // Only speech identifiers survive, so a run that drew nothing but stop or text tokens fails
    // with noSpeechGenerated.
    const auto codes = NeuTtsPrompt::extractCodes(tokenizer, generated);
    if (codes.empty()) throw SynthesisError::noSpeechGenerated();
    result.codeCount = static_cast<int>(codes.size());

    started = Clock::now();
    result.samples = decodeCodes(codes);
    result.codecSeconds = platform::secondsSince(started);
    return result;
}

}  // namespace dorive
