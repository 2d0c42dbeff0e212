#pragma once

#include "Dorive/Diarizer/Diarizer.hpp"
#include "Dorive/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Dorive/Diarizer/Sortformer/SortformerModels.hpp"
#include "Dorive/Diarizer/Sortformer/SortformerStateUpdater.hpp"
#include "Dorive/Diarizer/Sortformer/SortformerStreamingState.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/StreamingResampler.hpp"

#include <memory>
#include <mutex>
#include <optional>

namespace dorive {

class AudioMelSpectrogram;

// The streaming diarizer over the Sortformer model. Audio at any rate is resampled (one streaming resampler
// per session), turned into log-mel frames as it arrives, cut into chunk windows with left and right context
// and run through the model with the speaker cache and FIFO of the streaming state; the state updater's
// confirmed and tentative probabilities go to the speaker timeline. One lock guards the diarizer; the
// timeline's lock is only taken inside it. Any thread may call it.
class SortformerDiarizer : public Diarizer {
public:
    // The timeline takes every setting of `timelineConfig` except the speaker count, which is the model's.
    // Throws SortformerError configurationError for a geometry SortformerConfig::validate refuses.
    explicit SortformerDiarizer(const SortformerConfig& config = SortformerConfig::defaultConfig(),
                                const DiarizerTimelineConfig& timelineConfig = DiarizerTimelineConfig::sortformerDefault());
    ~SortformerDiarizer() override;

    // Loads the model from a local path (outside the lock) and installs it with a fresh stream. A model whose
    // metadata declares another geometry is reported (an error line) and run with this configuration.
    void initialize(const std::filesystem::path& mainModelPath,
                    std::optional<platform::ml::MLComputeUnits> computeUnits = std::nullopt);
    void initialize(const SortformerModels& models);

    const SortformerConfig& config() const { return config_; }
    SortformerStreamingState state() const;

    bool isAvailable() const override;
    std::int64_t numFramesProcessed() const override;
    std::optional<std::int64_t> targetSampleRate() const override { return SortformerConfig::sampleRate; }
    std::optional<double> modelFrameHz() const override { return 1.0 / config_.frameDurationSeconds(); }
    std::optional<std::int64_t> numSpeakers() const override { return SortformerConfig::numSpeakers; }
    std::shared_ptr<DiarizerTimeline> timeline() const override;

    // Audio after finalizeSession() is dropped with one warning until reset().
    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) override;
    // Runs every chunk the buffered frames allow and hands them to the timeline as one update.
    std::optional<DiarizerTimelineUpdate> process(std::stop_token stop = {}) override;
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate,
                                                  std::stop_token stop = {}) override;
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      const ProgressCallback& progressCallback = {},
                                                      std::stop_token stop = {}) override;
    std::shared_ptr<DiarizerTimeline> processCompleteAudioFileURL(const std::filesystem::path& audioFileURL,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  const ProgressCallback& progressCallback = {},
                                                                  std::stop_token stop = {}) override;
    void reset() override;
    void cleanup() override;
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> withAudio,
                                                   std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> named,
                                                   bool overwritingAssignedSpeakerName) override;
    // The end of the stream is padded with silence so that every frame of the real audio gets a prediction;
    // predictions past the real end are dropped.
    std::optional<DiarizerTimelineUpdate> finalizeSession(std::stop_token stop = {}) override;

private:
    void install(const SortformerModels& models);
    std::vector<float> normalizeSamples(std::span<const float> samples, std::optional<double> sourceSampleRate) const;
    void appendLocked(std::span<const float> samples, std::optional<double> sourceSampleRate);
    void appendResampledLocked(std::span<const float> samples);
    void emitMelFramesLocked(std::int64_t count);
    void padAndEmitRemainingMelLocked();
    void padWithSilenceLocked(std::int64_t outputFrames);
    void resetMelStreamLocked();
    void resetBuffersLocked(bool keepingSpeakers);
    struct Window {
        std::vector<float> features;
        std::int64_t length = 0;
    };
    std::optional<Window> getNextChunkFeaturesLocked();
    // Runs one chunk through the model and the state updater (appending to the given lists).
    void runChunkLocked(const std::vector<float>& features, std::int64_t length, std::int64_t leftContext,
                        std::vector<float>& confirmed, std::vector<float>& tentative);
    std::optional<DiarizerChunkResult> makeStreamingChunkLocked(std::stop_token stop);
    std::optional<DiarizerTimelineUpdate> processLocked(std::stop_token stop);
    std::shared_ptr<DiarizerTimeline> processCompleteLocked(const std::vector<float>& samples,
                                                            std::optional<bool> keepingEnrolledSpeakers,
                                                            bool finalizeOnCompletion,
                                                            const ProgressCallback& progressCallback,
                                                            std::stop_token stop);
    std::string namePart(const std::optional<std::string>& name) const;

    mutable std::mutex lock_;
    std::shared_ptr<DiarizerTimeline> timeline_;
    SortformerStreamingState state_;
    std::int64_t numFramesProcessed_ = 0;
    std::int64_t realSamplesReceived_ = 0;
    bool finalized_ = false;
    const SortformerConfig config_;
    AppLogger logger_;
    SortformerStateUpdater stateUpdater_;
    std::optional<SortformerModels> models_;
    std::unique_ptr<AudioMelSpectrogram> melSpectrogram_;
    StreamingResampler resampler_;
    std::vector<float> audioBuffer_;
    float lastAudioSample_ = 0;
    std::int64_t melFramesEmitted_ = 0;
    bool melInputExhausted_ = false;
    bool warnedDroppedAudio_ = false;
    std::vector<float> featureBuffer_;
    std::int64_t startFeat_ = 0;
    std::int64_t diarizerChunkIndex_ = 0;
};

}  // namespace dorive
