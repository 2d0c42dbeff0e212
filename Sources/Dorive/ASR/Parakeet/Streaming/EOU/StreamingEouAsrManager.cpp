/*
 * Drives the Parakeet end-of-utterance streaming model: it loads the encoder, decoder, joint and
 * tokenizer, accepts audio resampled into one buffer, and cuts that buffer into overlapping
 * windows for processChunk. Every public operation takes the one mutex; the Locked helpers and
 * runChunkLoop expect it to be held already and are called only from such operations. Loading
 * resets the encoder caches and the audio buffer, finishing drains the buffer with zero padding
 * and hands back the accumulated tokens, reset clears all stream state, and cleanup also drops the
 * models, after which chunks fail until models are loaded again.
 */
#include "Dorive/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"

#include "Dorive/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Dorive/Shared/ModelNames.hpp"
#include "Platform/Files/Files.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace dorive {

namespace fs = std::filesystem;
using platform::ml::MLModel;
using platform::ml::MLMultiArrayDataType;

namespace {

// Silence durations are turned into sample counts at this rate.
constexpr double sampleRate = 16000;
const std::string fusedFile = "decoder_joint_decision_fused.mlmodelc";

// A value outside the three enumerators falls back to the 320 ms repository.
Repo repoFor(StreamingChunkSize size) {
    switch (size) {
        case StreamingChunkSize::ms160: return Repo::parakeetEou160;
        case StreamingChunkSize::ms320: return Repo::parakeetEou320;
        case StreamingChunkSize::ms1280: return Repo::parakeetEou1280;
    }
    return Repo::parakeetEou320;
}

}  // namespace

// The mel front end is built with 128 bands, the same height as the features tensor and the zero
// pre-cache.
StreamingEouAsrManager::StreamingEouAsrManager(platform::ml::MLModelConfiguration configuration,
                                               StreamingChunkSize chunkSize, std::int64_t eouDebounceMs,
                                               bool debugFeatures)
    : melProcessor_(AudioMelSpectrogram::makeParakeetFrontEnd(128)),
      chunkSize_(chunkSize),
      eouDebounceMs_(eouDebounceMs),
      configuration_(std::move(configuration)),
      debugFeatures_(debugFeatures) {
    logger_.info("Initialized with chunk size: " + std::to_string(durationMs(chunkSize_)) +
                 "ms, EOU debounce: " + std::to_string(eouDebounceMs_) + "ms");
}

bool StreamingEouAsrManager::eouDetected() const {
    std::lock_guard lock(mutex_);
    return eouDetected_;
}

std::int64_t StreamingEouAsrManager::eouDebounceMs() const {
    std::lock_guard lock(mutex_);
    return eouDebounceMs_;
}

void StreamingEouAsrManager::setEouDebounceMs(std::int64_t milliseconds) {
    std::lock_guard lock(mutex_);
    eouDebounceMs_ = milliseconds;
}

platform::ml::MLModelConfiguration StreamingEouAsrManager::configuration() const {
    std::lock_guard lock(mutex_);
    return configuration_;
}

bool StreamingEouAsrManager::usesFusedDecoder() const {
    std::lock_guard lock(mutex_);
    // False before models are loaded, since there is no decoder yet.
    return rnntDecoder_ && rnntDecoder_->usesFusedModel();
}

