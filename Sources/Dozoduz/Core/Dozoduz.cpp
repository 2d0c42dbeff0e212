/*
 * Implements the pipeline's setup, model life cycle and transcription paths. The constructor fills
 * in default components, initialize() sets up, prewarms and loads models, and every accessor reads
 * or writes shared state under one recursive mutex. A call to transcribeAudioArray either runs one
 * TranscribeTask over the whole array, or cuts long audio into VAD chunks and sends them through
 * transcribeWithOptions. transcribeWithOptions runs its arrays in parallel batches, reaches the
 * pipeline through a weak reference and collects one Outcome per array. Segment callbacks get
 * copies moved onto the caller's time line, and each task reports into a shared parent progress
 * object as one child.
 */
#include "Dozoduz/Core/Dozoduz.hpp"

#include "DadodizUroz/External/Hub/Extensions.hpp"
#include "DadodizUroz/HubWrapper.hpp"
#include "Platform/System/CheckedArithmetic.hpp"
#include "Dozoduz/Core/Audio/VADAudioChunker.hpp"
#include "Dozoduz/Core/AudioEncoder.hpp"
#include "Dozoduz/Core/FeatureExtractor.hpp"
#include "Dozoduz/Core/Models/Constants.hpp"
#include "Dozoduz/Core/Models/WhisperMLModel.hpp"
#include "Dozoduz/Core/Text/SegmentSeeker.hpp"
#include "Dozoduz/Core/Text/TokenSampler.hpp"
#include "Dozoduz/Core/TextDecoder.hpp"
#include "Platform/Concurrency/ElapsedTime.hpp"
#include "Dozoduz/Utilities/Logging.hpp"
#include "Dozoduz/Core/ModelUtilities.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Concurrency/ThreadPool.hpp"
#include "Platform/Text/Format.hpp"

#include <algorithm>
#include <chrono>

