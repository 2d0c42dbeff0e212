#pragma once

#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Dorive/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "Dorive/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "Dorive/ASR/Parakeet/Unified/UnifiedModels.hpp"
#include "Dorive/ASR/Shared/ASRResult.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/AudioConverter.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Dorive/Shared/UnifiedEncoderPrecision.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace dorive {

// The offline windows of the unified engine, from the sample rate and frame length alone: just under 15 s
// (239,360 samples at 16 kHz) overlapping by 2 s (32,000 samples), on the encoder-frame grid.
struct UnifiedBatchLayout {
    UnifiedConfig config;

    std::int64_t windowSamples() const;
    std::int64_t overlapSamples() const;
    std::int64_t strideSamples() const { return windowSamples() - overlapSamples(); }
    // The start of every window: 0, then each stride while the window still reaches audio the previous one did
    // not; the last window always reaches the end. None for no samples.
    std::vector<std::int64_t> chunkStarts(std::int64_t totalSamples) const;
};

// The engine that transcribes whole recordings with the Parakeet Unified offline encoder: windows of just
// under 15 s overlapping by 2 s, each encoded and greedily decoded from a fresh decoder state, their timed
// tokens merged at the seams, then text and per-token timings. Through the streaming interface it buffers the
// appended audio and transcribes it all at finish(). An actor: every operation holds one lock.
class UnifiedAsrManager final : public StreamingAsrManager {
public:
    struct TranscriptionWithTimings {
        std::string text;
        std::vector<TokenTiming> tokenTimings;
    };

    // Without a configuration: CPU and Neural Engine, low-precision accumulation on the GPU allowed.
    UnifiedAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration, UnifiedConfig config,
                      UnifiedEncoderPrecision encoderPrecision);

    platform::ml::MLModelConfiguration mlConfiguration() const;
    const UnifiedConfig& config() const { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
    const UnifiedBatchLayout& layout() const { return layout_; }
    // The loaded set (empty fields before a load).
    UnifiedModels models() const;

    void loadModelsFrom(const std::filesystem::path& folder);
    // Models root (default: the SDK's models folder) plus "parakeet-unified-en-0.6b": downloads what is
    // missing of the offline set, loads, and on a failed load purges, downloads again and loads once more.
    void loadModels(std::optional<std::filesystem::path> to, std::optional<platform::ml::MLModelConfiguration> configuration,
                    ProgressHandler progressHandler, std::stop_token stop = {});

    // From now on every transcript is passed through a session for this vocabulary with the whole recording;
    // only its text may change, the token timings stay those decoded. No config means the unified preset
    // (VocabularyBoostingSession::itnDefaultConfig()). A session that cannot be made keeps the previous one.
    void configureVocabularyBoosting(CustomVocabularyContext vocabulary, const CtcModels& ctcModels,
                                     std::optional<VocabularyRescorer::Config> config = std::nullopt);
    bool hasVocabularyBoosting() const;

    // 16 kHz mono samples. Errors: ASRError (notInitialized before a load, processingFailed for missing
    // encoder outputs), the decoder's and the runtime's.
    std::string transcribe(std::span<const float> samples);
    TranscriptionWithTimings transcribeWithTimings(std::span<const float> samples);
    std::string transcribe(const platform::audio::PCMBuffer& buffer);

    // One timing per token whose id the table holds: start = frame x secondsPerFrame, end = start +
    // secondsPerFrame, an earlier timing's end cut back to a later start (never before its own start), and the
    // last end cut to the clip's duration when given (never before its own start).
    static std::vector<TokenTiming> tokenTimings(const TokenRun& tokens, double secondsPerFrame,
                                                 const std::map<std::int64_t, std::string>& vocabulary,
                                                 std::optional<double> clipDuration);

    // ---- the streaming interface ----
    std::string displayName() const override { return "Parakeet Unified 0.6B (offline 15s batch)"; }
    void loadModels() override;
    void appendAudio(const platform::audio::PCMBuffer& buffer) override;
    void processBufferedAudio() override {}
    std::string finish() override;
    void reset() override;
    void cleanup() override;
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
    std::string getPartialTranscript() override;

private:
    UnifiedModels::Flavour flavour() const;
    void loadModelsFromLocked(const std::filesystem::path& folder);
    TranscriptionWithTimings transcribeLocked(std::span<const float> samples);
    TokenRun decodedTokens(std::span<const float> samples, const Tokenizer& tokenizer);
    TokenRun transcribeWindow(std::span<const float> samples, std::int64_t chunkStart, std::int64_t chunkEnd);
    std::string rescoreIfConfigured(std::string text, const std::vector<TokenTiming>& timings,
                                    std::span<const float> samples) const;

    mutable std::mutex mutex_;
    AppLogger logger_{"UnifiedOffline"};
    UnifiedModels models_;
    AudioConverter audioConverter_;
    const UnifiedConfig config_;
    const UnifiedEncoderPrecision encoderPrecision_;
    const UnifiedBatchLayout layout_;
    std::vector<float> bufferedSamples_;
    std::string lastTranscript_;
    PartialTranscriptCallback partialCallback_;
    std::optional<VocabularyBoostingSession> vocabularyBoosting_;
    platform::ml::MLModelConfiguration mlConfiguration_;
};

// The text of timed tokens: pieces of the ids the table holds joined, "▁" as a space, trimmed at both ends.
std::string unifiedTranscriptText(const TokenRun& tokens, const std::map<std::int64_t, std::string>& vocabulary);

}  // namespace dorive
