#pragma once

#include "DadodizUroz/ModelState.hpp"
#include "Dozoduz/Core/Audio/AudioInputOptions.hpp"
#include "Dozoduz/Core/Audio/AudioProcessor.hpp"
#include "Dozoduz/Core/Audio/IncrementalFileLoader.hpp"
#include "Dozoduz/Core/Audio/VoiceActivityDetector.hpp"
#include "Dozoduz/Core/Configurations/DozoduzConfig.hpp"
#include "Dozoduz/Core/Models/ModelSupportConfig.hpp"
#include "Dozoduz/Core/Models/ModelVariant.hpp"
#include "Dozoduz/Core/Models/PipelineComponents.hpp"
#include "Dozoduz/Core/Models/TranscriptionResult.hpp"
#include "Dozoduz/Core/TranscribeTask.hpp"
#include "Dozoduz/Core/Models/Extensions.hpp"
#include "Dozoduz/Utilities/Outcome.hpp"
#include "Platform/Concurrency/Progress.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace dozoduz {

using dadodizuroz::ModelState;

// The Whisper pipeline: configuration, replaceable components, model life cycle, and the transcription entry
// points. Made with create(); the entry points call one another through virtual members, so a subclass's
// override takes part in every path. Batch and chunk workers reach the pipeline through a weak reference.
class Dozoduz : public std::enable_shared_from_this<Dozoduz> {
public:
    using ModelStateCallback = std::function<void(std::optional<ModelState> oldState, ModelState newState)>;
    using TranscriptionStateCallback = std::function<void(TranscriptionState)>;
    using Outcomes = std::vector<Outcome<TranscriptionResults>>;

    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t hopLength = 160;
    static constexpr float secondsPerTimeToken = 0.02f;
    static std::string deviceName();

    // Model recommendation for this device and download from the model hub (no instance needed).
    using DownloadProgressCallback = std::function<void(const platform::Progress&)>;
    static ModelSupport recommendedModels();
    static ModelSupport recommendedRemoteModels(const std::string& from, const std::optional<std::filesystem::path>& downloadBase,
                                                const std::optional<std::string>& token, const std::string& remoteConfigName,
                                                const std::string& endpoint);
    // The repository's device-support document; the built-in table when it is missing or unreadable.
    static ModelSupportConfig fetchModelSupportConfig(const std::string& from,
                                                      const std::optional<std::filesystem::path>& downloadBase,
                                                      const std::optional<std::string>& token,
                                                      const std::string& remoteConfigName, const std::string& endpoint);
    static std::vector<std::string> fetchAvailableModels(const std::string& from, const std::vector<std::string>& matching,
                                                         const std::optional<std::filesystem::path>& downloadBase,
                                                         const std::optional<std::string>& token,
                                                         const std::string& remoteConfigName, const std::string& endpoint);
    // Downloads the one model folder whose name ends in the variant ("*openai*" breaks a tie) and returns it.
    static std::filesystem::path download(const std::string& variant, const std::optional<std::filesystem::path>& downloadBase,
                                          bool useBackgroundSession, const std::string& from,
                                          const std::optional<std::string>& token, const std::string& endpoint,
                                          DownloadProgressCallback progressCallback = nullptr, std::stop_token stop = {});

    // Builds the pipeline of type T (Dozoduz or a subclass) from the configuration and runs its initialize():
    // model setup, then prewarm and load as the configuration asks. Throws what those throw.
    template <typename T = Dozoduz>
    static std::shared_ptr<T> create(const DozoduzConfig& config) {
        auto pipeline = std::shared_ptr<T>(new T(config));
        pipeline->initialize(config);
        return pipeline;
    }

    virtual ~Dozoduz();
    Dozoduz(const Dozoduz&) = delete;
    Dozoduz& operator=(const Dozoduz&) = delete;