namespace dozoduz {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Moves a segment by n samples: seek by n, times (and word times) by n / 16000 seconds.
void shiftSegment(TranscriptionSegment& segment, std::int64_t samples) {
    // The seconds come from the class-wide 16 kHz rate; for example, 48000 samples move start and
    // end by 3.0 s.
    const float seconds = static_cast<float>(samples) / static_cast<float>(Dozoduz::sampleRate);
    segment.seek += samples;
    segment.start += seconds;
    segment.end += seconds;
    // Word timings are optional, so words are shifted only when the segment carries them.
    if (segment.words) {
        for (auto& word : *segment.words) {
            word.start += seconds;
            word.end += seconds;
        }
    }
}

// Returns a wrapper that shifts copies of the segments before forwarding them, because the
// callback only gets a const reference. The caller's vector is never changed; an offset of 32000
// samples moves every time by 2 s.
SegmentDiscoveryCallback shiftedCallback(SegmentDiscoveryCallback callback, std::int64_t samples) {
    return [callback = std::move(callback), samples](const std::vector<TranscriptionSegment>& segments) {
        auto moved = segments;
        for (auto& segment : moved) shiftSegment(segment, samples);
        callback(moved);
    };
}

// Turns a stored exception back into text for logging by rethrowing it. A WhisperError's message
// is preferred, any other std::exception gives what(), and anything else gives a fixed string.
std::string describeError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const WhisperError& whisper) {
        return whisper.message();
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

// Reports the hardware model string from the processor info helper; it needs no instance.
std::string Dozoduz::deviceName() { return dadodizuroz::ProcessorInfo::hwModel(); }

// Compute and audio input options fall back to default-built values when the configuration leaves
// them empty.
Dozoduz::Dozoduz(const DozoduzConfig& config)
    : modelCompute_(config.computeOptions.value_or(ModelComputeOptions())),
      audioInputOptions_(config.audioInputConfig().value_or(AudioInputOptions())) {
    // Each component missing from the configuration is replaced by a default instance, so these
    // pointers are non-null after construction.
    audioProcessor_ = config.audioProcessor ? config.audioProcessor : std::make_shared<AudioProcessor>();
    featureExtractor_ = config.featureExtractor ? config.featureExtractor : std::make_shared<FeatureExtractor>();
    audioEncoder_ = config.audioEncoder ? config.audioEncoder : std::make_shared<AudioEncoder>();
    textDecoder_ = config.textDecoder ? config.textDecoder : std::make_shared<TextDecoder>();
    // Logits filters go to whichever decoder ends up in use, a supplied one included.
    if (config.logitsFilters) textDecoder_->setLogitsFilters(config.logitsFilters);
    segmentSeeker_ = config.segmentSeeker ? config.segmentSeeker : std::make_shared<SegmentSeeker>();
    // Left null when not configured; detectorOrDefault() supplies an energy detector at chunking
    // time instead.
    voiceActivityDetector_ = config.voiceActivityDetector;
    // With no tokenizer folder configured, the download base is used as the tokenizer location.
    tokenizerFolder_ = config.tokenizerFolder ? config.tokenizerFolder : config.downloadBase;
    useBackgroundDownloadSession_ = config.useBackgroundDownloadSession;
    // Logging is switched off entirely unless verbose is set; then the configured level applies.
    Logging::updateLogLevel(config.verbose ? config.logLevel : Logging::LogLevel::none);
}

void Dozoduz::initialize(const DozoduzConfig& config) {
    // Model setup always runs first, so the model folder is known before any prewarm or load.
    setupModels(config.model, config.downloadBase, config.modelRepo, config.modelToken, config.modelFolder, config.download,
                Constants::defaultRemoteConfigName, config.modelEndpoint.value_or(Constants::defaultRemoteEndpoint()));
    // Prewarming happens only when explicitly requested; its duration is later added into
    // modelLoading by a following load.
    if (config.prewarm.value_or(false)) {
        Logging::info("Prewarming models...");
        prewarmModels();
    }
    // Loading defaults to on exactly when a model folder was given in the configuration, and off
    // otherwise.
    if (config.load.value_or(config.modelFolder.has_value())) {
        Logging::info("Loading models...");
        loadModels(false);
    }
}

Dozoduz::~Dozoduz() {
    // Stops any recording the audio processor has going before the pipeline goes away.
    if (audioProcessor_) audioProcessor_->stopRecording();
}

// ---- Properties

ModelVariant Dozoduz::modelVariant() const {
    // Every accessor takes the same recursive mutex, so one thread may call accessors while it
    // already holds the lock (for example inside a modifyCurrentTimings change).
    std::lock_guard lock(mutex_);
    return modelVariant_;
}
void Dozoduz::setModelVariant(ModelVariant value) {
    std::lock_guard lock(mutex_);
    modelVariant_ = value;
}
ModelState Dozoduz::modelState() const {
    std::lock_guard lock(mutex_);
    return modelState_;
}
void Dozoduz::setModelState(ModelState value) {
    // The old value, new value and callback are taken under the lock, but the callback runs after
    // the lock is released. It may therefore call back into the pipeline without deadlocking, and
    // it is called on every set, even when the state is unchanged.
    ModelState old;
    ModelStateCallback callback;
    {
        std::lock_guard lock(mutex_);
        old = modelState_;
        modelState_ = value;
        callback = modelStateCallback_;
    }
    if (callback) callback(old, value);
}
ModelComputeOptions Dozoduz::modelCompute() const {
    std::lock_guard lock(mutex_);
    return modelCompute_;
}
void Dozoduz::setModelCompute(ModelComputeOptions value) {
    std::lock_guard lock(mutex_);
    modelCompute_ = value;
}
AudioInputOptions Dozoduz::audioInputOptions() const {
    std::lock_guard lock(mutex_);
    return audioInputOptions_;
}
void Dozoduz::setAudioInputOptions(AudioInputOptions value) {
    std::lock_guard lock(mutex_);
    audioInputOptions_ = std::move(value);
}
std::shared_ptr<const WhisperTokenizer> Dozoduz::tokenizer() const {
    std::lock_guard lock(mutex_);
    return tokenizer_;
}
void Dozoduz::setTokenizer(std::shared_ptr<const WhisperTokenizer> value) {
    std::lock_guard lock(mutex_);
    // The pipeline field and the decoder's tokenizer are updated under one lock, so readers never
    // see them out of step.
    tokenizer_ = value;
    textDecoder_->setTokenizer(std::move(value));
}
std::shared_ptr<AudioProcessing> Dozoduz::audioProcessor() const {
    std::lock_guard lock(mutex_);
    return audioProcessor_;
}
void Dozoduz::setAudioProcessor(std::shared_ptr<AudioProcessing> value) {
    std::lock_guard lock(mutex_);
    audioProcessor_ = std::move(value);
}
std::shared_ptr<FeatureExtracting> Dozoduz::featureExtractor() const {
    std::lock_guard lock(mutex_);
    return featureExtractor_;
}
void Dozoduz::setFeatureExtractor(std::shared_ptr<FeatureExtracting> value) {
    std::lock_guard lock(mutex_);
    featureExtractor_ = std::move(value);
}
std::shared_ptr<AudioEncoding> Dozoduz::audioEncoder() const {
    std::lock_guard lock(mutex_);
    return audioEncoder_;
}
void Dozoduz::setAudioEncoder(std::shared_ptr<AudioEncoding> value) {
    std::lock_guard lock(mutex_);
    audioEncoder_ = std::move(value);
}
std::shared_ptr<TextDecoding> Dozoduz::textDecoder() const {
    std::lock_guard lock(mutex_);
    return textDecoder_;
}
void Dozoduz::setTextDecoder(std::shared_ptr<TextDecoding> value) {
    std::lock_guard lock(mutex_);
    textDecoder_ = std::move(value);
}
std::shared_ptr<SegmentSeeking> Dozoduz::segmentSeeker() const {
    std::lock_guard lock(mutex_);
    return segmentSeeker_;
}
void Dozoduz::setSegmentSeeker(std::shared_ptr<SegmentSeeking> value) {
    std::lock_guard lock(mutex_);
    segmentSeeker_ = std::move(value);
}
std::shared_ptr<const VoiceActivityDetector> Dozoduz::voiceActivityDetector() const {
    std::lock_guard lock(mutex_);
    return voiceActivityDetector_;
}
void Dozoduz::setVoiceActivityDetector(std::shared_ptr<const VoiceActivityDetector> value) {
    std::lock_guard lock(mutex_);
    voiceActivityDetector_ = std::move(value);
}
TranscriptionTimings Dozoduz::currentTimings() const {
    std::lock_guard lock(mutex_);
    return currentTimings_;
}
// The change runs while the lock is held, which makes read-modify-write updates of the timings
// atomic against other threads.
void Dozoduz::modifyCurrentTimings(const std::function<void(TranscriptionTimings&)>& change) {
    std::lock_guard lock(mutex_);
    change(currentTimings_);
}
std::shared_ptr<platform::Progress> Dozoduz::progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
}
// Installs a fresh progress object; holders of the old pointer keep the old object, which is no
// longer the pipeline's.
void Dozoduz::replaceProgress() {
    std::lock_guard lock(mutex_);
    progress_ = platform::Progress::make(0);
}
std::optional<std::filesystem::path> Dozoduz::modelFolder() const {
    std::lock_guard lock(mutex_);
    return modelFolder_;
}
void Dozoduz::setModelFolder(std::optional<std::filesystem::path> value) {
    std::lock_guard lock(mutex_);
    modelFolder_ = std::move(value);
}
std::optional<std::filesystem::path> Dozoduz::tokenizerFolder() const {
    std::lock_guard lock(mutex_);
    return tokenizerFolder_;
}
void Dozoduz::setTokenizerFolder(std::optional<std::filesystem::path> value) {
    std::lock_guard lock(mutex_);
    tokenizerFolder_ = std::move(value);
}
// Read without the lock; it is only assigned in the constructor.
bool Dozoduz::useBackgroundDownloadSession() const { return useBackgroundDownloadSession_; }
SegmentDiscoveryCallback Dozoduz::segmentDiscoveryCallback() const {
    std::lock_guard lock(mutex_);
    return segmentDiscoveryCallback_;
}
void Dozoduz::setSegmentDiscoveryCallback(SegmentDiscoveryCallback value) {
    std::lock_guard lock(mutex_);
    segmentDiscoveryCallback_ = std::move(value);
}
Dozoduz::ModelStateCallback Dozoduz::modelStateCallback() const {
    std::lock_guard lock(mutex_);
    return modelStateCallback_;
}
void Dozoduz::setModelStateCallback(ModelStateCallback value) {
    std::lock_guard lock(mutex_);
    modelStateCallback_ = std::move(value);
}
Dozoduz::TranscriptionStateCallback Dozoduz::transcriptionStateCallback() const {
    std::lock_guard lock(mutex_);
    return transcriptionStateCallback_;
}
void Dozoduz::setTranscriptionStateCallback(TranscriptionStateCallback value) {
    std::lock_guard lock(mutex_);
    transcriptionStateCallback_ = std::move(value);
}

