#pragma once

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/Decoder/ASRConfig.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtHypothesis.hpp"
#include "Dorive/ASR/Shared/ASRResult.hpp"
#include "Dorive/ASR/Shared/Vocabulary.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/AudioConverter.hpp"
#include "Dorive/Shared/ProgressEmitter.hpp"
#include "Dorive/Shared/TokenLanguageFilter.hpp"
#include "Platform/Audio/PCMBuffer.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/ML/MLModel.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace dorive {

// The Parakeet TDT recognition engine: one loaded model set (preprocessor, encoder, decoder, joint, vocabulary)
// turning 16 kHz mono audio into an ASRResult. Up to one model window (240,000 samples) is recognised in one
// pass; longer audio goes to the chunk processor, which decodes it in overlapping chunks on worker clones of
// this engine. Hold it by std::shared_ptr (the progress handler of long runs holds the engine weakly).
//
// Any thread may call it. The model fields are guarded by a lock taken only to read or replace them, so two
// transcriptions on one engine may overlap; each works on its own samples and decoder state. Cancellation
// comes through the stop token (platform::CancellationError).
class AsrManager : public std::enable_shared_from_this<AsrManager> {
public:
    // Fraction of a long transcription, 0 to 1.
    using ProgressHandler = std::function<void(double)>;

    // What one window's inference gives back.
    struct InferenceResult {
        TdtHypothesis hypothesis;
        int encoderSequenceLength = 0;
    };

    explicit AsrManager(ASRConfig config = ASRConfig::defaultConfig(), std::optional<AsrModels> models = std::nullopt,
                        std::shared_ptr<platform::Clock> clock = platform::Clock::system());
    virtual ~AsrManager() = default;

    // ---- state ----
    const ASRConfig& config() const { return config_; }
    std::shared_ptr<platform::ml::MLModel> preprocessorModel() const;
    std::shared_ptr<platform::ml::MLModel> encoderModel() const;
    std::shared_ptr<platform::ml::MLModel> decoderModel() const;
    std::shared_ptr<platform::ml::MLModel> jointModel() const;
    std::optional<AsrModels> asrModels() const;
    // 1 for tdtCtc110m, otherwise 2 (also without models).
    int decoderLayerCount() const;
    std::optional<AsrModelVersion> modelVersion() const;
    int parallelChunkConcurrency() const;
    // The override when configured, otherwise true unless the held set is v3.
    bool melChunkContext() const;
    bool dualDecodeArbitration() const { return config_.dualDecodeArbitration; }
    bool seamGapRepair() const { return config_.seamGapRepair; }
    double seamGapRepairMinGapSeconds() const { return config_.seamGapRepairMinGapSeconds; }
    std::shared_ptr<const Vocabulary> vocabulary() const;
    const platform::ml::MLPredictionOptions& predictionOptions() const { return predictionOptions_; }
    // Decoder, joint and preprocessor present, and the encoder too when the held set has a separate one.
    bool isAvailable() const;
    const std::shared_ptr<platform::Clock>& clock() const { return clock_; }

    // ---- lifecycle ----
    // Installs (or replaces) the model set.
    void loadModels(const AsrModels& models);
    // A new engine with the same configuration sharing this one's models and vocabulary; none without models.
    virtual std::shared_ptr<AsrManager> makeWorkerClone() const;
    // Empties the shared array pool; decoder states belong to the callers.
    void reset();
    // Drops the models (vocabulary, configuration and options stay) and empties the shared array pool.
    void cleanup();
    // The progress of long transcriptions; opens a session when none is open.
    ProgressEmitter::Stream transcriptionProgressStream();

    // ---- transcription ----
    // Samples at config().sampleRate. Up to 240,000 samples: one pass that reads and updates the caller's decoder
    // state; more: the chunk processor, which leaves it untouched. Errors: ASRError (notInitialized,
    // invalidAudioData, processingFailed), the runtime's, platform::CancellationError.
    ASRResult transcribe(std::vector<float> samples, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt, std::stop_token stop = {});
    // An audio file: converted whole, or, when streaming is on and it is longer than the streaming threshold,
    // through a disk-backed sample source.
    ASRResult transcribe(const std::filesystem::path& url, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt, std::stop_token stop = {});
    ASRResult transcribe(const platform::audio::PCMBuffer& buffer, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt, std::stop_token stop = {});
    // The file through a disk-backed sample source and the chunk processor, whatever its length; the temporary
    // file is removed at the end. The decoder state is not used.
    ASRResult transcribeDiskBacked(const std::filesystem::path& url, TdtDecoderState& decoderState,
                                   std::optional<Language> language = std::nullopt, std::stop_token stop = {});