    // Properties. Setting modelState reports (old, new) to modelStateCallback every time; setting the
    // tokenizer hands it to the text decoder as well.
    virtual ModelVariant modelVariant() const;
    virtual ModelState modelState() const;
    virtual ModelComputeOptions modelCompute() const;
    virtual void setModelCompute(ModelComputeOptions value);
    virtual AudioInputOptions audioInputOptions() const;
    virtual void setAudioInputOptions(AudioInputOptions value);
    AudioInputOptions audioInputConfig() const { return audioInputOptions(); }
    void setAudioInputConfig(AudioInputOptions value) { setAudioInputOptions(std::move(value)); }
    virtual std::shared_ptr<const WhisperTokenizer> tokenizer() const;
    virtual void setTokenizer(std::shared_ptr<const WhisperTokenizer> value);
    virtual std::shared_ptr<AudioProcessing> audioProcessor() const;
    virtual void setAudioProcessor(std::shared_ptr<AudioProcessing> value);
    virtual std::shared_ptr<FeatureExtracting> featureExtractor() const;
    virtual void setFeatureExtractor(std::shared_ptr<FeatureExtracting> value);
    virtual std::shared_ptr<AudioEncoding> audioEncoder() const;
    virtual void setAudioEncoder(std::shared_ptr<AudioEncoding> value);
    virtual std::shared_ptr<TextDecoding> textDecoder() const;
    virtual void setTextDecoder(std::shared_ptr<TextDecoding> value);
    virtual std::shared_ptr<SegmentSeeking> segmentSeeker() const;
    virtual void setSegmentSeeker(std::shared_ptr<SegmentSeeking> value);
    virtual std::shared_ptr<const VoiceActivityDetector> voiceActivityDetector() const;
    virtual void setVoiceActivityDetector(std::shared_ptr<const VoiceActivityDetector> value);
    virtual TranscriptionTimings currentTimings() const;
    virtual std::shared_ptr<platform::Progress> progress() const;
    virtual std::optional<std::filesystem::path> modelFolder() const;
    virtual void setModelFolder(std::optional<std::filesystem::path> value);
    virtual std::optional<std::filesystem::path> tokenizerFolder() const;
    virtual void setTokenizerFolder(std::optional<std::filesystem::path> value);
    virtual bool useBackgroundDownloadSession() const;
    virtual SegmentDiscoveryCallback segmentDiscoveryCallback() const;
    virtual void setSegmentDiscoveryCallback(SegmentDiscoveryCallback value);
    virtual ModelStateCallback modelStateCallback() const;
    virtual void setModelStateCallback(ModelStateCallback value);
    virtual TranscriptionStateCallback transcriptionStateCallback() const;
    virtual void setTranscriptionStateCallback(TranscriptionStateCallback value);

    // Model life cycle.
    virtual void setupModels(const std::optional<std::string>& model, const std::optional<std::filesystem::path>& downloadBase,
                             const std::optional<std::string>& modelRepo, const std::optional<std::string>& modelToken,
                             const std::optional<std::string>& modelFolder, bool download, const std::string& remoteConfigName,
                             const std::string& endpoint);
    virtual void prewarmModels();
    virtual void loadModels(bool prewarmMode = false);
    virtual void loadTokenizerIfNeeded();
    virtual void unloadModels();
    virtual void clearState();
    virtual void loggingCallback(std::function<void(const std::string&)> callback);

    // The spoken language of the first window: (code, log-probability per code).
    virtual std::pair<std::string, std::map<std::string, float>> detectLanguage(const std::string& audioPath);
    virtual std::pair<std::string, std::map<std::string, float>> detectLangauge(const std::vector<float>& audioArray);

    // Sample-array entry points.
    virtual TranscriptionResults transcribeAudioArray(const std::vector<float>& audioArray,
                                                      const std::optional<DecodingOptions>& decodeOptions = std::nullopt,
                                                      TranscriptionCallback callback = nullptr,
                                                      SegmentDiscoveryCallback segmentCallback = nullptr,
                                                      std::stop_token stop = {});
    // The same for samples that start audioArrayOffset samples into the caller's longer audio: segment
    // callbacks see times on that longer time line, the returned results count from this array's start.
    virtual TranscriptionResults transcribeAudioArray(const std::vector<float>& audioArray, std::int64_t audioArrayOffset,
                                                      const std::optional<DecodingOptions>& decodeOptions,
                                                      TranscriptionCallback callback = nullptr,
                                                      SegmentDiscoveryCallback segmentCallback = nullptr,
                                                      std::stop_token stop = {});
    virtual TranscriptionResults runTranscribeTask(const std::vector<float>& audioArray,
                                                   const std::optional<DecodingOptions>& decodeOptions,
                                                   TranscriptionCallback callback = nullptr,
                                                   SegmentDiscoveryCallback segmentCallback = nullptr,
                                                   std::stop_token stop = {});
    virtual std::shared_ptr<TranscribeTask> setupTranscribeTask(const TranscriptionTimings& currentTimings,
                                                                std::shared_ptr<platform::Progress> progress,
                                                                std::shared_ptr<AudioProcessing> audioProcessor,
                                                                std::shared_ptr<AudioEncoding> audioEncoder,
                                                                std::shared_ptr<FeatureExtracting> featureExtractor,
                                                                std::shared_ptr<SegmentSeeking> segmentSeeker,
                                                                std::shared_ptr<TextDecoding> textDecoder,
                                                                std::shared_ptr<const WhisperTokenizer> tokenizer);