// ---- Model life cycle

void Dozoduz::loadModels(bool prewarmMode) {
    // The state changes first, so state observers see loading or prewarming before any file checks
    // can throw.
    setModelState(prewarmMode ? ModelState::prewarming : ModelState::loading);
    const auto start = SteadyClock::now();
    const auto folder = modelFolder();
    if (!folder) throw WhisperError::modelsUnavailable("Model folder is not set.");
    Logging::debug("Loading models from " + folder->string() + " with prewarmMode: " + (prewarmMode ? "true" : "false"));

    // All three model files are located and checked before anything is loaded, so a missing file
    // throws before any component is touched.
    const auto melUrl = ModelUtilities::detectModelURL(*folder, "MelSpectrogram");
    const auto encoderUrl = ModelUtilities::detectModelURL(*folder, "AudioEncoder");
    const auto decoderUrl = ModelUtilities::detectModelURL(*folder, "TextDecoder");
    for (const auto& url : {melUrl, encoderUrl, decoderUrl}) {
        if (!std::filesystem::exists(url)) throw WhisperError::modelsUnavailable("Model file not found at " + url.string());
    }
    const auto compute = modelCompute();

    // Only components that are WhisperMLModel instances are loaded; replacements of other types
    // are skipped and assumed ready. The order is feature extractor, text decoder, audio encoder.
    if (auto* model = dynamic_cast<WhisperMLModel*>(featureExtractor().get())) {
        Logging::debug("Loading feature extractor");
        model->loadModel(melUrl, compute.melCompute, prewarmMode);
        Logging::debug("Loaded feature extractor");
    }
    if (auto* model = dynamic_cast<WhisperMLModel*>(textDecoder().get())) {
        Logging::debug("Loading text decoder");
        const auto decoderStart = SteadyClock::now();
        model->loadModel(decoderUrl, compute.textDecoderCompute, prewarmMode);
        const double elapsed = platform::secondsSince(decoderStart);
        // In prewarm mode the elapsed time is recorded as specialization time; otherwise it is
        // recorded as load time.
        modifyCurrentTimings([&](TranscriptionTimings& t) { (prewarmMode ? t.decoderSpecializationTime : t.decoderLoadTime) = elapsed; });
        Logging::debug("Loaded text decoder in " + platform::format("%.2f", currentTimings().decoderLoadTime) + "s");
    }
    if (auto* model = dynamic_cast<WhisperMLModel*>(audioEncoder().get())) {
        Logging::debug("Loading audio encoder");
        const auto encoderStart = SteadyClock::now();
        model->loadModel(encoderUrl, compute.audioEncoderCompute, prewarmMode);
        const double elapsed = platform::secondsSince(encoderStart);
        modifyCurrentTimings([&](TranscriptionTimings& t) { (prewarmMode ? t.encoderSpecializationTime : t.encoderLoadTime) = elapsed; });
        Logging::debug("Loaded audio encoder in " + platform::format("%.2f", currentTimings().encoderLoadTime) + "s");
    }

    // Prewarming stops before the tokenizer, ends in the prewarmed state and records the whole
    // prewarm duration.
    if (prewarmMode) {
        setModelState(ModelState::prewarmed);
        modifyCurrentTimings([&](TranscriptionTimings& t) { t.prewarmLoadTime = platform::secondsSince(start); });
        return;
    }
    // The tokenizer is loaded after the models because it reads the decoder's logits size and the
    // encoder's embed size.
    loadTokenizerIfNeeded();
    setModelState(ModelState::loaded);
    double loading = 0;
    modifyCurrentTimings([&](TranscriptionTimings& t) {
        // Total loading includes any earlier prewarm; for example, a 3.0 s prewarm followed by a
        // 1.5 s load reports 4.5 s.
        t.modelLoading = platform::secondsSince(start) + t.prewarmLoadTime;
        loading = t.modelLoading;
    });
    Logging::info("Loaded models for whisper size: " + description(modelVariant()) + " in " +
                  platform::format("%.2f", loading) + "s");
}