void StreamingEouAsrManager::setEouCallback(TextCallback callback) {
    std::lock_guard lock(mutex_);
    eouCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setPartialCallback(TextCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    setPartialCallback(std::move(callback));
}

// The three getters return copies taken under the lock, so callers can keep them while decoding
// goes on.
std::vector<std::int64_t> StreamingEouAsrManager::getTokenTimestampsMs() {
    std::lock_guard lock(mutex_);
    return accumulatedTokenTimestampsMs_;
}

std::vector<std::string> StreamingEouAsrManager::getRawTokenStrings() {
    std::lock_guard lock(mutex_);
    return accumulatedRawTokenStrings_;
}

std::vector<std::int64_t> StreamingEouAsrManager::getEouTimestampsMs() {
    std::lock_guard lock(mutex_);
    return accumulatedEouTimestampsMs_;
}

std::string StreamingEouAsrManager::displayName() const {
    return "Parakeet EOU 120M (" + std::to_string(durationMs(chunkSize_)) + "ms)";
}

std::string StreamingEouAsrManager::getPartialTranscript() {
    std::lock_guard lock(mutex_);
    return transcriptLocked();
}

// The caller must hold the mutex; without a tokenizer the transcript is empty even when tokens
// exist.
std::string StreamingEouAsrManager::transcriptLocked() const {
    return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : std::string();
}

// ---- loading ----

void StreamingEouAsrManager::loadModelsFrom(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    loadModelsFromLocked(folder);
}

void StreamingEouAsrManager::loadModelsFromLocked(const fs::path& folder) {
    logger_.info("Loading CoreML models from " + folder.string() + "...");
    // Each load can throw; the models assigned before the failing one stay in place.
    streamingEncoder_ = MLModel::load(folder / ModelNames::ParakeetEOU::encoderFile, configuration_);
    decoder_ = MLModel::load(folder / ModelNames::ParakeetEOU::decoderFile, configuration_);
    joint_ = MLModel::load(folder / ModelNames::ParakeetEOU::jointFile, configuration_);
    tokenizer_ = std::make_unique<Tokenizer>(folder / ModelNames::ParakeetEOU::vocab);

    std::shared_ptr<MLModel> fused;
    const char* fusedSwitch = std::getenv("DORIVE_EOU_FUSED");
    // Only the exact value "1" selects the fused model.
    if (fusedSwitch && std::string_view(fusedSwitch) == "1") {
        std::error_code error;
        // A failed existence check counts as absent, so the reference path is used instead of
        // throwing.
        if (fs::exists(folder / fusedFile, error)) {
            fused = MLModel::load(folder / fusedFile, configuration_);
            logger_.info("DORIVE_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)");
        } else {
            logger_.warning("DORIVE_EOU_FUSED=1 set but " + fusedFile + " not found in " + folder.string() +
                            "; using reference decoder+joint path");
        }
    }
    // The fused model is passed as null unless it was loaded.
    rnntDecoder_ = std::make_unique<RnntDecoder>(decoder_, joint_, fused);
    // Caches are rebuilt and buffered audio dropped, but accumulated tokens and counters are left
    // as they were.
    resetStates();
    audioBuffer_.clear();
    logger_.info("Models loaded successfully.");
}

void StreamingEouAsrManager::loadModels(std::optional<fs::path> to,
                                        std::optional<platform::ml::MLModelConfiguration> configuration,
                                        ProgressHandler progressHandler, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    if (configuration) configuration_ = *configuration;
    const fs::path base = to ? *to : MLModelConfigurationUtils::defaultModelsDirectory() / "parakeet-eou-streaming";
    const Repo repo = repoFor(chunkSize_);
    const fs::path folder = base / folderName(repo);
    // The load closure calls the Locked variant because this thread already holds the mutex, and
    // locking it again would not be allowed.
    ModelHub::loadWithRecovery<bool>(
        repo, base, ModelNames::ParakeetEOU::requiredModels(), std::nullopt, DownloadConfig::defaultConfig(),
        progressHandler,
        [&] {
            loadModelsFromLocked(folder);
            return true;
        },
        stop);
}

void StreamingEouAsrManager::loadModels() { loadModels(std::nullopt, std::nullopt, {}); }

// ---- audio ----

void StreamingEouAsrManager::appendAudio(const platform::audio::PCMBuffer& buffer) {
    // Resampling is done before taking the lock, so conversion does not hold up other operations.
    const auto samples = audioConverter_.resampleBuffer(buffer);
    std::lock_guard lock(mutex_);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

std::string StreamingEouAsrManager::process(const platform::audio::PCMBuffer& audioBuffer) {
    const auto samples = audioConverter_.resampleBuffer(audioBuffer);
    std::lock_guard lock(mutex_);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    runChunkLoop();
    // The text is delivered through the callbacks and getPartialTranscript instead.
    return {};
}

void StreamingEouAsrManager::processBufferedAudio() {
    std::lock_guard lock(mutex_);
    runChunkLoop();
}

void StreamingEouAsrManager::runChunkLoop() {
    const auto window = static_cast<std::size_t>(chunkSamples(chunkSize_));
    const auto stride = static_cast<std::size_t>(shiftSamples(chunkSize_));
    // Windows overlap when the stride is shorter than the window: with window W and stride S, a
    // buffer of W + S samples gives two chunks and leaves W - S samples.
    while (audioBuffer_.size() >= window) {
        processChunk(std::span<const float>(audioBuffer_.data(), window));
        // If processChunk throws, this erase is skipped, so the same window is decoded again on
        // the next call.
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(std::min(audioBuffer_.size(), stride)));
    }
}

void StreamingEouAsrManager::injectSilence(double seconds) {
    // isfinite rejects NaN as well as the infinities.
    if (!std::isfinite(seconds) || seconds < 0) {
        throw ASRError::processingFailed("Silence of " + std::to_string(seconds) + " s cannot be injected");
    }
    // Truncation means very short durations add nothing: 0.00001 s gives 0.16 and so zero samples.
    const double count = std::trunc(seconds * sampleRate);
    // Beyond what a buffer can hold: refused rather than converted out of range.
    if (count >= 9.0e15) throw ASRError::processingFailed("Silence of " + std::to_string(seconds) + " s is too long");
    std::lock_guard lock(mutex_);
    audioBuffer_.insert(audioBuffer_.end(), static_cast<std::size_t>(count), 0.0f);
}

// ---- finishing and resetting ----

StreamingEouAsrManager::FinishedStream StreamingEouAsrManager::finishWithTokenTimestamps() {
    std::lock_guard lock(mutex_);
    // Every buffered sample is decoded: full windows as the chunk loop takes them, then the rest padded with
    // zeros, window by window, until no sample is left that no decoded stride covered.
    const auto window = static_cast<std::size_t>(chunkSamples(chunkSize_));
    const auto stride = static_cast<std::size_t>(shiftSamples(chunkSize_));
    // A tail shorter than the stride is erased whole by the min, so the loop ends; for example,
    // with a window of two strides, 1.5 strides of audio give two padded chunks.
    while (!audioBuffer_.empty()) {
        if (audioBuffer_.size() >= window) {
            processChunk(std::span<const float>(audioBuffer_.data(), window));
        } else {
            std::vector<float> padded(audioBuffer_);
            padded.resize(window, 0.0f);
            processChunk(padded);
        }
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(std::min(audioBuffer_.size(), stride)));
    }
    // Without a tokenizer an empty result is returned before the accumulators are touched.
    if (!tokenizer_) return {};
    // The moved-from vectors are cleared afterwards because a move leaves them in an unspecified
    // state; the end-of-utterance times are dropped rather than returned.
    FinishedStream finished{tokenizer_->decode(accumulatedTokenIds_), std::move(accumulatedTokenTimestampsMs_),
                            std::move(accumulatedRawTokenStrings_)};
    accumulatedTokenIds_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    return finished;
}

