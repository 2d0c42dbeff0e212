#pragma once

#include "Dorive/Shared/ANEMemoryOptimizer.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/AudioConverter.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Dorive/VAD/VadTypes.hpp"
#include "Platform/Audio/PCMBuffer.hpp"
#include "Platform/ML/MLModel.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace dorive {

// Detects speech in 16 kHz mono audio with a recurrent voice-activity model: one speech probability per chunk of
// 4096 samples (256 ms), each chunk fed with the last 64 samples of the one before and the model's recurrent
// state. Runs one operation at a time; callers on several threads queue up.
class VadManager {
public:
    static constexpr std::int64_t sampleRate = 16'000;
    static constexpr std::int64_t chunkSize = 4096;

    // Downloads the model when needed and loads it from <Application Support>/Dorive/Models (or from the given
    // base folder's "Models"). Errors: the model hub's, VadError modelLoadingFailed.
    explicit VadManager(VadConfig config, const ProgressHandler& progressHandler = {});
    VadManager(VadConfig config, const std::filesystem::path& modelDirectory, const ProgressHandler& progressHandler = {});
    // With a model already loaded.
    VadManager(VadConfig config, std::shared_ptr<platform::ml::MLModel> vadModel);
    // Without a model: nothing is available and processing fails with VadError notInitialized.
    VadManager(bool skipModelLoading, VadConfig config);

    bool isAvailable() const;
    const VadConfig& config() const { return config_; }
    const VadConfig& currentConfig() const { return config_; }

    // One chunk: brought to exactly 4096 samples (cut, or extended by repeating its last sample), run with the
    // given state (the initial one when none). Errors: VadError notInitialized, modelProcessingFailed.
    VadResult processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState = std::nullopt);
    // Every 4096-sample chunk in order, the state threaded through; the first failure ends the run.
    std::vector<VadResult> processAudioSamples(std::span<const float> samples);
    std::vector<VadResult> process(const std::filesystem::path& audioFile);
    std::vector<VadResult> process(const platform::audio::PCMBuffer& buffer);
    std::vector<VadResult> process(std::span<const float> samples) { return processAudioSamples(samples); }

    // Speech segments from chunk probabilities (never fails), or from samples.
    std::vector<VadSegment> segmentSpeech(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                          const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig());
    std::vector<VadSegment> segmentSpeech(std::span<const float> samples,
                                          const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig());
    // The samples of each speech segment.
    std::vector<std::vector<float>> segmentSpeechAudio(
        std::span<const float> samples, const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig());

    // Live audio: the state a stream starts from, and one chunk of the stream with its speech start or end event.
    VadStreamState makeStreamState() const { return VadStreamState::initial(); }
    VadStreamResult processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                          const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig(),
                                          bool returnSeconds = false, int timeResolution = 1);

    // The output whose name equals one of the names, else whose lower-cased name contains one of them.
    static std::shared_ptr<platform::ml::MLMultiArray> featureValue(const platform::ml::MLFeatureProvider& in,
                                                                    const std::vector<std::string>& matchingSubstrings);

private:
    struct ModelOutput {
        float probability;
        std::vector<float> hiddenState;
        std::vector<float> cellState;
    };
    using SampleRange = std::pair<std::int64_t, std::int64_t>;

    void loadUnifiedModel(const std::optional<std::filesystem::path>& baseDirectory, const ProgressHandler& progressHandler);
    static std::filesystem::path getDefaultBaseDirectory();
    VadResult processChunkLocked(std::span<const float> chunk, const std::optional<VadState>& inputState);
    std::vector<VadResult> processAudioSamplesLocked(std::span<const float> samples);
    std::vector<VadSegment> segmentSpeechLocked(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                                const VadSegmentationConfig& config) const;
    ModelOutput processUnifiedModel(std::span<const float> chunk, const VadState& inputState,
                                    const platform::ml::MLModel& model);
    std::vector<SampleRange> detectSpeechSampleRanges(const std::vector<float>& probabilities,
                                                      std::int64_t audioLengthSamples, float threshold,
                                                      const VadSegmentationConfig& config) const;

    AppLogger logger_;
    VadConfig config_;
    AudioConverter audioConverter_;
    ANEMemoryOptimizer memoryOptimizer_;
    std::shared_ptr<platform::ml::MLModel> vadModel_;
    mutable std::mutex mutex_;  // one operation at a time
};

}  // namespace dorive
