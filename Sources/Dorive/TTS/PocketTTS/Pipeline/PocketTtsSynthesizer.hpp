#pragma once

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/PocketTtsTypes.hpp"
#include "Dorive/TTS/PocketTTS/Assets/PocketTtsConstantsBundle.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/SeededRNG.hpp"
#include "Dorive/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dorive {

class PocketTtsModelStore;
class PocketTtsSession;

// The PocketTTS synthesis pipeline's static operations, one file per stage: text preparation, the key/value
// cache and its prefill, the frame step.
struct PocketTtsSynthesizer {
    using Array = std::shared_ptr<platform::ml::MLMultiArray>;
    using Inputs = std::map<std::string, Array>;

    // The engine's log, category "PocketTtsSynthesizer".
    static const AppLogger& logger();
    // A dense float array of this shape starting with up to `count` of the values, zero after them.
    static Array floatArray(std::vector<std::int64_t> shape, const float* values, std::size_t count);
    // A prediction's output as a multi-array, or none when it is missing or no array.
    static Array outputArray(const platform::ml::MLFeatureProvider& outputs, const std::string& name);

    // One piece of input text; isMidSentence when it continues a sentence an earlier chunk began.
    struct TextChunk {
        std::string text;
        bool isMidSentence = false;
        bool operator==(const TextChunk& other) const;
    };

    struct NormalizedText {
        std::string text;
        std::int64_t framesAfterEos = 0;
    };