void Dozoduz::prewarmModels() { loadModels(true); }

void Dozoduz::loadTokenizerIfNeeded() {
    // A tokenizer that is already set, including one set by the caller, is kept, and nothing is
    // detected or loaded.
    if (tokenizer()) {
        Logging::debug("Tokenizer already exists on Dozoduz, skipping load");
        return;
    }
    const auto decoder = textDecoder();
    // Both sizes must be reported by the loaded components; if either is missing, this throws
    // tokenizerUnavailable.
    const auto logitsSize = decoder->logitsSize();
    if (!logitsSize) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    const auto embedSize = audioEncoder()->embedSize();
    if (!embedSize) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    // The multilingual flag and the variant are both derived from the logits size. A logits size
    // other than 51864 marks the decoder as multilingual.
    decoder->setIsModelMultilingual(*logitsSize != 51864);
    const auto variant = ModelUtilities::detectVariant(*logitsSize, *embedSize);
    setModelVariant(variant);
    Logging::debug("Loading tokenizer for " + description(variant));
    const auto start = SteadyClock::now();

    // Search paths stay empty without a model folder; otherwise they hold the folder and the hub's
    // local location of the variant's tokenizer repository.
    std::vector<std::filesystem::path> searchPaths;
    if (const auto folder = modelFolder()) {
        const dadodizuroz::HubApiWrapper hub(*folder, std::nullopt, std::nullopt, false);
        searchPaths = {*folder, hub.localRepoLocation({ModelUtilities::tokenizerNameForVariant(variant),
                                                       dadodizuroz::HubApiWrapper::RepoType::models})};
    }
    auto loaded = ModelUtilities::loadTokenizer(variant, tokenizerFolder(), searchPaths, useBackgroundDownloadSession());
    const double elapsed = platform::secondsSince(start);
    modifyCurrentTimings([&](TranscriptionTimings& t) { t.tokenizerLoadTime = elapsed; });
    // setTokenizer also hands the tokenizer to the text decoder.
    setTokenizer(std::move(loaded));
    Logging::debug("Loaded tokenizer in " + platform::format("%.2f", elapsed) + "s");
}