    // Batches: one outcome per array, in input order; never throws for a failed array.
    virtual Outcomes transcribeWithOptions(const std::vector<std::vector<float>>& audioArrays,
                                           const std::vector<std::optional<DecodingOptions>>& decodeOptionsArray,
                                           const std::optional<std::vector<std::int64_t>>& seekOffsets = std::nullopt,
                                           TranscriptionCallback callback = nullptr);
    virtual Outcomes transcribeWithResultsAudioArrays(const std::vector<std::vector<float>>& audioArrays,
                                                      const std::optional<DecodingOptions>& decodeOptions = std::nullopt,
                                                      TranscriptionCallback callback = nullptr);
    virtual std::vector<std::optional<TranscriptionResults>> transcribeAudioArrays(
        const std::vector<std::vector<float>>& audioArrays, const std::optional<DecodingOptions>& decodeOptions = std::nullopt,
        TranscriptionCallback callback = nullptr);

    // Steps of construction that do no model work (components, defaults, log level). Public so that
    // create() can build subclasses; a pipeline must be owned by a shared_ptr for its batch workers.
    explicit Dozoduz(const DozoduzConfig& config);

    // Audio-file entry points: each file loaded whole or streamed in pause-cut chunks as the input options
    // (or the pipeline's) say; transcription states go to transcriptionStateCallback.
    virtual TranscriptionResults transcribeAudioPath(const std::string& audioPath,
                                                     const std::optional<AudioInputOptions>& audioInputOptions = std::nullopt,
                                                     const std::optional<DecodingOptions>& decodeOptions = std::nullopt,
                                                     TranscriptionCallback callback = nullptr);
    virtual Outcomes transcribeWithResultsAudioPaths(const std::vector<std::string>& audioPaths,
                                                     const std::optional<AudioInputOptions>& audioInputOptions = std::nullopt,
                                                     const std::optional<DecodingOptions>& decodeOptions = std::nullopt,
                                                     TranscriptionCallback callback = nullptr);
    virtual std::vector<std::optional<TranscriptionResults>> transcribeAudioPaths(
        const std::vector<std::string>& audioPaths, const std::optional<AudioInputOptions>& audioInputOptions = std::nullopt,
        const std::optional<DecodingOptions>& decodeOptions = std::nullopt, TranscriptionCallback callback = nullptr);

protected:
    // Model setup, prewarm and load as the configuration asks; create() calls it once.
    virtual void initialize(const DozoduzConfig& config);

    void setModelState(ModelState value);
    void setModelVariant(ModelVariant value);
    void modifyCurrentTimings(const std::function<void(TranscriptionTimings&)>& change);
    void replaceProgress();

private:
    std::int64_t windowLength() const;
    void reportTranscriptionState(TranscriptionState state) const;
    std::shared_ptr<const VoiceActivityDetector> detectorOrDefault() const;
    // The results of a chunk stream, moved onto the file's time line and sorted by seek time. Every chunk is
    // released to the loader once transcribed, also when its transcription fails.
    TranscriptionResults transcribeFileStream(IncrementalFileChunkStream& audioStream, const std::optional<DecodingOptions>& decodeOptions,
                                              TranscriptionCallback callback, bool emitStateCallbacks);
    TranscriptionResults transcribeInChunks(const std::vector<float>& audioArray, std::int64_t audioArrayOffset,
                                            const DecodingOptions& options, TranscriptionCallback callback);

    // Guards the fields below; a model load started on demand holds loadMutex_ so that concurrent workers
    // wait for it instead of loading again.
    mutable std::recursive_mutex mutex_;
    std::mutex loadMutex_;
    ModelVariant modelVariant_ = ModelVariant::tiny;
    ModelState modelState_ = ModelState::unloaded;
    ModelComputeOptions modelCompute_;
    AudioInputOptions audioInputOptions_;
    std::shared_ptr<const WhisperTokenizer> tokenizer_;
    std::shared_ptr<AudioProcessing> audioProcessor_;
    std::shared_ptr<FeatureExtracting> featureExtractor_;
    std::shared_ptr<AudioEncoding> audioEncoder_;
    std::shared_ptr<TextDecoding> textDecoder_;
    std::shared_ptr<SegmentSeeking> segmentSeeker_;
    std::shared_ptr<const VoiceActivityDetector> voiceActivityDetector_;
    TranscriptionTimings currentTimings_;
    std::shared_ptr<platform::Progress> progress_ = platform::Progress::make(0);
    std::optional<std::filesystem::path> modelFolder_;
    std::optional<std::filesystem::path> tokenizerFolder_;
    bool useBackgroundDownloadSession_ = false;
    SegmentDiscoveryCallback segmentDiscoveryCallback_;
    ModelStateCallback modelStateCallback_;
    TranscriptionStateCallback transcriptionStateCallback_;
};

}  // namespace dozoduz
