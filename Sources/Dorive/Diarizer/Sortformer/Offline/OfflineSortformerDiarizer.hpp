#pragma once

#include "Dorive/Diarizer/DiarizerTimeline.hpp"
#include "Dorive/Diarizer/Sortformer/Offline/OfflineSortformerConfig.hpp"
#include "Dorive/Diarizer/Sortformer/Offline/OfflineSortformerModels.hpp"
#include "Dorive/Shared/AppLogger.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace dorive {

class AudioMelSpectrogram;

// Diarizes a complete recording with the whole-file Sortformer model: overlapping windows of 3072 mel frames,
// each window's speaker slots matched to the merged frames they overlap, overlapping frames averaged, the
// finished matrix turned into a finalized timeline. One recording at a time per diarizer (a lock serialises
// the calls); any thread may call it.
class OfflineSortformerDiarizer {
public:
    // Without a timeline configuration: the default one for 4 slots of 80 ms.
    explicit OfflineSortformerDiarizer(const OfflineSortformerConfig& config = OfflineSortformerConfig::offlineV2_1(),
                                       const std::optional<DiarizerTimelineConfig>& timelineConfig = std::nullopt);
    ~OfflineSortformerDiarizer();

    bool isAvailable() const;
    const OfflineSortformerConfig& config() const { return config_; }

    // A failed load leaves the earlier models (or their absence) in place.
    void initialize(const std::filesystem::path& modelPath,
                    platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all);
    void initializeFromHuggingFace(platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all,
                                   const ProgressHandler& progressHandler = {});
    void initialize(const OfflineSortformerModels& models);

    // A new finalized timeline of the recording (samples at any rate; absent rate means 16 kHz). Errors:
    // SortformerError notInitialized, the converter's, the model's, inferenceFailed for a window whose output
    // is too short, and the timeline's count check.
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate = std::nullopt);
    std::shared_ptr<DiarizerTimeline> processCompleteAudioFileURL(const std::filesystem::path& audioFileURL);

private:
    AppLogger logger_;
    const OfflineSortformerConfig config_;
    DiarizerTimelineConfig timelineConfig_;
    std::unique_ptr<AudioMelSpectrogram> melSpectrogram_;
    mutable std::mutex lock_;
    std::optional<OfflineSortformerModels> models_;
};

}  // namespace dorive