std::string StreamingEouAsrManager::finish() { return finishWithTokenTimestamps().text; }

void StreamingEouAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

void StreamingEouAsrManager::resetLocked() {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    debugFeatureBuffer_.clear();
    processedChunks_ = 0;
    eouDetected_ = false;
    eouFirstDetectedAt_.reset();
    totalSamplesProcessed_ = 0;
    // resetStates builds both arrays before assigning, so a throw leaves the old caches in place.
    try {
        resetStates();
    } catch (...) {
        // The caches that could not be made stay as they were.
    }
    if (rnntDecoder_) rnntDecoder_->resetState();
}

void StreamingEouAsrManager::resetStates() {
    // Both arrays are built before caches_ is assigned, so a throw in either build leaves the old
    // set whole.
    const auto preCache = EncoderCacheManager::createZeroArray({1, 128, preCacheSize(chunkSize_)}, MLMultiArrayDataType::float32);
    const auto caches = EncoderCacheManager::createInitialCaches({{17, 1, 70, 512}, {17, 1, 512, 8}, {1}});
    caches_ = {preCache, caches.channel, caches.time, caches.len};
}

void StreamingEouAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    resetLocked();
    // Reset comes first so that no stream state survives; the models are then released, and
    // processChunk throws notInitialized until they are loaded again.
    streamingEncoder_.reset();
    decoder_.reset();
    joint_.reset();
    rnntDecoder_.reset();
    tokenizer_.reset();
    caches_ = {};
    logger_.info("StreamingEouAsrManager resources cleaned up");
}

void StreamingEouAsrManager::saveDebugFeatures(const fs::path& to) {
    std::lock_guard lock(mutex_);
    nlohmann::json json;
    // The buffer is flat floats, so "count" is the number of values, not of frames.
    json["mel_features"] = debugFeatureBuffer_;
    json["count"] = debugFeatureBuffer_.size();
    // Written atomically, so a reader never sees a partly written file.
    platform::files::writeAtomically(to, json.dump(2));
    logger_.info("Dumped " + std::to_string(debugFeatureBuffer_.size()) + " features to " + to.string());
}

}  // namespace dorive