    // ---- one window (the single pass, chunks, seam repair) ----
    // Preprocessor, encoder, then greedy TDT decoding from and into the given state. The samples are already
    // padded; originalLength is the real count, actualAudioFrames the frames of real audio (derived from the
    // length when absent). Virtual, so the chunk processor's scheduling can be watched on its own.
    virtual InferenceResult executeMLInferenceWithTimings(const std::vector<float>& samples, std::optional<int> originalLength,
                                                  std::optional<int> actualAudioFrames, TdtDecoderState& decoderState,
                                                  int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset,
                                                  std::optional<Language> language,
                                                  std::optional<int> emitTokensAfterGlobalFrame,
                                                  std::optional<int> initialTimeIndexOverride, std::stop_token stop = {});
    // The preprocessor's input: "audio_signal" [1, n] from the shared array pool and "audio_length" [1].
    std::shared_ptr<platform::ml::MLFeatureProvider> preparePreprocessorInput(const std::vector<float>& samples,
                                                                              std::optional<int> actualLength) const;
    // The preprocessor output itself when it holds every encoder input, else a provider that takes the missing
    // ones from the preprocessor's input.
    static std::shared_ptr<platform::ml::MLFeatureProvider> prepareEncoderInput(
        const platform::ml::MLModel& encoder, const std::shared_ptr<platform::ml::MLFeatureProvider>& preprocessorOutput,
        const std::shared_ptr<platform::ml::MLFeatureProvider>& originalInput);
    // Zeros up to the next whole encoder frame when allowed and when that stays below 188 frames; returns the
    // samples and the length to report.
    static std::pair<std::vector<float>, int> frameAlignedAudio(std::vector<float> samples, bool allowAlignment);
    static std::shared_ptr<platform::ml::MLMultiArray> extractFeatureValue(const platform::ml::MLFeatureProvider& from,
                                                                           const std::string& key,
                                                                           const std::string& errorMessage);

    // ---- tokens ----
    // Pieces joined, "▁" as a space, blanks trimmed at both ends; unknown ids and empty pieces skipped.
    std::string convertTokensToText(const std::vector<int>& tokenIds) const;
    // 0.1 for an empty text; 0.5 (with a warning) without one confidence per token; else the mean within [0.1, 1].
    float calculateConfidence(int tokenCount, bool isEmpty, const std::vector<float>& tokenConfidences) const;
    // One timing per token in frame order, starts moved back by TDT_EMISSION_DELAY_FRAMES (default 1); empty when
    // the ids, timestamps and confidences differ in length.
    std::vector<TokenTiming> createTokenTimings(const std::vector<int>& tokenIds, const std::vector<int>& timestamps,
                                                const std::vector<float>& confidences,
                                                const std::vector<int>& tokenDurations) const;
    static std::string normalizedTimingToken(const std::string& token);
    // The current ids without the tokens that repeat the end of the previous window, and how many were dropped.
    std::pair<std::vector<int>, int> removeDuplicateTokenSequence(const std::vector<int>& previous,
                                                                  const std::vector<int>& current, int maxOverlap,
                                                                  const std::optional<std::vector<int>>& previousTimestamps,
                                                                  const std::optional<std::vector<int>>& currentTimestamps,
                                                                  int frameTolerance) const;
    // Text, timings and confidence of a token run, as every route builds its result.
    ASRResult assembleResult(const std::vector<int>& tokenIds, const std::vector<int>& timestamps,
                             const std::vector<float>& confidences, const std::vector<int>& durations, double duration,
                             double processingTime) const;

private:
    struct Models {
        std::shared_ptr<platform::ml::MLModel> preprocessor;
        std::shared_ptr<platform::ml::MLModel> encoder;
        std::shared_ptr<platform::ml::MLModel> decoder;
        std::shared_ptr<platform::ml::MLModel> joint;
        std::optional<AsrModels> asrModels;
        std::shared_ptr<const Vocabulary> vocabulary = std::make_shared<Vocabulary>();
    };
    Models snapshot() const;
    void loadModelsQuietly(const AsrModels& models);
    ASRResult transcribeWithState(std::vector<float> samples, TdtDecoderState& decoderState,
                                  std::optional<Language> language, std::stop_token stop);
    ProgressHandler progressHandler();
    double secondsSince(platform::Clock::Instant start) const;

    AppLogger logger_{"ASR"};
    const ASRConfig config_;
    AudioConverter audioConverter_;
    std::shared_ptr<platform::Clock> clock_;
    ProgressEmitter progressEmitter_;
    platform::ml::MLPredictionOptions predictionOptions_;
    mutable std::mutex mutex_;
    Models models_;
};

}  // namespace dorive
