#pragma once

#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Dorive/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "Dorive/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "Dorive/ASR/Parakeet/Unified/UnifiedModels.hpp"
#include "Dorive/ASR/Parakeet/Unified/UnifiedStreamingWindower.hpp"
#include "Dorive/ASR/Shared/ASRResult.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/AudioConverter.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Dorive/Shared/UnifiedEncoderPrecision.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace dorive {

// The live-audio engine of the Parakeet Unified model: windows of left context, a new chunk and look-ahead,
// planned by the windower and encoded by the streaming encoder of the configuration's context; only frames
// whose look-ahead is complete are decoded, by one decoder whose state carries from window to window. An
// actor: every operation holds one lock, and the partial callback runs under it.
class StreamingUnifiedAsrManager final : public StreamingAsrManager {
public:
    // Without a configuration: CPU and Neural Engine, low-precision accumulation on the GPU allowed.
    StreamingUnifiedAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration, UnifiedConfig config,
                               UnifiedEncoderPrecision encoderPrecision);

    platform::ml::MLModelConfiguration mlConfiguration() const;
    const UnifiedConfig& config() const { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
    UnifiedModels models() const;
    // The windower as it stands (for diagnostics).
    UnifiedStreamingWindower windower() const;

    void loadModelsFrom(const std::filesystem::path& folder);
    // Models root (default: the SDK's models folder) plus "parakeet-unified-en-0.6b": downloads what is
    // missing (with the streaming encoder of this context), loads, and on a failed load purges, downloads
    // again and loads once more.
    void loadModels(std::optional<std::filesystem::path> to, std::optional<platform::ml::MLModelConfiguration> configuration,
                    ProgressHandler progressHandler, std::stop_token stop = {});

    // From now on the text is committed in segments of about 15 s, each rescored against the audio it came
    // from; what was decoded so far is committed as it stands. No config means the unified preset. A session
    // that cannot be made changes nothing.
    void configureVocabularyBoosting(CustomVocabularyContext vocabulary, const CtcModels& ctcModels,
                                     std::optional<VocabularyRescorer::Config> config = std::nullopt);
    // The stream position of the first sample kept for rescoring (for diagnostics).
    std::int64_t vocabAudioGlobalStart() const;

    // The segment of uncommitted timings to commit: all of them when forced, otherwise those before the start
    // of the last word (which may still grow); none when that leaves nothing.
    static std::optional<std::size_t> vocabSegmentCut(const std::vector<TokenTiming>& timings, bool force);
    // Timings made relative to a segment's start; those starting before it are left out.
    static std::vector<TokenTiming> segmentLocalTimings(std::span<const TokenTiming> timings, double segmentStartSeconds);

    // The pending token timings, forgotten once taken; the same grouped into words.
    std::vector<TokenTiming> consumeTokenTimings();
    std::vector<WordTiming> consumeWordTimings();

    // ---- the streaming interface ----
    std::string displayName() const override;
    void loadModels() override;
    void appendAudio(const platform::audio::PCMBuffer& buffer) override;
    // Encodes and decodes every window the audio so far allows. A window that fails is planned again by the
    // next call (the windower and the decoder are as before it).
    void processBufferedAudio() override;
    // Decodes the rest, held-back frames included, and returns the text. Audio appended afterwards is not
    // decoded until reset().
    std::string finish() override;
    void reset() override;
    void cleanup() override;
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
    std::string getPartialTranscript() override;

private:
    UnifiedModels::Flavour flavour() const;
    void loadModelsFromLocked(const std::filesystem::path& folder);
    void requireModels() const;
    void runWindows(bool isFinal);
    void processWindow(const UnifiedStreamingWindower::Plan& plan);
    void trimSamples();
    std::string currentTranscript() const;
    void maybeRescoreSegment(bool force);
    void dropVocabAudio(std::int64_t count);

    mutable std::mutex mutex_;
    AppLogger logger_{"UnifiedStreaming"};
    UnifiedModels models_;
    AudioConverter audioConverter_;
    const UnifiedConfig config_;
    const UnifiedEncoderPrecision encoderPrecision_;
    std::vector<float> samples_;
    std::int64_t samplesGlobalStart_ = 0;
    UnifiedStreamingWindower windower_;
    std::string transcriptCache_;
    std::vector<TokenTiming> pendingTokenTimings_;
    PartialTranscriptCallback partialCallback_;
    std::optional<VocabularyBoostingSession> vocabularyBoosting_;
    std::string rescoredTranscript_;
    std::vector<TokenTiming> vocabTimings_;
    std::vector<float> vocabAudio_;
    std::int64_t vocabAudioGlobalStart_ = 0;
    static constexpr double vocabSegmentSeconds_ = 15.0;
    static constexpr double vocabPreRollSeconds_ = 1.0;
    platform::ml::MLModelConfiguration mlConfiguration_;
};

}  // namespace dorive
