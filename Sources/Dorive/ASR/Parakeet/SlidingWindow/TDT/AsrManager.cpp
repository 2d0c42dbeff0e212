/*
 * Runs TDT transcription over a held model set. Sample arrays, files and PCM buffers become
 * resampled samples that are either decoded as one padded window or, when longer than
 * maxModelSamples, handed to ChunkProcessor. Model handles live in models_ under mutex_, and the
 * accessors copy the whole set, so a caller gets a consistent set even if cleanup runs meanwhile.
 * Long runs open a progress session first and finish or fail it afterwards. Files above the
 * streaming threshold are read through a disk-backed sample source rather than resampled whole.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Dorive/Shared/ASRConstants.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Dorive/Shared/AudioSourceFactory.hpp"
#include "Dorive/Shared/MLArrayCache.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>

#include <cmath>

namespace dorive {

namespace fs = std::filesystem;
using platform::ml::MLMultiArrayDataType;

AsrManager::AsrManager(ASRConfig config, std::optional<AsrModels> models, std::shared_ptr<platform::Clock> clock)
    : config_(std::move(config)), clock_(clock ? std::move(clock) : platform::Clock::system()) {
    // Models given to the constructor are stored without the load log lines that loadModels
    // writes.
    if (models) loadModelsQuietly(*models);
    // The pool is made ready for the first window, and a progress session is open for the first long run. Both
    // are quick, so they are done here rather than in the background.
    sharedMLArrayCache().prewarm({
        {{1, ASRConstants::maxModelSamples}, MLMultiArrayDataType::float32},
        {{1}, MLMultiArrayDataType::int32},
        {{2, 1, ASRConstants::decoderHiddenSize}, MLMultiArrayDataType::float32},
    });
    progressEmitter_.ensureSession();
}

void AsrManager::loadModelsQuietly(const AsrModels& models) {
    std::lock_guard lock(mutex_);
    models_.asrModels = models;
    models_.preprocessor = models.preprocessor;
    models_.encoder = models.encoder;
    models_.decoder = models.decoder;
    models_.joint = models.joint;
    // The vocabulary is copied once into a shared const object, so snapshots share that object
    // rather than copying the vocabulary each time.
    models_.vocabulary = std::make_shared<const Vocabulary>(models.vocabulary);
}

AsrManager::Models AsrManager::snapshot() const {
    std::lock_guard lock(mutex_);
    return models_;
}

std::shared_ptr<platform::ml::MLModel> AsrManager::preprocessorModel() const { return snapshot().preprocessor; }
std::shared_ptr<platform::ml::MLModel> AsrManager::encoderModel() const { return snapshot().encoder; }
std::shared_ptr<platform::ml::MLModel> AsrManager::decoderModel() const { return snapshot().decoder; }
std::shared_ptr<platform::ml::MLModel> AsrManager::jointModel() const { return snapshot().joint; }
std::optional<AsrModels> AsrManager::asrModels() const { return snapshot().asrModels; }
std::shared_ptr<const Vocabulary> AsrManager::vocabulary() const { return snapshot().vocabulary; }

std::optional<AsrModelVersion> AsrManager::modelVersion() const {
    std::lock_guard lock(mutex_);
    if (!models_.asrModels) return std::nullopt;
    return models_.asrModels->version;
}

int AsrManager::decoderLayerCount() const {
    const auto version = modelVersion();
    // Falls back to 2 decoder layers while no model set is held.
    return version ? decoderLayers(*version) : 2;
}

// Clamped to at least 1, so a zero or negative setting still yields one.
int AsrManager::parallelChunkConcurrency() const { return std::max(config_.parallelChunkConcurrency, 1); }

bool AsrManager::melChunkContext() const {
    if (config_.melChunkContextOverride) return *config_.melChunkContextOverride;
    // An explicit override wins. Otherwise mel chunk context is on for every version except v3,
    // and also when no models are held, since nullopt compares unequal to v3.
    return modelVersion() != AsrModelVersion::v3;
}

bool AsrManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    if (!models_.decoder || !models_.joint || !models_.preprocessor) return false;
    // The decoder, joint and preprocessor are always required. The encoder is required only when a
    // held version is not tdtCtc110m, so with no asrModels held it is not checked.
    const bool separateEncoder = models_.asrModels && models_.asrModels->version != AsrModelVersion::tdtCtc110m;
    return !separateEncoder || models_.encoder != nullptr;
}

void AsrManager::loadModels(const AsrModels& models) {
    logger_.info("Loading AsrManager with provided models");
    loadModelsQuietly(models);
    logger_.info("AsrManager loaded successfully with provided models");
}

std::shared_ptr<AsrManager> AsrManager::makeWorkerClone() const {
    const auto models = asrModels();
    if (!models) return nullptr;
    // Returns null without a model set. Otherwise it returns a new manager on the same config,
    // models and clock, which has its own lock and progress emitter.
    return std::make_shared<AsrManager>(config_, models, clock_);
}

// Only the shared array cache is cleared; the models stay loaded.
void AsrManager::reset() { sharedMLArrayCache().clear(); }

void AsrManager::cleanup() {
    {
        std::lock_guard lock(mutex_);
        // The model handles are dropped here, but the vocabulary pointer is left as it is.
        models_.asrModels.reset();
        models_.preprocessor.reset();
        models_.encoder.reset();
        models_.decoder.reset();
        models_.joint.reset();
    }
    sharedMLArrayCache().clear();
    logger_.info("AsrManager resources cleaned up");
}

ProgressEmitter::Stream AsrManager::transcriptionProgressStream() { return progressEmitter_.ensureSession(); }

double AsrManager::secondsSince(platform::Clock::Instant start) const {
    return std::chrono::duration<double>(clock_->now() - start).count();
}

AsrManager::ProgressHandler AsrManager::progressHandler() {
    // The handler holds only a weak reference, so it does nothing once the manager is gone, and it
    // does nothing if the manager is not owned by a shared_ptr. Progress is clamped into 0..1.
    std::weak_ptr<AsrManager> weak = weak_from_this();
    return [weak](double progress) {
        if (const auto engine = weak.lock()) engine->progressEmitter_.report(std::clamp(progress, 0.0, 1.0));
    };
}

// ---- transcription ----

ASRResult AsrManager::transcribe(std::vector<float> samples, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stop) {
    // A progress session is opened only for input longer than one model window. On failure, the
    // session is failed with the same exception before that exception is rethrown.
    const bool long_ = samples.size() > static_cast<std::size_t>(ASRConstants::maxModelSamples);
    if (long_) progressEmitter_.ensureSession();
    try {
        ASRResult result = transcribeWithState(std::move(samples), decoderState, language, stop);
        if (long_) progressEmitter_.finishSession();
        return result;
    } catch (...) {
        if (long_) progressEmitter_.failSession(std::current_exception());
        throw;
    }
}

ASRResult AsrManager::transcribeWithState(std::vector<float> samples, TdtDecoderState& decoderState,
                                          std::optional<Language> language, std::stop_token stop) {
    if (!isAvailable()) throw ASRError::notInitialized();
    const auto n = static_cast<std::int64_t>(samples.size());
    // Input shorter than the minimum for the configured rate is rejected before any decoding.
    if (n < ASRConstants::minimumRequiredSamples(config_.sampleRate)) throw ASRError::invalidAudioData();
    const auto startTime = clock_->now();

    // Input longer than one model window moves into an in-memory source, and ChunkProcessor
    // decodes it chunk by chunk with progress reporting.
    if (n > ASRConstants::maxModelSamples) {
        ChunkProcessor processor;
        processor.sampleSource = std::make_shared<ArrayAudioSampleSource>(std::move(samples));
        processor.totalSamples = n;
        return processor.process(*this, startTime, progressHandler(), language, stop);
    }

    // A single window may be frame-aligned and is then zero-padded to maxModelSamples.
    // alignedLength tells the model how much of it is real, and the reported duration uses the
    // unpadded count n.
    auto [window, alignedLength] = frameAlignedAudio(std::move(samples), true);
    window.resize(ASRConstants::maxModelSamples, 0.0f);
    const auto inference = executeMLInferenceWithTimings(window, alignedLength, std::nullopt, decoderState, 0, true, 0,
                                                         language, std::nullopt, std::nullopt, stop);
    const auto& hypothesis = inference.hypothesis;
    return assembleResult(hypothesis.ySequence, hypothesis.timestamps, hypothesis.tokenConfidences,
                          hypothesis.tokenDurations, static_cast<double>(n) / config_.sampleRate, secondsSince(startTime));
}

ASRResult AsrManager::transcribe(const fs::path& url, TdtDecoderState& decoderState, std::optional<Language> language,
                                 std::stop_token stop) {
    if (config_.streamingEnabled) {
        bool diskBacked = false;
        {
            // The file is opened in its own scope so that it is closed before either path opens it
            // again.
            const platform::audio::AudioFile file(url);
            const double rate = file.processingFormat().sampleRate;
            // The resampled length is estimated from the file's own rate. For example, a 48 kHz
            // file of 480000 frames with a 16 kHz config gives ceil(16000 / 48000 * 480000) =
            // 160000 samples, which is then compared with streamingThreshold.
            const double estimate = std::ceil(static_cast<double>(config_.sampleRate) / rate * static_cast<double>(file.length()));
            diskBacked = estimate > static_cast<double>(config_.streamingThreshold);
        }
        if (diskBacked) return transcribeDiskBacked(url, decoderState, language, stop);
    }
    return transcribe(audioConverter_.resampleAudioFile(url), decoderState, language, stop);
}

ASRResult AsrManager::transcribe(const platform::audio::PCMBuffer& buffer, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stop) {
    return transcribe(audioConverter_.resampleBuffer(buffer), decoderState, language, stop);
}

ASRResult AsrManager::transcribeDiskBacked(const fs::path& url, TdtDecoderState&, std::optional<Language> language,
                                           std::stop_token stop) {
    if (!isAvailable()) throw ASRError::notInitialized();
    const auto startTime = clock_->now();
    const AudioSourceFactory factory;
    auto made = factory.makeDiskBackedSource(url, config_.sampleRate);
    auto source = std::make_shared<DiskBackedAudioSampleSource>(std::move(made.source));
    const std::int64_t n = source->sampleCount();
    // The disk-backed source is cleaned up on every exit: too short, success or failure.
    if (n < ASRConstants::minimumRequiredSamples(config_.sampleRate)) {
        source->cleanup();
        throw ASRError::invalidAudioData();
    }
    const bool long_ = n > ASRConstants::maxModelSamples;
    if (long_) progressEmitter_.ensureSession();
    try {
        ChunkProcessor processor;
        processor.sampleSource = source;
        processor.totalSamples = n;
        ASRResult result = processor.process(*this, startTime, progressHandler(), language, stop);
        source->cleanup();
        if (long_) progressEmitter_.finishSession();
        return result;
    } catch (...) {
        source->cleanup();
        if (long_) progressEmitter_.failSession(std::current_exception());
        throw;
    }
}

std::pair<std::vector<float>, int> AsrManager::frameAlignedAudio(std::vector<float> samples, bool allowAlignment) {
    const auto n = static_cast<std::int64_t>(samples.size());
    const std::int64_t frame = ASRConstants::samplesPerEncoderFrame;
    const std::int64_t frames = (n + frame - 1) / frame;
    // Pads to a whole number of encoder frames only when alignment is allowed, the length is not
    // already aligned, and the count is under 188 frames. For example, 2.5 frames' worth of
    // samples rounds up to 3 frames, and both the samples and the valid length become 3 frames
    // long. Otherwise the samples and their length come back unchanged.
    if (allowAlignment && n % frame != 0 && frames < 188) {
        samples.resize(static_cast<std::size_t>(frames * frame), 0.0f);
        return {std::move(samples), static_cast<int>(frames * frame)};
    }
    return {std::move(samples), static_cast<int>(n)};
}

ASRResult AsrManager::assembleResult(const std::vector<int>& tokenIds, const std::vector<int>& timestamps,
                                     const std::vector<float>& confidences, const std::vector<int>& durations,
                                     double duration, double processingTime) const {
    ASRResult result;
    result.text = convertTokensToText(tokenIds);
    result.tokenTimings = createTokenTimings(tokenIds, timestamps, confidences, durations);
    // The blank test here trims the text, whereas the window decoding path uses its own ASCII
    // whitespace test.
    result.confidence = calculateConfidence(static_cast<int>(tokenIds.size()), platform::text::trimmed(result.text).empty(),
                                            confidences);
    result.duration = duration;
    result.processingTime = processingTime;
    return result;
}

}  // namespace dorive
