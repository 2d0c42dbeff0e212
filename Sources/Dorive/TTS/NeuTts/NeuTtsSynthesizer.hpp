#pragma once

#include "Dorive/TTS/NeuTts/NeuTtsModels.hpp"
#include "Platform/Concurrency/LocalizedError.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/ML/MLState.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dorive {

// One text in one named voice and emotion to 24 kHz samples: the prompt is prefilled once, speech tokens are
// sampled one decode step at a time over a model state holding the key-value cache, and the codec renders
// the codes. Everything a call needs lives in that call; the models are only read.
class NeuTtsSynthesizer {
public:
    struct Result {
        std::vector<float> samples;
        // Codes extracted from the generated tokens, before the codec's limit.
        int codeCount = 0;
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        // Tokens drawn, the stop token included when generation ended on it.
        int tokenCount = 0;
        double codecSeconds = 0;
    };

    class SynthesisError : public platform::LocalizedError {
    public:
        enum class Kind { missingOutput, noSpeechGenerated, unexpectedSize };
        static SynthesisError missingOutput(const std::string& output);
        static SynthesisError noSpeechGenerated();
        // A model tensor whose size does not fit the others; nothing is copied past an array.
        static SynthesisError unexpectedSize(const std::string& tensor, std::int64_t count, std::int64_t expected);
        Kind kind() const { return kind_; }
        // The output name or reason, or the tensor.
        const std::string& text() const { return text_; }

    private:
        SynthesisError(Kind kind, std::string message, std::string text);
        Kind kind_;
        std::string text_;
    };

    // The published SplitMix64 sequence; one draw gives a uniform number in [0, 1] in single precision.
    struct SplitMix64 {
        std::uint64_t state = 0;
        std::uint64_t next();
        float nextFloat();
    };

    explicit NeuTtsSynthesizer(NeuTtsModels models) : models_(std::move(models)) {}

    // Throws PromptError (unknown speaker or emotion, missing special token, prompt too long, bad reference
    // code), the reference file's read or decoding error, SynthesisError and the runtime's MLModelError.
    Result synthesize(const std::string& text, const std::string& speaker, const std::string& emotion,
                      float temperature, int topK, std::uint64_t seed) const;

    // Top-k sampling with temperature (at least 1e-6). k is clamped to 1 ... the number of candidates, so an
    // empty slot is never returned while any score can enter. Among equal scores the lower identifier stays
    // in. Advances the generator once, unless the weights do not sum above zero (then slot 0 is returned; -1
    // when no score entered at all, as with scores that are all NaN).
    static int sampleTopK(std::span<const float> logits, int k, float temperature, std::optional<int> excluding,
                          SplitMix64& rng);

    // Every element as a float, in memory order; Float16 and Float32 only (missingOutput otherwise).
    static std::vector<float> floatBuffer(const platform::ml::MLMultiArray& array);

    // Copies each layer's keys and values of the prefill into the Float16 state tensors "kv_k_<i>" and
    // "kv_v_<i>"; sizes are checked first (unexpectedSize naming the tensor).
    static void seedState(platform::ml::MLState& state, const platform::ml::MLMultiArray& kvK,
                          const platform::ml::MLMultiArray& kvV);

private:
    std::vector<float> decodeCodes(const std::vector<int>& codes) const;

    NeuTtsModels models_;
};

}  // namespace dorive
