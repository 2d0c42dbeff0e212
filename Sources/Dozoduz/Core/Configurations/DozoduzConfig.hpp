#pragma once

#include "DadodizUroz/Logging.hpp"
#include "Dozoduz/Core/Audio/AudioInputOptions.hpp"
#include "Dozoduz/Core/Audio/AudioProcessor.hpp"
#include "Dozoduz/Core/Audio/VoiceActivityDetector.hpp"
#include "Dozoduz/Core/Models/PipelineComponents.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dozoduz {

using platform::ml::MLComputeUnits;

// The compute units of the three models.
struct ModelComputeOptions {
    // Without an encoder choice: the Neural Engine, which every system this runs on counts as offering.
    ModelComputeOptions(MLComputeUnits melCompute = MLComputeUnits::cpuAndGPU,
                        std::optional<MLComputeUnits> audioEncoderCompute = std::nullopt,
                        MLComputeUnits textDecoderCompute = MLComputeUnits::cpuAndNeuralEngine)
        : melCompute(melCompute),
          audioEncoderCompute(audioEncoderCompute.value_or(MLComputeUnits::cpuAndNeuralEngine)),
          textDecoderCompute(textDecoderCompute) {}

    MLComputeUnits melCompute;
    MLComputeUnits audioEncoderCompute;
    MLComputeUnits textDecoderCompute;

    bool operator==(const ModelComputeOptions&) const = default;
};

// What the Whisper pipeline is made with: the model and where to find or fetch it, compute units, audio
// input, replacements for its components, logging, and what it does while it is created. Nothing is
// derived or checked here: absent values are resolved by the pipeline when it reads the configuration.
class DozoduzConfig {
public:
    // The initialiser's parameters, in property order; a caller names the ones it sets:
    // DozoduzConfig({.model = "tiny", .load = true}).
    struct Init {
        std::optional<std::string> model{};
        std::optional<std::filesystem::path> downloadBase{};
        std::optional<std::string> modelRepo{};
        std::optional<std::string> modelToken{};
        std::optional<std::string> modelEndpoint{};
        std::optional<std::string> modelFolder{};
        std::optional<std::filesystem::path> tokenizerFolder{};
        std::optional<ModelComputeOptions> computeOptions{};
        std::optional<AudioInputOptions> audioInputConfig{};
        std::shared_ptr<AudioProcessing> audioProcessor{};
        std::shared_ptr<FeatureExtracting> featureExtractor{};
        std::shared_ptr<AudioEncoding> audioEncoder{};
        std::shared_ptr<TextDecoding> textDecoder{};
        std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters{};
        std::shared_ptr<SegmentSeeking> segmentSeeker{};
        std::shared_ptr<const VoiceActivityDetector> voiceActivityDetector{};
        bool verbose = true;
        dadodizuroz::Logging::LogLevel logLevel = dadodizuroz::Logging::LogLevel::info;
        std::optional<bool> prewarm{};
        std::optional<bool> load{};
        bool download = true;
        bool useBackgroundDownloadSession = false;
    };

    DozoduzConfig() : DozoduzConfig(Init{}) {}
    explicit DozoduzConfig(Init init);
    virtual ~DozoduzConfig() = default;

    std::optional<std::string> model;
    std::optional<std::filesystem::path> downloadBase;
    std::optional<std::string> modelRepo;
    std::optional<std::string> modelToken;
    std::optional<std::string> modelEndpoint;
    std::optional<std::string> modelFolder;
    std::optional<std::filesystem::path> tokenizerFolder;
    std::optional<ModelComputeOptions> computeOptions;

    // Kept as it is written, without conversion or default.
    virtual const std::optional<AudioInputOptions>& audioInputConfig() const { return audioInputConfigStorage_; }
    virtual void setAudioInputConfig(std::optional<AudioInputOptions> value) { audioInputConfigStorage_ = std::move(value); }

    std::shared_ptr<AudioProcessing> audioProcessor;
    std::shared_ptr<FeatureExtracting> featureExtractor;
    std::shared_ptr<AudioEncoding> audioEncoder;
    std::shared_ptr<TextDecoding> textDecoder;
    std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters;
    std::shared_ptr<SegmentSeeking> segmentSeeker;
    std::shared_ptr<const VoiceActivityDetector> voiceActivityDetector;
    bool verbose;
    dadodizuroz::Logging::LogLevel logLevel;
    std::optional<bool> prewarm;
    std::optional<bool> load;
    bool download;
    bool useBackgroundDownloadSession;

private:
    std::optional<AudioInputOptions> audioInputConfigStorage_;
};

}  // namespace dozoduz