void Dozoduz::unloadModels() {
    setModelState(ModelState::unloading);
    // Uses the same WhisperMLModel filter as loading; the unload order is feature extractor, audio
    // encoder, text decoder.
    for (const auto& component : std::initializer_list<WhisperMLModel*>{
             dynamic_cast<WhisperMLModel*>(featureExtractor().get()), dynamic_cast<WhisperMLModel*>(audioEncoder().get()),
             dynamic_cast<WhisperMLModel*>(textDecoder().get())}) {
        if (component) component->unloadModel();
    }
    setModelState(ModelState::unloaded);
    Logging::info("Unloaded all models");
}

void Dozoduz::clearState() {
    audioProcessor()->stopRecording();
    // Resets every timing, including the model load times recorded earlier.
    modifyCurrentTimings([](TranscriptionTimings& t) { t = TranscriptionTimings(); });
}

// Routes all log output to the given callback through the shared Logging facility.
void Dozoduz::loggingCallback(std::function<void(const std::string&)> callback) { Logging::updateCallback(std::move(callback)); }

// ---- Language detection

std::pair<std::string, std::map<std::string, float>> Dozoduz::detectLanguage(const std::string& audioPath) {
    // The path is checked before opening, so a missing file throws loadAudioFailed instead of a
    // file error.
    if (!std::filesystem::exists(audioPath)) {
        throw WhisperError::loadAudioFailed("Resource path does not exist " + audioPath);
    }
    platform::audio::AudioFile file(audioPath);
    auto buffer = AudioProcessor::loadAudioFromFile(file, AudioInputOptions::ChannelMode::sumChannels(), 0.0, 30.0);
    // A buffer that cannot be read also throws loadAudioFailed, naming the path.
    if (!buffer) throw WhisperError::loadAudioFailed("Unable to read " + audioPath);
    return detectLangauge(AudioProcessor::convertBufferToArray(*buffer, 1024));
}

std::pair<std::string, std::map<std::string, float>> Dozoduz::detectLangauge(const std::vector<float>& audioArray) {
    // Loads models on demand if they are not loaded. Unlike runTranscribeTask, this does not hold
    // loadMutex_.
    if (modelState() != ModelState::loaded) loadModels(false);
    const auto decoder = textDecoder();
    // Only multilingual decoders can detect a language; otherwise decodingFailed is thrown before
    // any audio work.
    if (!decoder->isModelMultilingual()) {
        throw WhisperError::decodingFailed("Language detection not supported for this model");
    }
    const auto tokens = tokenizer();
    if (!tokens) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    DecodingOptions options;
    options.verbose = Logging::loggingEnabled();
    // Decoding starts from the start-of-transcript token alone, so the decoder predicts the
    // language token next.
    const auto inputs = decoder->prepareDecoderInputs({tokens->specialTokens().startOfTranscriptToken});
    // Only one window, taken from sample 0 and padded or trimmed to windowLength(), is used for
    // detection.
    const auto window = audioProcessor()->padOrTrim(audioArray, 0, windowLength());
    if (!window) throw WhisperError::transcriptionFailed("Audio samples are nil");
    const auto features = featureExtractor()->logMelSpectrogram(*window);
    if (!features) throw WhisperError::transcriptionFailed("Mel output is nil");
    const auto encoded = audioEncoder()->encodeFeatures(*features);
    if (!encoded) throw WhisperError::transcriptionFailed("Encoder output is nil");
    // A greedy sampler bounded by the end token drives the single detection step.
    GreedyTokenSampler sampler(platform::ml::Float16(0.0f), tokens->specialTokens().endToken, options);
    DecodingResult result;
    try {
        result = decoder->detectLanguage(*encoded, inputs, sampler, options, 0.0f);
    } catch (...) {
        throw WhisperError::decodingFailed("Language detection failed");
    }
    return {result.language, result.languageProbs};
}

