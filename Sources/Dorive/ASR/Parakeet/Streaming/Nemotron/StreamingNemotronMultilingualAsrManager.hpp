#pragma once

#include "Dorive/ASR/Shared/ASRResult.hpp"
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.hpp"
#include "Platform/Audio/PCMBuffer.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/AudioConverter.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLPredictionOptions.hpp"
#include "Platform/ML/MLState.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace dorive {

// The models, metadata and tokenizer of one variant folder, loaded once and shared by any number of engines.
struct SharedNemotronMultilingualModels {
    std::shared_ptr<platform::ml::MLModel> encoder;
    std::shared_ptr<platform::ml::MLModel> decoder;
    std::shared_ptr<platform::ml::MLModel> joint;
    std::shared_ptr<platform::ml::MLModel> decoderJoint;
    std::shared_ptr<platform::ml::MLModel> decoderJointArgmax;
    std::shared_ptr<platform::ml::MLModel> decoderJointNoEncProj;
    std::shared_ptr<platform::ml::MLModel> jointNoEncProjBatched;
    bool encoderIsStateful = false;
    NemotronMultilingualStreamingConfig config;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    platform::ml::MLModelConfiguration mlConfiguration;
};

// The multilingual Nemotron cache-aware streaming recogniser. Audio is buffered and cut into chunks of
// config().chunkSamples(); each chunk's mel frames follow the previous chunk's last frames into the encoder
// (explicit caches, or a per-stream model state), which is steered to a language by its prompt id, and the
// encoder frames are decoded greedily through whichever decoder arrangement the folder holds. While a chunk is
// decoded, the following one is already encoded on the shared pool. Language tags the model writes report the
// spoken language and stay out of the text.
//
// An actor: every operation holds one lock; the partial callback runs under it and must not call back.
class StreamingNemotronMultilingualAsrManager {
public:
    struct Finished {
        std::string text;
        std::vector<TokenTiming> timings;
    };
    struct DecodeStats {
        std::int64_t tokenCount = 0;
        std::optional<std::string> detectedLanguage;
        std::int64_t processedChunks = 0;
    };
    using PartialTranscriptCallback = std::function<void(const std::string& transcript)>;
    // Which arrangement decodes a frame.
    enum class DecodePath { noEncoderProjection, argmax, merged, bare, none };

    // Without a configuration: CPU and Neural Engine, low-precision accumulation on the GPU allowed.
    explicit StreamingNemotronMultilingualAsrManager(
        std::optional<platform::ml::MLModelConfiguration> configuration = std::nullopt);

    NemotronMultilingualStreamingConfig config() const;
    platform::ml::MLModelConfiguration mlConfiguration() const;
    bool appendTerminalPunctuation() const;
    void setAppendTerminalPunctuation(bool on);
    std::int64_t jointNoEncProjBatchedK() const;
    // The arrangement the next frame of a chunk with (or without) a projected encoder output would take.
    DecodePath decodePath(bool chunkHasProjection) const;
    bool encoderIsStateful() const;

    // Statistics over the engine's life (a reset keeps them).
    std::uint64_t prepNanos() const;
    std::uint64_t encNanos() const;
    std::uint64_t decNanos() const;
    std::int64_t chunkCount() const;
    std::int64_t vadSkipCount() const;
    std::int64_t processedChunks() const;
    std::int64_t absoluteFrameBase() const;
    std::int64_t specWindowsTotal() const;
    std::int64_t specWindowsAllBlank() const;
    std::int64_t specWindowsHitNonBlank() const;
    std::int64_t detectedBlankSpanCount() const;
    std::int64_t blankRescueCount() const;

    void setPartialCallback(PartialTranscriptCallback callback);