    static std::vector<TextChunk> chunkTextWithMetadata(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                                        std::int64_t maxTokens, PocketTtsLanguage language);
    static std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language);
    static std::vector<std::string> splitAtClauseBoundaries(std::string_view text);
    static std::vector<std::string> splitAtWordBoundaries(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                                          std::int64_t maxTokens);
    static std::vector<std::string> splitOversizedSentence(std::string_view sentence,
                                                           const SentencePieceTokenizer& tokenizer, std::int64_t maxTokens);
    static NormalizedText normalizeText(std::string_view text, bool isMidSentence, PocketTtsLanguage language);
    static std::vector<std::vector<float>> embedTokens(const std::vector<std::int64_t>& ids,
                                                       const PocketTtsConstantsBundle& constants);
    static std::int64_t estimateMaxFrames(std::string_view text);

    // [1, 1, 32] from the first 32 values; [1, 1, 32] of quiet NaN; [32]. Fewer than 32 values are refused.
    static std::shared_ptr<platform::ml::MLMultiArray> createSequenceFromLatent(const std::vector<float>& latent);
    static std::shared_ptr<platform::ml::MLMultiArray> createNaNSequence();
    static std::shared_ptr<platform::ml::MLMultiArray> createBosEmbedding(const std::vector<float>& embedding);

    // The transformer's per-layer caches and positions, passed into every prediction and replaced by its outputs.
    struct KVCacheState {
        std::vector<Array> caches;                 // [2,1,512,16,64], or keys [1,512,16,64] when split
        std::optional<std::vector<Array>> vCaches;  // values, split layout only
        std::vector<Array> positions;              // [1]: positions filled so far
    };

    // Refuses `tokens` conditioning rows that would not fit the 512-position cache from `position` on.
    static void requireCacheRoom(std::int64_t position, std::int64_t tokens);
    // Checks a voice's caches against a model of `layers` layers and the 512-position cache; returns the values
    // per half (keys or values) of one layer. `capacityLabel` names the limit in the message.
    static std::size_t checkVoiceSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, std::int64_t layers,
                                          std::string_view capacityLabel);
    static KVCacheState emptyKVCacheState(std::int64_t layers, bool splitKV);
    static KVCacheState kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, std::int64_t layers,
                                                 bool splitKV);
    static KVCacheState cloneKVCacheState(const KVCacheState& state);
    // The first layer's position, the number of cache slots in use.
    static std::int64_t cachePosition(const KVCacheState& state);
    static Array createConditioningToken(const std::vector<float>& values, std::size_t offset, std::int64_t dim);
    static void addCacheInputs(Inputs& inputs, const KVCacheState& state, std::int64_t layers);
    static void extractCacheOutputs(const platform::ml::MLFeatureProvider& outputs, KVCacheState& state,
                                    const PocketTtsLayerKeys& layerKeys, const std::string& modelLabel);
    static void runCondStep(const Array& token, KVCacheState& state, const platform::ml::MLModel& model,
                            const PocketTtsLayerKeys& layerKeys);
    static void runCondPrefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount, KVCacheState& state,
                               const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys);
    // Token-major conditioning rows of 1024 floats as one flat array; a row of another width is refused.
    static std::vector<float> flattenRows(const std::vector<std::vector<float>>& rows);
    // A cloned voice's conditioning: bos_before_voice, then the voice's promptLength rows. `engineName` opens
    // the message that asks for a pack with bos_before_voice.
    static std::vector<float> clonedVoiceConditioning(const PocketTtsVoiceData& voice,
                                                      const std::optional<std::vector<float>>& bosBeforeVoice,
                                                      std::string_view engineName);
    static KVCacheState prefillKVCache(const PocketTtsVoiceData& voiceData,
                                       const std::vector<std::vector<float>>& textEmbeddings,
                                       const std::optional<std::vector<float>>& bosBeforeVoice,
                                       const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys,
                                       const platform::ml::MLModel& prefillModel,
                                       const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill);

    // The Mimi decoder's streaming state by input name.
    struct MimiState {
        std::map<std::string, Array> tensors;
    };

    struct FlowStep {
        Array transformerOut;
        float eosLogit = 0.0f;
    };
    static FlowStep runFlowLMStep(const Array& sequence, const Array& bosEmb, KVCacheState& state,
                                  const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys);
    static std::vector<float> flowDecode(const platform::ml::MLMultiArray& transformerOut, float temperature,
                                         const platform::ml::MLModel& model, SeededRNG& rng);
    static Array reshapeToFlat(const platform::ml::MLMultiArray& array, std::int64_t dim);
    static std::vector<float> runMimiDecoder(const std::vector<float>& latent, MimiState& state,
                                             const platform::ml::MLModel& model, const PocketTtsMimiKeys& mimiKeys);
    static std::vector<float> readFloatArray(const platform::ml::MLMultiArray& array, std::int64_t count);
    static MimiState loadMimiInitialState(const std::filesystem::path& languageRoot, const PocketTtsMimiKeys& mimiKeys);

    using AudioFrame = PocketTtsAudioFrame;

    struct SynthesisResult {
        std::vector<std::uint8_t> audio;  // 16-bit mono WAV at 24 kHz, peak-normalised
        std::vector<float> samples;       // the joined frames, de-essed when asked, not normalised
        std::int64_t frameCount = 0;
        std::optional<std::int64_t> eosStep;
    };

    // Everything the key/value-cache pipeline of one language pack needs, as the model store hands it out.
    struct Pipeline {
        std::shared_ptr<const PocketTtsConstantsBundle> constants;
        std::shared_ptr<platform::ml::MLModel> condModel;
        std::shared_ptr<platform::ml::MLModel> condPrefillModel;  // the block-prefill model, else condModel
        bool useCondPrefill = false;
        std::shared_ptr<platform::ml::MLModel> stepModel;
        std::shared_ptr<platform::ml::MLModel> flowModel;
        std::shared_ptr<platform::ml::MLModel> mimiModel;
        PocketTtsLayerKeys condLayerKeys;
        std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
        PocketTtsLayerKeys flowlmLayerKeys;
        PocketTtsMimiKeys mimiKeys;
        std::filesystem::path repoDir;
    };

    // Starts generating at once; frames arrive chunk by chunk. Set-up failures (initial Mimi state, BOS
    // embedding) are thrown here, generation failures end the stream. An absent seed draws a fresh one.
    static PocketTtsFrameStream synthesizeStreaming(const Pipeline& pipeline, const PocketTtsVoiceData& voiceData,
                                                    const std::string& text, float temperature,
                                                    std::optional<std::uint64_t> seed, std::int64_t maxTokensPerChunk,
                                                    PocketTtsLanguage language);
    // The whole utterance. A stop request ends it with platform::CancellationError, never partial audio.
    static SynthesisResult synthesize(const Pipeline& pipeline, const PocketTtsVoiceData& voiceData,
                                      const std::string& text, float temperature, std::optional<std::uint64_t> seed,
                                      bool deEss, std::int64_t maxTokensPerChunk, PocketTtsLanguage language,
                                      std::stop_token stop = {});
    // The store bound for the calls below while `operation` runs on this thread (bindings nest).
    template <class T>
    static T withModelStore(const std::shared_ptr<PocketTtsModelStore>& store, const std::function<T()>& operation) {
        const ContextBinding binding(store);
        return operation();
    }
    // The same operations over the bound store: the pipeline is read from it, a voice name is looked up in it.
    static SynthesisResult synthesize(const std::string& text, const std::string& voice, float temperature,
                                      std::optional<std::uint64_t> seed, bool deEss, std::int64_t maxTokensPerChunk,
                                      PocketTtsLanguage language, std::stop_token stop = {});
    static SynthesisResult synthesize(const std::string& text, const PocketTtsVoiceData& voiceData, float temperature,
                                      std::optional<std::uint64_t> seed, bool deEss, std::int64_t maxTokensPerChunk,
                                      PocketTtsLanguage language, std::stop_token stop = {});
    static PocketTtsFrameStream synthesizeStreaming(const std::string& text, const std::string& voice, float temperature,
                                                    std::optional<std::uint64_t> seed, std::int64_t maxTokensPerChunk,
                                                    PocketTtsLanguage language);
    static PocketTtsFrameStream synthesizeStreaming(const std::string& text, const PocketTtsVoiceData& voiceData,
                                                    float temperature, std::optional<std::uint64_t> seed,
                                                    std::int64_t maxTokensPerChunk, PocketTtsLanguage language);
    // The key/value-cache pipeline as the store holds it; the first piece missing throws its not-loaded error.
    static Pipeline pipelineFrom(const PocketTtsModelStore& store);

    // The frames of one chunk from a cache that holds the voice and the chunk's text: until the end of speech
    // and its tail, the frame budget of the chunk's text, a full cache or a stop request. The generator and
    // the Mimi state carry on to the next chunk.
    static void generateChunkFrames(const Pipeline& pipeline, KVCacheState& cache, const std::string& chunkText,
                                    std::int64_t framesAfterEos, const Array& bosEmb, float temperature, SeededRNG& rng,
                                    MimiState& mimiState, const std::string& label,
                                    const PocketTtsAudioFrame& frameTemplate,
                                    platform::Channel<PocketTtsAudioFrame>& frames, std::stop_token stop);

    // A session for one voice, its voice prefill done once here (named voices: the snapshot; cloned voices:
    // bos_before_voice and the prompt), over the bound store. An absent seed draws a fresh one.
    static std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                         std::optional<std::uint64_t> seed, PocketTtsLanguage language);

    // A session over the stateful model of the bound store: nothing runs until its first chunk, which makes the
    // state engine and the voice's snapshot.
    static std::shared_ptr<PocketTtsSession> makeStateSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                              std::optional<std::uint64_t> seed,
                                                              PocketTtsLanguage language, std::int64_t maxTokensPerChunk);

    // Reads a stream to its end and joins, de-esses and encodes its frames.
    static SynthesisResult collect(PocketTtsFrameStream& stream, bool deEss, std::stop_token stop = {});

private:
    // Binds a store for this thread while it lives, restoring the outer binding after.
    class ContextBinding {
    public:
        explicit ContextBinding(std::shared_ptr<PocketTtsModelStore> store);
        ~ContextBinding();
        ContextBinding(const ContextBinding&) = delete;
        ContextBinding& operator=(const ContextBinding&) = delete;

    private:
        std::shared_ptr<PocketTtsModelStore> outer_;
    };
    static std::shared_ptr<PocketTtsModelStore> boundStore();
};

}  // namespace dorive