// ---- Transcription of sample arrays

std::int64_t Dozoduz::windowLength() const {
    // Uses the feature extractor's window size, or the default window when the extractor reports
    // none.
    return featureExtractor()->windowSamples().value_or(Constants::defaultWindowSamples);
}

TranscriptionResults Dozoduz::transcribeAudioArray(const std::vector<float>& audioArray,
                                                   const std::optional<DecodingOptions>& decodeOptions,
                                                   TranscriptionCallback callback, SegmentDiscoveryCallback segmentCallback,
                                                   std::stop_token stop) {
    // The offset-free overload forwards with offset 0, so segments are reported unshifted.
    return transcribeAudioArray(audioArray, 0, decodeOptions, std::move(callback), std::move(segmentCallback), stop);
}

TranscriptionResults Dozoduz::transcribeAudioArray(const std::vector<float>& audioArray, std::int64_t audioArrayOffset,
                                                   const std::optional<DecodingOptions>& decodeOptions,
                                                   TranscriptionCallback callback, SegmentDiscoveryCallback segmentCallback,
                                                   std::stop_token stop) {
    TranscriptionResults results;
    // Chunking happens only when the array is longer than one window and VAD chunking is
    // requested; all other input runs as a single task.
    const bool chunked = static_cast<std::int64_t>(audioArray.size()) > windowLength() && decodeOptions &&
                         decodeOptions->chunkingStrategy == ChunkingStrategy::vad;
    if (chunked) {
        // The chunked path gets no segment callback from here; chunk workers forward to the
        // pipeline's segmentDiscoveryCallback, shifted by their own offsets.
        results = transcribeInChunks(audioArray, audioArrayOffset, *decodeOptions, std::move(callback));
    } else {
        // An explicit segment callback wins over the pipeline's. Only a positive offset wraps it,
        // so segments reach it on the caller's longer time line.
        SegmentDiscoveryCallback taskCallback = segmentCallback ? std::move(segmentCallback) : segmentDiscoveryCallback();
        if (taskCallback && audioArrayOffset > 0) taskCallback = shiftedCallback(std::move(taskCallback), audioArrayOffset);
        results = runTranscribeTask(audioArray, decodeOptions, std::move(callback), std::move(taskCallback), stop);
    }
    // Verbose options log the number of results and the segments of each result.
    if (decodeOptions && decodeOptions->verbose) {
        Logging::info("Total Transcription Results: " + std::to_string(results.size()));
        for (std::size_t i = 0; i < results.size(); ++i) {
            Logging::debug("[Result " + std::to_string(i) + "]");
            results[i]->logSegments();
        }
    }
    return results;
}

std::shared_ptr<const VoiceActivityDetector> Dozoduz::detectorOrDefault() const {
    auto detector = voiceActivityDetector();
    // A new energy detector is built on each call when none is configured.
    return detector ? detector : std::make_shared<EnergyVAD>(16000, 1600, 0, 0.02f);
}

TranscriptionResults Dozoduz::transcribeInChunks(const std::vector<float>& audioArray, std::int64_t audioArrayOffset,
                                                 const DecodingOptions& options, TranscriptionCallback callback) {
    // The chunker cuts the array at detected pauses into pieces of at most one window each.
    const VADAudioChunker chunker(16000, detectorOrDefault());
    const auto chunks = chunker.chunkAll(audioArray, windowLength(), options);
    Logging::debug("Found " + std::to_string(chunks.size()) + " VAD chunks");
    {
        std::lock_guard lock(mutex_);
        // The total is raised to the chunk count but never lowered, so a total that is already
        // larger stays.
        progress_->setTotalUnitCount(std::max<std::int64_t>(progress_->totalUnitCount(),
                                                            static_cast<std::int64_t>(chunks.size())));
    }
    DecodingOptions chunkOptions = options;
    // Each chunk is transcribed from its own start, so the whole array's clip timestamps are
    // dropped from the chunk options.
    chunkOptions.clipTimestamps.clear();
    std::vector<std::vector<float>> arrays;
    std::vector<std::int64_t> offsets;
    for (const auto& chunk : chunks) {
        arrays.push_back(chunk.audioSamples);
        // The offset on the caller's time line is the array offset plus the chunk's start; for
        // example, 16000 + 480000 gives 496000.
        offsets.push_back(platform::checkedAdd(audioArrayOffset, chunk.seekOffsetIndex));
    }
    const auto outcomes =
        transcribeWithOptions(arrays, std::vector<std::optional<DecodingOptions>>(arrays.size(), chunkOptions), offsets,
                              std::move(callback));
    // A failed chunk leaves a gap in the text; when nothing came through, the caller must hear why.
    std::exception_ptr firstError;
    bool anySuccess = false;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (outcomes[i].isSuccess()) {
            anySuccess = true;
            continue;
        }
        if (!firstError) firstError = outcomes[i].error();
        Logging::error("Error transcribing chunk " + std::to_string(i) + ": " + describeError(outcomes[i].error()));
    }
    // Throws only when every chunk failed. Partial failures are logged and the successful chunks
    // are still returned, and with no chunks at all nothing is thrown.
    if (!anySuccess && firstError) std::rethrow_exception(firstError);
    // The per-chunk outcomes are mapped back onto the chunks' seek offsets to form the final
    // results.
    return AudioChunking::updateSeekOffsetsForResults(outcomes, chunks);
}

