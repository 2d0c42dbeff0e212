#pragma once

#include "Dorive/Diarizer/Diarizer.hpp"
#include "Dorive/Diarizer/LS-EEND/LSEENDFeatureProvider.hpp"
#include "Dorive/Diarizer/LS-EEND/LSEENDModel.hpp"
#include "Dorive/Shared/AppLogger.hpp"

#include <memory>
#include <optional>

namespace dorive {

// The streaming diarizer over an LS-EEND model: audio at any rate goes through the feature provider, chunk
// by chunk through the model, and every batch of probabilities (all finalized) into the speaker timeline. It
// takes no lock of its own: one caller at a time; the timeline may be read from other threads meanwhile.
class LSEENDDiarizer : public Diarizer {
public:
    // No model yet; the timeline takes the given configuration (default: one slot of 0.1 s) until one is
    // installed, which sets the slots and frame duration from the model.
    explicit LSEENDDiarizer(const std::optional<DiarizerTimelineConfig>& timelineConfig = std::nullopt);
    LSEENDDiarizer(std::shared_ptr<LSEENDModel> model,
                   const std::optional<DiarizerTimelineConfig>& timelineConfig = std::nullopt);
    // The variant's bundle from the hub (default cache folder, CPU only).
    LSEENDDiarizer(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                   const std::optional<DiarizerTimelineConfig>& timelineConfig = std::nullopt);

    // Installs a model: new feature provider, new timeline (earlier speakers and segments are gone), fresh stream.
    void initialize(std::shared_ptr<LSEENDModel> model);
    void initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                    const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                    platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuOnly,
                    const ProgressHandler& progressHandler = {});

    bool isAvailable() const override { return isAvailable_; }
    // The timeline's finalized frames.
    std::int64_t numFramesProcessed() const override;
    std::optional<std::int64_t> targetSampleRate() const override { return targetSampleRate_; }
    std::optional<double> modelFrameHz() const override { return modelFrameHz_; }
    std::optional<std::int64_t> numSpeakers() const override { return numSpeakers_; }
    std::shared_ptr<DiarizerTimeline> timeline() const override { return timeline_; }
    void setTimeline(std::shared_ptr<DiarizerTimeline> timeline) { timeline_ = std::move(timeline); }

    // An empty piece does nothing, even without a model; LSEENDError notInitialized otherwise.
    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) override;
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
    std::optional<DiarizerTimelineUpdate> finalizeSession(std::stop_token stop = {}) override;

private:
    std::optional<DiarizerTimelineUpdate> flush(bool recordFrames, const ProgressCallback& progressCallback,
                                                std::stop_token stop);
    void flushCompletely(bool recordFrames, bool finalizeOnCompletion, const ProgressCallback& progressCallback,
                         std::stop_token stop);
    void requireModel() const;
    void restartStream();

    std::shared_ptr<LSEENDModel> model_;
    std::shared_ptr<LSEENDFeatureProvider> session_;
    std::shared_ptr<DiarizerTimeline> timeline_;
    bool isAvailable_ = false;
    std::optional<std::int64_t> targetSampleRate_;
    std::optional<double> modelFrameHz_;
    std::optional<std::int64_t> numSpeakers_;
    std::int64_t framesFedToModel_ = 0;
    DiarizerTimelineConfig timelineConfig_;
    bool finalized_ = false;
    AppLogger logger_;
};

}  // namespace dorive
