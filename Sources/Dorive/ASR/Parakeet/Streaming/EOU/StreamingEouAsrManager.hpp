#pragma once

#include "Dorive/ASR/Parakeet/Streaming/RnntDecoder.hpp"
#include "Dorive/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "Dorive/ASR/Parakeet/Streaming/StreamingChunkSize.hpp"
#include "Dorive/ASR/Shared/Tokenizer.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/AudioConverter.hpp"
#include "Dorive/Shared/AudioLogMel.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Platform/ML/MLModel.hpp"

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

// The engine of the Parakeet end-of-utterance model, a cache-aware streaming RNN-T model whose vocabulary has
// an end-of-utterance token. Audio is converted to 16 kHz mono and cut into fixed windows that advance by the
// chunk size's stride; each window goes through mel features, the cached encoder and the greedy search, and
// an end of utterance is confirmed once it has lasted the debounce time. An actor: every operation holds one
// lock, and the callbacks run under it.
class StreamingEouAsrManager final : public StreamingAsrManager,
                                     public StreamingAsrTokenTimestampProvider,
                                     public StreamingAsrRawTokenProvider,
                                     public StreamingAsrEouProvider {
public:
    using TextCallback = std::function<void(const std::string& transcript)>;

    // What a finish hands back: the text and the tokens it was made from.
    struct FinishedStream {
        std::string text;
        std::vector<std::int64_t> tokenTimestampsMs;
        std::vector<std::string> rawTokenStrings;
    };

    StreamingEouAsrManager(platform::ml::MLModelConfiguration configuration, StreamingChunkSize chunkSize,
                           std::int64_t eouDebounceMs = 1280, bool debugFeatures = false);

    bool eouDetected() const;
    std::int64_t eouDebounceMs() const;
    void setEouDebounceMs(std::int64_t milliseconds);
    platform::ml::MLModelConfiguration configuration() const;
    StreamingChunkSize chunkSize() const { return chunkSize_; }
    bool debugFeatures() const { return debugFeatures_; }
    // The fused decoder-and-joint model is in use (DORIVE_EOU_FUSED=1 and the bundle present).
    bool usesFusedDecoder() const;

    // Called once per confirmed end of utterance with the whole transcript; replaces an earlier one.
    void setEouCallback(TextCallback callback);
    // Called after every chunk that produced tokens with the whole transcript; replaces an earlier one.
    void setPartialCallback(TextCallback callback);

    std::vector<std::int64_t> getTokenTimestampsMs() override;
    std::vector<std::string> getRawTokenStrings() override;
    std::vector<std::int64_t> getEouTimestampsMs() override;

    // Loads the repository's files from the folder. A failure is thrown; models loaded before it stay.
    void loadModelsFrom(const std::filesystem::path& folder);
    // Base folder (default: the models folder + "parakeet-eou-streaming"), then the repository's own folder in
    // it: downloads what is missing, loads, and on a failed load purges, downloads again and loads once more.
    void loadModels(std::optional<std::filesystem::path> to, std::optional<platform::ml::MLModelConfiguration> configuration,
                    ProgressHandler progressHandler, std::stop_token stop = {});

    // Appends the converted buffer and decodes every complete window; the returned text is always empty.
    std::string process(const platform::audio::PCMBuffer& audioBuffer);
    // Decodes every buffered sample: the complete windows, then the rest padded with zeros. Returns the text
    // and clears the accumulated tokens and times (the stream's time base and state carry on).
    FinishedStream finishWithTokenTimestamps();
    // Appends that much silence (seconds x 16,000 samples, truncated). Throws ASRError (processingFailed) for
    // a negative, infinite or not-a-number duration.
    void injectSilence(double seconds);
    // Writes the kept mel features as {"mel_features": [...], "count": n}.
    void saveDebugFeatures(const std::filesystem::path& to);

    // ---- the streaming interface ----
    std::string displayName() const override;
    void loadModels() override;
    void appendAudio(const platform::audio::PCMBuffer& buffer) override;
    void processBufferedAudio() override;
    std::string finish() override;
    void reset() override;
    void cleanup() override;
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
    std::string getPartialTranscript() override;

private:
    struct EncoderCaches {
        std::shared_ptr<platform::ml::MLMultiArray> preCache;
        std::shared_ptr<platform::ml::MLMultiArray> channel;
        std::shared_ptr<platform::ml::MLMultiArray> time;
        std::shared_ptr<platform::ml::MLMultiArray> channelLen;
    };

    void loadModelsFromLocked(const std::filesystem::path& folder);
    void resetLocked();
    void resetStates();
    void runChunkLoop();
    // The chunk pipeline: features, cached encoder, greedy search, accumulation, debounce. A failure leaves
    // the stream as it was before the chunk (caches and decoder state included), so a retry decodes it once.
    void processChunk(std::span<const float> chunk);
    void debounceEndOfUtterance(bool chunkHadTokens, bool chunkReportedEou);
    std::string transcriptLocked() const;

    mutable std::mutex mutex_;
    AppLogger logger_{"StreamingEOU"};
    std::int64_t processedChunks_ = 0;
    std::shared_ptr<platform::ml::MLModel> streamingEncoder_;
    std::shared_ptr<platform::ml::MLModel> decoder_;
    std::shared_ptr<platform::ml::MLModel> joint_;
    std::unique_ptr<RnntDecoder> rnntDecoder_;
    AudioConverter audioConverter_;
    std::unique_ptr<Tokenizer> tokenizer_;
    std::unique_ptr<AudioMelSpectrogram> melProcessor_;
    const StreamingChunkSize chunkSize_;
    std::vector<float> audioBuffer_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<std::int64_t> accumulatedTokenTimestampsMs_;
    std::vector<std::string> accumulatedRawTokenStrings_;
    std::vector<std::int64_t> accumulatedEouTimestampsMs_;
    bool eouDetected_ = false;
    TextCallback eouCallback_;
    TextCallback partialCallback_;
    std::int64_t eouDebounceMs_;
    std::optional<std::int64_t> eouFirstDetectedAt_;
    std::int64_t totalSamplesProcessed_ = 0;
    platform::ml::MLModelConfiguration configuration_;
    const bool debugFeatures_;
    std::vector<float> debugFeatureBuffer_;
    EncoderCaches caches_;
};

}  // namespace dorive