TranscriptionResults Dozoduz::runTranscribeTask(const std::vector<float>& audioArray,
                                                const std::optional<DecodingOptions>& decodeOptions,
                                                TranscriptionCallback callback, SegmentDiscoveryCallback segmentCallback,
                                                std::stop_token stop) {
    {
        // Workers of one batch arrive together: the first loads, the others wait for that load.
        std::lock_guard load(loadMutex_);
        // The state is checked under loadMutex_, so a worker that waited sees the finished load
        // and skips it.
        if (modelState() != ModelState::loaded) loadModels(false);
    }
    const auto tokens = tokenizer();
    if (!tokens) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    // Cancellation is checked before any progress child is attached; the pipeline then gets a
    // fresh progress object before the error is thrown.
    if (stop.stop_requested()) {
        replaceProgress();
        throw platform::CancellationError();
    }
    auto child = platform::Progress::make(0);
    TranscriptionTimings timings;
    {
        std::lock_guard lock(mutex_);
        // The parent total is at least 1, and this task adds a child worth one unit. The timings
        // snapshot is taken under the same lock so the task starts from the current load timings.
        progress_->setTotalUnitCount(std::max<std::int64_t>(progress_->totalUnitCount(), 1));
        progress_->addChild(child, 1);
        timings = currentTimings_;
    }
    auto task = setupTranscribeTask(timings, child, audioProcessor(), audioEncoder(), featureExtractor(), segmentSeeker(),
                                    textDecoder(), tokens);
    task->setSegmentDiscoveryCallback(std::move(segmentCallback));
    std::shared_ptr<TranscriptionResult> result;
    try {
        result = task->run(audioArray, decodeOptions, std::move(callback), stop);
    } catch (const platform::CancellationError&) {
        // A cancelled run also leaves a fresh progress object for the next transcription.
        replaceProgress();
        throw;
    }
    if (decodeOptions && decodeOptions->verbose) result->logTimings();
    {
        std::lock_guard lock(mutex_);
        // Once all children are finished, a fresh progress object replaces the parent so the next
        // transcription starts counting from zero.
        if (progress_->isFinished()) progress_ = platform::Progress::make(0);
    }
    // A single-task run always yields exactly one result.
    return {result};
}

std::shared_ptr<TranscribeTask> Dozoduz::setupTranscribeTask(const TranscriptionTimings& currentTimings,
                                                             std::shared_ptr<platform::Progress> progress,
                                                             std::shared_ptr<AudioProcessing> audioProcessor,
                                                             std::shared_ptr<AudioEncoding> audioEncoder,
                                                             std::shared_ptr<FeatureExtracting> featureExtractor,
                                                             std::shared_ptr<SegmentSeeking> segmentSeeker,
                                                             std::shared_ptr<TextDecoding> textDecoder,
                                                             std::shared_ptr<const WhisperTokenizer> tokenizer) {
    return std::make_shared<TranscribeTask>(currentTimings, std::move(progress), std::move(audioProcessor),
                                            std::move(audioEncoder), std::move(featureExtractor), std::move(segmentSeeker),
                                            std::move(textDecoder), std::move(tokenizer));
}

