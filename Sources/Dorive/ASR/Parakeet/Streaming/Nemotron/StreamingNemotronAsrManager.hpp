#pragma once

#include "Dorive/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"
#include "Dorive/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "Dorive/ASR/Shared/ASRResult.hpp"
#include "Dorive/ASR/Shared/Tokenizer.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/AudioConverter.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Platform/ML/MLModel.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace dorive {

// The streaming recogniser of the English Nemotron 0.6B cache-aware RNN-T model. Audio is converted to 16 kHz
// mono and cut into chunks of config().chunkSamples(); each chunk's mel frames follow the last mel frames of
// the previous chunk into the encoder, whose caches carry from chunk to chunk, and the encoder frames are
// decoded greedily (prediction and joint networks, or one fused model when the folder has it). An actor: every
// operation holds one lock, and the partial callback runs under it.
class StreamingNemotronAsrManager final : public StreamingAsrManager {
public:
    struct Finished {
        std::string text;
        std::vector<TokenTiming> timings;
    };

    // Without a configuration: CPU and Neural Engine, low-precision accumulation on the GPU allowed. Without a
    // requested chunk size the 2240 ms variant is fetched.
    explicit StreamingNemotronAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration = std::nullopt,
                                         std::optional<NemotronChunkSize> requestedChunkSize = std::nullopt);

    NemotronStreamingConfig config() const;
    platform::ml::MLModelConfiguration mlConfiguration() const;
    std::optional<NemotronChunkSize> requestedChunkSize() const { return requestedChunkSize_; }
    std::int64_t processedChunks() const;
    bool usesFusedDecoderJoint() const;

    void setPartialCallback(PartialTranscriptCallback callback);

    // Loads a variant folder: its "metadata.json" when present (else the requested size's geometry), the mel
    // front end, encoder, decoder and joint, the fused model when present (a fused model of an earlier folder
    // is dropped otherwise), the tokenizer, fresh state, and the all-zero probe of the encoder. Fails when the
    // encoder's inputs disagree with the geometry, or the probe finds only zeros (ASRError,
    // encoderInstantiationFailed).
    void loadModelsFrom(const std::filesystem::path& folder);
    // Base folder (default: the models folder) plus the repository's folder: downloads what is missing, loads,
    // and on a failed load purges, downloads again and loads once more.
    void loadModels(std::optional<std::filesystem::path> to, std::optional<platform::ml::MLModelConfiguration> configuration,
                    ProgressHandler progressHandler, std::stop_token stop = {});

    // Appends the converted buffer and processes every full chunk; the returned text is empty.
    std::string process(const platform::audio::PCMBuffer& audioBuffer);
    // Every full chunk, then the rest padded with zeros; returns the text and the timings of its tokens and
    // clears both (the model state and time base carry on).
    Finished finishWithTokenTimings();
    std::vector<TokenTiming> getTokenTimings();

    // ---- one chunk ----
    // Processes exactly one chunk of samples. A failure leaves the stream as it was before the chunk (caches,
    // mel cache, tokens and timings), so a retry decodes it once.
    void processChunk(std::span<const float> samples);
    // The encoder input [1, F, totalMelFrames]: the kept mel frames, then the chunk's from frame preEncodeCache.
    std::shared_ptr<platform::ml::MLMultiArray> prependMelCache(const platform::ml::MLMultiArray& mel);
    // The chunk mel's last min(S, preEncodeCache) frames.
    std::shared_ptr<platform::ml::MLMultiArray> extractMelCache(const platform::ml::MLMultiArray& mel);
    // Element [0, i, t] of "encoded" as [1, D, 1].
    static std::shared_ptr<platform::ml::MLMultiArray> extractEncoderStep(const platform::ml::MLMultiArray& encoded,
                                                                          std::int64_t timeIndex);
    // Step 0 of "decoder_out" as [1, H, 1].
    static std::shared_ptr<platform::ml::MLMultiArray> sliceDecoderOutput(const platform::ml::MLMultiArray& decoderOut);
    // Runs the encoder once on a fixed ramp with the current caches; false when "encoded" is all zeros.
    bool encoderProducesNonZeroOutput();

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
    void loadModelsFromLocked(const std::filesystem::path& folder);
    void checkGeometry() const;
    void resetLocked();
    void resetStates();
    void requireModels() const;
    void runChunkLoop();
    void processChunkLocked(std::span<const float> samples);
    std::shared_ptr<platform::ml::MLMultiArray> prependMelCacheLocked(const platform::ml::MLMultiArray& mel) const;
    std::shared_ptr<platform::ml::MLMultiArray> extractMelCacheLocked(const platform::ml::MLMultiArray& mel) const;
    bool probeLocked();

    mutable std::mutex mutex_;
    AppLogger logger_{"NemotronStreaming"};
    std::optional<NemotronMelExtractor> melExtractor_;
    std::shared_ptr<platform::ml::MLModel> encoder_;
    std::shared_ptr<platform::ml::MLModel> decoder_;
    std::shared_ptr<platform::ml::MLModel> joint_;
    std::shared_ptr<platform::ml::MLModel> decoderJoint_;
    AudioConverter audioConverter_;
    std::unique_ptr<Tokenizer> tokenizer_;
    NemotronStreamingConfig config_;
    std::vector<float> audioBuffer_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<TokenTiming> accumulatedTokenTimings_;
    std::int64_t absoluteFrameBase_ = 0;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    std::shared_ptr<platform::ml::MLMultiArray> cacheChannel_;
    std::shared_ptr<platform::ml::MLMultiArray> cacheTime_;
    std::shared_ptr<platform::ml::MLMultiArray> cacheLen_;
    std::shared_ptr<platform::ml::MLMultiArray> melCache_;
    std::shared_ptr<platform::ml::MLMultiArray> hState_;
    std::shared_ptr<platform::ml::MLMultiArray> cState_;
    std::int32_t lastToken_ = 1024;
    PartialTranscriptCallback partialCallback_;
    const std::optional<NemotronChunkSize> requestedChunkSize_;
    std::int64_t processedChunks_ = 0;
    platform::ml::MLModelConfiguration mlConfiguration_;
};

}  // namespace dorive