    // ---- loading ----
    // Loads a variant folder: metadata, the two mel front ends, the encoder and whichever decoder arrangements
    // are there (compiling packages once into the folder), the tokenizer, fresh state, options and step
    // buffers, then one warm-up prediction per model. Models of an earlier load are dropped first.
    void loadModels(const std::filesystem::path& folder);
    // Attaches the engine to preloaded models and makes its own per-stream state.
    void loadFromShared(const SharedNemotronMultilingualModels& shared);

    // "latin" for codes starting with en, es, fr, it, pt or de (any case), else "multilingual".
    static std::string languageDirectory(const std::string& languageCode);
    // <base>/nemotron-multilingual/<family>/<chunkMs>ms, downloaded (compiled bundles only) unless complete;
    // a cached tokenizer with a stray "<blank>" entry is fetched again. Base: the SDK's models folder.
    static std::filesystem::path downloadVariant(const std::string& languageCode, std::int64_t chunkMs,
                                                 const std::optional<std::filesystem::path>& to = std::nullopt,
                                                 const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    static SharedNemotronMultilingualModels preloadShared(
        const std::filesystem::path& folder,
        const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt);
    static SharedNemotronMultilingualModels downloadAndPreloadShared(
        const std::string& languageCode, std::int64_t chunkMs, const std::optional<std::filesystem::path>& to = std::nullopt,
        const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
        const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    // True when the vocabulary has "<blank>" under an integer id other than the metadata's blank; any read
    // or parse failure counts as healthy.
    static bool tokenizerHasCorruptBlankEntry(const std::filesystem::path& tokenizerPath,
                                              const std::filesystem::path& metadataPath);

    // The compiled bundle in the folder, else the package compiled once and kept beside it (the temporary
    // copy when the folder is not writable). Throws ASRError (processingFailed) when neither exists.
    std::filesystem::path locateModelBundle(const std::filesystem::path& directory, const std::string& compiled,
                                            const std::string& uncompiled);
    std::optional<std::filesystem::path> locateOptionalModelBundle(const std::filesystem::path& directory,
                                                                   const std::string& compiled,
                                                                   const std::string& uncompiled);
    // `base`, or a configuration with only the compute units of the environment variable `name` (CPU,
    // CPU_ONLY, CPU_AND_GPU, CPU_AND_NE, ALL, any case).
    static platform::ml::MLModelConfiguration computeUnitOverride(const std::string& name,
                                                                  const platform::ml::MLModelConfiguration& base,
                                                                  const AppLogger& logger);
    // Reused output arrays for every fixed-shape output except the ones fed back as inputs; none when no
    // output qualifies.
    static std::optional<platform::ml::MLPredictionOptions> makePredictionOptions(const platform::ml::MLModel* model);

    // ---- streaming ----
    void appendAudio(const platform::audio::PCMBuffer& buffer);
    std::string process(const platform::audio::PCMBuffer& audioBuffer);
    // Buffers the samples and decodes every complete chunk; the result is always empty.
    std::string process(std::span<const float> samples);
    // Every complete buffered chunk, then the zero-padded rest; the text of the utterance.
    std::string finish();
    Finished finishWithTokenTimings();
    std::string getPartialTranscript();
    std::vector<TokenTiming> getTokenTimings() const;
    DecodeStats lastDecodeStats() const;

    void reset();
    void resetStates();
    void cleanup();

    // ---- language ----
    void setLanguage(const std::optional<std::string>& language);
    void setForcedPrefix(bool on);
    bool forcedPrefixEnabled() const;
    void setPromptId(std::int32_t promptId);
    std::int32_t promptId() const;
    // The value the next chunk gives the encoder as its "prompt_id" input.
    std::int32_t currentPromptIdValues() const { return promptId(); }
    std::optional<std::string> detectedLanguage() const;
    void applyForcedPrefixIfNeeded();
    void recordDetectedLanguage(const std::string& piece);

    // ---- custom vocabulary ----
    // Biases every step that yields logits towards the terms (an empty list switches the bias off). When only
    // the fused arg-max decoder is loaded, decoder_joint is loaded from the model folder to get logits.
    void setCustomVocabulary(std::vector<CustomVocabularyTerm> terms);
    // True while a bias is set and decoder_joint or the bare pair can give it logits.
    bool vocabularyBiasPrefersLogits() const;
    // The token of one step's logits: the arg-max, or the candidate that beats it once boosted; -1 when no
    // score is a number. Writes a "bias-flip: " line to standard error when the bias changed the choice and
    // DORIVE_BIAS_LOG is on.
    std::int64_t selectToken(const platform::ml::MLMultiArray& logits);
    // DORIVE_BIAS_LOG, read once per process: on unless unset, empty, "0" or "false" in any case.
    static bool nemotronBiasLogEnabled();
    static bool parseBiasLogEnabled(const std::optional<std::string>& value);

    // Trimmed, first letter upper-case, closing "." (or "。" for zh and ja) unless it ends in punctuation.
    static std::string tidyTerminalPunctuation(const std::string& text, const std::optional<std::string>& language);

    // ---- feature moves ----
    std::shared_ptr<platform::ml::MLMultiArray> prependMelCache(const platform::ml::MLMultiArray& chunkMel) const;
    std::shared_ptr<platform::ml::MLMultiArray> extractMelCache(const platform::ml::MLMultiArray& chunkMel) const;
    static std::shared_ptr<platform::ml::MLMultiArray> prependMelCachePure(
        const platform::ml::MLMultiArray* melCache, const platform::ml::MLMultiArray& chunkMel,
        std::int64_t totalMelFrames, std::int64_t melFeatures, std::int64_t preEncodeCache);
    static std::shared_ptr<platform::ml::MLMultiArray> extractMelCachePure(const platform::ml::MLMultiArray& chunkMel,
                                                                           std::int64_t melFeatures,
                                                                           std::int64_t preEncodeCache);
    static std::shared_ptr<platform::ml::MLMultiArray> sliceDecoderOutput(const platform::ml::MLMultiArray& decoderOut);
    // Frame t of "encoded" [1, D, T] / of "encoder_proj" [1, T, P] into a dense destination of D / P floats.
    static void fillEncoderStep(platform::ml::MLMultiArray& destination, const platform::ml::MLMultiArray& encoded,
                                std::int64_t timeIndex);
    static void fillEncoderProjStep(platform::ml::MLMultiArray& destination,
                                    const platform::ml::MLMultiArray& encoderProj, std::int64_t timeIndex);

    // Loudness gate settings, read once per process: a level strictly between 0 and 1 (0: off), and a run
    // length of at least 1 (default 2). The parse forms take the raw environment value.
    static float vadRmsThreshold();
    static std::int64_t vadHangoverChunks();
    static float parseVadRmsThreshold(const std::optional<std::string>& value);
    static std::int64_t parseVadHangoverChunks(const std::optional<std::string>& value);
    // The second pass over loud stretches that came out blank: on unless switched off ("0", "false" or "no"
    // keep it on), at a window level of 0.0025 unless the environment gives another number.
    static bool blankRescueEnabled();
    static float rescueRmsThreshold();
    static bool parseBlankRescueEnabled(const std::optional<std::string>& value);
    static float parseRescueRmsThreshold(const std::optional<std::string>& value);
    // True when the text holds a letter, mark or digit of any script.
    static bool containsLexicalContent(const std::string& text);

private:
    struct PrefetchResult;
    struct ChunkSnapshot;
    using Array = std::shared_ptr<platform::ml::MLMultiArray>;

    // K of the batched joint: dimension 1 of its "encoder_proj" input, when declared.
    static std::optional<std::int64_t> batchedWindowWidth(const platform::ml::MLModel& jointBatched);
    void clearModels();
    void attachStepBuffersAndOptions();
    void loadModelsLocked(const std::filesystem::path& folder);
    void warmupModels();
    void resetLocked();
    void resetStatesLocked();
    void resetStreamLocked();
    void resetRescueState();
    // Decodes one chunk and, when the rescue is on, tracks its loudness windows afterwards; the read position
    // moves past the chunk before the tracking, so a failed second pass never decodes the chunk twice.
    void processTrackedChunk(std::span<const float> samples, std::optional<std::vector<float>> nextChunkSamples,
                             const std::function<void()>& consumed);
    bool rescueTracking() const;
    void updateRescueSpans(std::span<const float> chunk, std::int64_t chunkStartFrame);
    void closeSpanAndMaybeRescue();
    void rescueDecode(std::vector<float> span, std::int64_t spanStartFrame, std::int64_t spanEndFrame);
    void applyForcedPrefixLocked();
    void recordDetectedLanguageLocked(const std::string& piece);
    void requireModels(bool needTokenizer) const;
    bool hasDecodePath() const;
    DecodePath decodePathLocked(bool frameHasProjection) const;
    void decodeBufferedChunks();
    void processChunk(std::span<const float> samples, std::optional<std::vector<float>> nextChunkSamples);
    void processChunkUnguarded(std::span<const float> samples, std::optional<std::vector<float>> nextChunkSamples);
    void greedyDecode(const Array& encoded, const Array& encoderProj, Array& h, Array& c, std::int32_t& token,
                      std::vector<std::int64_t>& newTokens);
    void runSpeculativeBlankDecode(const Array& encoded, const Array& encoderProj, Array& h, Array& c,
                                   std::int32_t& token, std::vector<std::int64_t>& newTokens);
    // One symbol of one frame through the first usable arrangement: the chosen token and the state after it.
    // `drain`: a frame the speculative windows found, with that path's messages and fresh bare-path options.
    struct SymbolResult {
        std::int64_t token = -1;
        Array h, c;
    };
    SymbolResult symbolStep(const Array& step, const Array& projected, const Array& h, const Array& c,
                            std::int32_t token, bool drain);
    // The frame's encoder step (and projected step when the no-projection arrangement is loaded).
    std::pair<Array, Array> frameInputs(const Array& encoded, const Array& encoderProj, std::int64_t frame);
    void emit(std::int64_t tokenId, std::int64_t frame, Array h, Array c, Array& currentH, Array& currentC,
              std::int32_t& currentToken, std::vector<std::int64_t>& newTokens);
    void appendTokenTiming(std::int64_t tokenId, std::int64_t frameInChunk);
    std::optional<std::string> tokenizerPiece(std::int64_t tokenId) const;

    // One row of scores: element origin + id * stride, Float16 or Float32; `linear`: the array's own
    // row-major order instead.
    struct ScoreRow {
        const platform::ml::MLMultiArray* array = nullptr;
        std::int64_t origin = 0;
        std::int64_t stride = 1;
        std::int64_t width = 0;
        bool linear = false;
        float value(std::int64_t id) const;
    };
    void rebuildVocabularyBiasLocked();
    void loadLogitsStepDecoderForVocabulary();
    bool vocabularyBiasPrefersLogitsLocked() const;
    std::int64_t selectTokenLocked(const platform::ml::MLMultiArray& logits);
    // `best` or the first candidate whose boosted score beats it.
    std::int64_t applyVocabularyBias(std::int64_t best, const ScoreRow& row);
    Finished finishLocked();

    mutable std::mutex mutex_;
    AppLogger logger_{"NemotronMultilingualStreaming"};
    std::optional<NemotronMelExtractor> melExtractor_;
    std::optional<NemotronMelExtractor> prefetchMelExtractor_;
    std::shared_ptr<platform::ml::MLModel> encoder_;
    std::shared_ptr<platform::ml::MLModel> decoder_;
    std::shared_ptr<platform::ml::MLModel> joint_;
    std::shared_ptr<platform::ml::MLModel> decoderJoint_;
    std::shared_ptr<platform::ml::MLModel> decoderJointArgmax_;
    std::shared_ptr<platform::ml::MLModel> decoderJointNoEncProj_;
    std::shared_ptr<platform::ml::MLModel> jointNoEncProjBatched_;
    std::int64_t jointNoEncProjBatchedK_ = 8;
    AudioConverter audioConverter_;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer_;
    NemotronMultilingualStreamingConfig config_;
    bool appendTerminalPunctuation_ = false;
    std::vector<float> audioBuffer_;
    std::size_t audioBufferOffset_ = 0;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::optional<std::filesystem::path> modelDirectory_;
    std::vector<TokenTiming> accumulatedTokenTimings_;
    std::int64_t absoluteFrameBase_ = 0;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    std::optional<std::string> firstDetectedLanguage_;
    Array cacheChannel_;
    Array cacheTime_;
    Array cacheLen_;
    std::shared_ptr<platform::ml::MLState> encoderState_;
    Array melCache_;
    std::optional<platform::ml::MLPredictionOptions> encoderPredictionOptions_;
    std::optional<platform::ml::MLPredictionOptions> decoderPredictionOptions_;
    std::optional<platform::ml::MLPredictionOptions> jointPredictionOptions_;
    std::optional<platform::ml::MLPredictionOptions> decoderJointPredictionOptions_;
    std::optional<platform::ml::MLPredictionOptions> decoderJointArgmaxPredictionOptions_;
    std::optional<platform::ml::MLPredictionOptions> decoderJointNoEncProjPredictionOptions_;
    std::optional<platform::ml::MLPredictionOptions> jointNoEncProjBatchedPredictionOptions_;
    Array encoderStepBuf_;
    Array encoderProjStepBuf_;
    Array tokenInputBuf_;
    Array tokenLenBuf_;
    Array prefetchedEncoded_;
    Array prefetchedEncoderProj_;
    std::uint64_t prepNanos_ = 0;
    std::uint64_t encNanos_ = 0;
    std::uint64_t decNanos_ = 0;
    std::int64_t chunkCount_ = 0;
    std::int64_t vadSkipCount_ = 0;
    std::int64_t vadConsecutiveLowChunks_ = 0;
    std::int64_t specWindowsTotal_ = 0;
    std::int64_t specWindowsAllBlank_ = 0;
    std::int64_t specWindowsHitNonBlank_ = 0;
    Array encProjBatchReusable_;
    std::int64_t rescueFrameCursor_ = 0;
    bool rescueSpanOpen_ = false;
    std::int64_t rescueSpanStartFrame_ = 0;
    std::int64_t rescueSpanLastSpeechFrame_ = 0;
    std::int64_t rescueSpanSpeechWindows_ = 0;
    std::int64_t rescueSpanPreRollFrames_ = 0;
    std::int64_t rescueSilentWindowRun_ = 0;
    std::vector<float> rescueSpanAudio_;
    bool rescueSpanOverflowed_ = false;
    std::vector<float> rescuePreRollTail_;
    bool inBlankRescue_ = false;
    std::int64_t detectedBlankSpanCount_ = 0;
    std::int64_t blankRescueCount_ = 0;
    Array hState_;
    Array cState_;
    std::int32_t lastToken_ = 13087;
    std::int32_t currentPromptId_ = 101;
    std::optional<std::string> currentLanguageCode_;
    bool useForcedPrefix_ = false;
    PartialTranscriptCallback partialCallback_;
    std::int64_t processedChunks_ = 0;
    std::int64_t lastFinishTokenCount_ = 0;
    std::optional<std::string> lastFinishDetectedLanguage_;
    std::int64_t lastFinishProcessedChunks_ = 0;
    platform::ml::MLModelConfiguration mlConfiguration_;
    std::vector<CustomVocabularyTerm> vocabularyTerms_;
    std::unique_ptr<NemotronVocabularyBias> vocabularyBias_;
    // A stateful encoder advanced by a chunk that then failed cannot be put back: streaming waits for reset().
    bool needsReset_ = false;
};

}  // namespace dorive