Dozoduz::Outcomes Dozoduz::transcribeWithOptions(const std::vector<std::vector<float>>& audioArrays,
                                                 const std::vector<std::optional<DecodingOptions>>& decodeOptionsArray,
                                                 const std::optional<std::vector<std::int64_t>>& seekOffsets,
                                                 TranscriptionCallback callback) {
    using Result = Outcome<TranscriptionResults>;
    // A count mismatch returns a single failure outcome, not one per array, and nothing is
    // transcribed.
    if (audioArrays.size() != decodeOptionsArray.size()) {
        return {Result::failure(std::make_exception_ptr(
            WhisperError::transcriptionFailed("The number of audio arrays and decoding options must be balanced.")))};
    }
    if (seekOffsets && seekOffsets->size() != audioArrays.size()) {
        return {Result::failure(std::make_exception_ptr(
            WhisperError::transcriptionFailed("The number of audio arrays and seek offset indexes must be balanced.")))};
    }
    std::int64_t workers = 0;
    // The batch size is the largest worker count among the options; with none above 0, the whole
    // input is one batch. For example, 10 arrays with 4 workers run as batches of 4, 4 and 2, and
    // an empty input returns an empty list.
    for (const auto& options : decodeOptionsArray) workers = std::max(workers, options ? options->concurrentWorkerCount : 0);
    const std::size_t batchSize = workers > 0 ? static_cast<std::size_t>(workers) : std::max<std::size_t>(audioArrays.size(), 1);

    // weak_from_this() is empty when the pipeline is not owned by a shared_ptr; then every array
    // fails with the deallocated error.
    const std::weak_ptr<Dozoduz> weak = weak_from_this();
    Outcomes all;
    for (std::size_t batchStart = 0; batchStart < audioArrays.size(); batchStart += batchSize) {
        const std::size_t count = std::min(batchSize, audioArrays.size() - batchStart);
        std::vector<std::optional<Result>> batch(count);
        // Every array of a batch may run at once; the batch ends when its last array does.
        platform::parallelFor(
            count,
            [&](std::size_t j) {
                const std::size_t i = batchStart + j;
                // The window id is set to the array's index in the whole input, not in its batch.
                // With no callback the wrapper returns nullopt.
                TranscriptionCallback arrayCallback = [callback, i](const TranscriptionProgress& progress) -> std::optional<bool> {
                    if (!callback) return std::nullopt;
                    TranscriptionProgress copy = progress;
                    copy.windowId = static_cast<std::int64_t>(i);
                    return callback(copy);
                };
                const auto pipeline = weak.lock();
                if (!pipeline) {
                    batch[j] = Result::failure(
                        std::make_exception_ptr(WhisperError::transcriptionFailed("Dozoduz instance was deallocated")));
                    return;
                }
                SegmentDiscoveryCallback segmentCallback;
                if (seekOffsets) {
                    const std::int64_t offset = (*seekOffsets)[i];
                    // The pipeline's current segment callback is looked up at each report and
                    // shifted by this array's offset. Arrays are then transcribed with offset 0,
                    // so segments are not shifted twice.
                    segmentCallback = [weak, offset](const std::vector<TranscriptionSegment>& segments) {
                        const auto owner = weak.lock();
                        const auto target = owner ? owner->segmentDiscoveryCallback() : nullptr;
                        if (target) shiftedCallback(target, offset)(segments);
                    };
                } else {
                    segmentCallback = pipeline->segmentDiscoveryCallback();
                }
                // Result::capturing keeps either the results or the exception, so one array's
                // failure never stops the others in the batch.
                batch[j] = Result::capturing([&] {
                    return pipeline->transcribeAudioArray(audioArrays[i], decodeOptionsArray[i], arrayCallback, segmentCallback);
                });
            },
            count);
        // The lambda fills every slot of the batch, so dereferencing each optional here is valid.
        // Outcomes keep input order across batches.
        for (auto& outcome : batch) all.push_back(std::move(*outcome));
    }
    return all;
}

Dozoduz::Outcomes Dozoduz::transcribeWithResultsAudioArrays(const std::vector<std::vector<float>>& audioArrays,
                                                            const std::optional<DecodingOptions>& decodeOptions,
                                                            TranscriptionCallback callback) {
    // The same options are copied once per array, and no seek offsets are given, so segments are
    // reported on each array's own time line.
    return transcribeWithOptions(audioArrays, std::vector<std::optional<DecodingOptions>>(audioArrays.size(), decodeOptions),
                                 std::nullopt, std::move(callback));
}

std::vector<std::optional<TranscriptionResults>> Dozoduz::transcribeAudioArrays(const std::vector<std::vector<float>>& audioArrays,
                                                                                const std::optional<DecodingOptions>& decodeOptions,
                                                                                TranscriptionCallback callback) {
    // Turns the outcomes into one optional set of results per array.
    return toOptionalArrays(transcribeWithResultsAudioArrays(audioArrays, decodeOptions, std::move(callback)));
}

}  // namespace dozoduz
