/*
 * Implements loading, stream state and audio buffering for the Nemotron streaming manager. Each
 * public method takes mutex_ once and then calls private helpers that assume the lock is held.
 * Loading follows a fixed order: geometry, then encoder and decoder, then a shape check against
 * the geometry, then the remaining models and tokenizer, then fresh state, an encoder probe and
 * fresh state again. Audio is resampled into audioBuffer_; runChunkLoop feeds whole chunks to
 * processChunkLocked, and finishing pads the remainder before handing back the accumulated text
 * and timings.
 */
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"

#include "Dorive/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Dorive/Shared/ModelNames.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <algorithm>

namespace dorive {

namespace fs = std::filesystem;
using platform::ml::MLModel;
using platform::ml::MLMultiArrayDataType;

// Without a configuration the default for CPU and Neural Engine is used; the requested chunk size
// is fixed for the object's life.
StreamingNemotronAsrManager::StreamingNemotronAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration,
                                                         std::optional<NemotronChunkSize> requestedChunkSize)
    : requestedChunkSize_(requestedChunkSize),
      mlConfiguration_(configuration ? *configuration
                                     : MLModelConfigurationUtils::defaultConfiguration(
                                           platform::ml::MLComputeUnits::cpuAndNeuralEngine)) {}

NemotronStreamingConfig StreamingNemotronAsrManager::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

platform::ml::MLModelConfiguration StreamingNemotronAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

std::int64_t StreamingNemotronAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}

// True only after a load found the fused decoder-joint model in its folder.
bool StreamingNemotronAsrManager::usesFusedDecoderJoint() const {
    std::lock_guard lock(mutex_);
    return decoderJoint_ != nullptr;
}

void StreamingNemotronAsrManager::setPartialCallback(PartialTranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

void StreamingNemotronAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    setPartialCallback(std::move(callback));
}

std::string StreamingNemotronAsrManager::displayName() const {
    std::lock_guard lock(mutex_);
    // With chunkMs 2240 this gives "Nemotron 0.6B (2240ms)".
    return "Nemotron 0.6B (" + std::to_string(config_.chunkMs) + "ms)";
}

std::string StreamingNemotronAsrManager::getPartialTranscript() {
    std::lock_guard lock(mutex_);
    // Empty before a tokenizer is loaded; otherwise decodes every id accumulated since the last
    // finish or reset.
    return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : std::string();
}

std::vector<TokenTiming> StreamingNemotronAsrManager::getTokenTimings() {
    std::lock_guard lock(mutex_);
    return accumulatedTokenTimings_;
}

// ---- loading ----

void StreamingNemotronAsrManager::loadModelsFrom(const fs::path& folder) {
    // Holds the lock for the whole load, so no chunk can run against half-loaded models.
    std::lock_guard lock(mutex_);
    loadModelsFromLocked(folder);
}

void StreamingNemotronAsrManager::loadModelsFromLocked(const fs::path& folder) {
    logger_.info("Loading Nemotron CoreML models from " + folder.string() + "...");
    std::error_code error;
    // The error_code overload makes an unreadable path count as absent, so the requested size's
    // geometry is used.
    if (fs::exists(folder / ModelNames::NemotronStreaming::metadata, error)) {
        // If fromFile throws, the assignment does not happen and the previous config_ stays.
        config_ = NemotronStreamingConfig::fromFile(folder / ModelNames::NemotronStreaming::metadata);
        logger_.info("Loaded config: " + std::to_string(config_.chunkMs) + "ms chunks, " +
                     std::to_string(config_.chunkMelFrames) + " mel frames");
    } else {
        // Without metadata the folder is the requested variant: its own geometry, not the 2240 ms one.
        config_ = NemotronStreamingConfig::forChunkSize(requestedChunkSize_.value_or(NemotronChunkSize::ms2240));
    }
    // Encoder and decoder load before checkGeometry because it reads their declared input shapes.
    encoder_ = MLModel::load(folder / ModelNames::NemotronStreaming::encoderInt8File, mlConfiguration_);
    decoder_ = MLModel::load(folder / ModelNames::NemotronStreaming::decoderFile, mlConfiguration_);
    // Checked before anything is sized from the geometry.
    checkGeometry();
    melExtractor_.emplace(config_.melFeatures);
    joint_ = MLModel::load(folder / ModelNames::NemotronStreaming::jointFile, mlConfiguration_);
    // Dropped first so a fused model from an earlier folder is not kept when this folder has none.
    decoderJoint_.reset();
    if (fs::exists(folder / ModelNames::NemotronStreaming::decoderJointFile, error)) {
        decoderJoint_ = MLModel::load(folder / ModelNames::NemotronStreaming::decoderJointFile, mlConfiguration_);
        logger_.info("Loaded fused decoder_joint (B1) \u2014 merged inner-loop path enabled");
    }
    tokenizer_ = std::make_unique<Tokenizer>(folder / ModelNames::NemotronStreaming::tokenizer);
    // The probe needs fresh caches, and the second reset below discards whatever the probe left in
    // the stream state.
    resetStates();
    if (!probeLocked()) {
        throw ASRError::encoderInstantiationFailed(
            "Nemotron int8 encoder returned all-zero output on a load-time probe. The Neural Engine program did not "
            "instantiate (a cold-start failure of the machine-learning runtime); download the encoder model again "
            "or update it.");
    }
    resetStates();
    logger_.info("Nemotron models loaded successfully (" + std::to_string(config_.chunkMs) + "ms chunks).");
}

// The geometry must be one a chunk can run with, and the encoder and decoder must take what it describes.
void StreamingNemotronAsrManager::checkGeometry() const {
    const auto& c = config_;
    c.validate();
    const auto expect = [](const MLModel& model, const std::string& role, const std::string& name,
                           const std::vector<std::int64_t>& shape) {
        const auto& inputs = model.modelDescription().inputDescriptionsByName;
        const auto found = inputs.find(name);
        // An input that is absent or not a multi-array is not checked.
        if (found == inputs.end() || !found->second.multiArrayConstraint) return;
        const auto& declared = found->second.multiArrayConstraint->shape;
        // A declared shape with any negative dimension is treated as flexible and not compared.
        const bool known = std::all_of(declared.begin(), declared.end(), [](std::int64_t d) { return d >= 0; });
        if (known && declared != shape) {
            throw ASRError::processingFailed("The Nemotron " + role + " takes \"" + name + "\" as " +
                                             platform::ml::shapeDescription(declared) + ", the configuration gives " +
                                             platform::ml::shapeDescription(shape));
        }
    };
    // With the built-in geometry this expects [1, 128, 233].
    expect(*encoder_, "encoder", "mel", {1, c.melFeatures, c.totalMelFrames});
    expect(*encoder_, "encoder", "cache_channel", c.cacheChannelShape);
    expect(*encoder_, "encoder", "cache_time", c.cacheTimeShape);
    // Both LSTM states are [decoderLayers, 1, decoderHidden], e.g. [2, 1, 640].
    expect(*decoder_, "decoder", "h_in", {c.decoderLayers, 1, c.decoderHidden});
    expect(*decoder_, "decoder", "c_in", {c.decoderLayers, 1, c.decoderHidden});
}

void StreamingNemotronAsrManager::loadModels(std::optional<fs::path> to,
                                             std::optional<platform::ml::MLModelConfiguration> configuration,
                                             ProgressHandler progressHandler, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    // A given configuration replaces the stored one, so later loads use it too.
    if (configuration) mlConfiguration_ = *configuration;
    const Repo chosen = repo(requestedChunkSize_.value_or(NemotronChunkSize::ms2240));
    const fs::path base = to ? *to : MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = base / folderName(chosen);
    // The fused model and metadata are optional and so not required for the download.
    const std::set<std::string> required{ModelNames::NemotronStreaming::encoderInt8File,
                                         ModelNames::NemotronStreaming::decoderFile,
                                         ModelNames::NemotronStreaming::jointFile,
                                         ModelNames::NemotronStreaming::tokenizer};
    ModelHub::loadWithRecovery<bool>(
        chosen, base, required, std::nullopt, DownloadConfig::defaultConfig(), progressHandler,
        [&] {
            // Runs inside this call, under the lock taken above; loadModelsFromLocked must not
            // lock again.
            loadModelsFromLocked(folder);
            return true;
        },
        stop);
}

void StreamingNemotronAsrManager::loadModels() { loadModels(std::nullopt, std::nullopt, {}); }

// ---- state ----

void StreamingNemotronAsrManager::resetStates() {
    // Builds the start-of-stream encoder caches and decoder h and c states from the configured
    // shapes.
    auto start = EncoderCacheManager::createStreamStart(config_.cacheChannelShape, config_.cacheTimeShape,
                                                        config_.decoderLayers, config_.decoderHidden);
    cacheChannel_ = std::move(start.caches.channel);
    cacheTime_ = std::move(start.caches.time);
    cacheLen_ = std::move(start.caches.len);
    melCache_.reset();
    hState_ = std::move(start.h);
    cState_ = std::move(start.c);
    // Decoding starts as if the last emitted token were the blank.
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
}

void StreamingNemotronAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

void StreamingNemotronAsrManager::resetLocked() {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    lastFinishTokenTimings_.clear();
    processedChunks_ = 0;
    absoluteFrameBase_ = 0;
    // A failure to rebuild the states is logged, not thrown, so reset clears the buffers and
    // counters either way.
    try {
        resetStates();
    } catch (const std::exception& failure) {
        logger_.error(std::string("Failed to reset states: ") + failure.what());
    }
}

void StreamingNemotronAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    resetLocked();
    melExtractor_.reset();
    encoder_.reset();
    decoder_.reset();
    joint_.reset();
    decoderJoint_.reset();
    tokenizer_.reset();
    // After cleanup every audio call throws notInitialized until models are loaded again.
    cacheChannel_.reset();
    cacheTime_.reset();
    cacheLen_.reset();
    melCache_.reset();
    hState_.reset();
    cState_.reset();
    logger_.info("StreamingNemotronAsrManager resources cleaned up");
}

// ---- audio ----

void StreamingNemotronAsrManager::requireModels() const {
    // The tokenizer is not checked here; finishWithTokenTimings checks it itself.
    if (!melExtractor_ || !encoder_ || !decoder_ || !joint_) throw ASRError::notInitialized();
}

void StreamingNemotronAsrManager::appendAudio(const platform::audio::PCMBuffer& buffer) {
    // Resampling happens before the lock is taken; only the append is done under it.
    const auto samples = audioConverter_.resampleBuffer(buffer);
    std::lock_guard lock(mutex_);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

std::string StreamingNemotronAsrManager::process(const platform::audio::PCMBuffer& audioBuffer) {
    std::lock_guard lock(mutex_);
    requireModels();
    const auto samples = audioConverter_.resampleBuffer(audioBuffer);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    runChunkLoop();
    // Text from the chunks is read through getPartialTranscript or finish, not from this return
    // value.
    return {};
}

void StreamingNemotronAsrManager::processBufferedAudio() {
    std::lock_guard lock(mutex_);
    requireModels();
    runChunkLoop();
}

void StreamingNemotronAsrManager::runChunkLoop() {
    // With the built-in geometry 224 × 160 = 35,840 samples.
    const auto chunk = static_cast<std::size_t>(config_.chunkSamples());
    while (audioBuffer_.size() >= chunk) {
        processChunkLocked(std::span<const float>(audioBuffer_.data(), chunk));
        // Erased only after the chunk succeeds, so a throwing chunk stays at the front of the
        // buffer and a retry decodes it once.
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(chunk));
    }
}

StreamingNemotronAsrManager::Finished StreamingNemotronAsrManager::finishWithTokenTimings() {
    std::lock_guard lock(mutex_);
    if (!tokenizer_) throw ASRError::notInitialized();
    requireModels();
    // Every buffered sample is decoded: the full chunks, then the rest padded with zeros.
    runChunkLoop();
    if (!audioBuffer_.empty()) {
        std::vector<float> padded(audioBuffer_);
        // A remainder of 10,000 samples gets 25,840 zeros, making one full 35,840-sample chunk.
        padded.resize(static_cast<std::size_t>(config_.chunkSamples()), 0.0f);
        processChunkLocked(padded);
        audioBuffer_.clear();
    }
    Finished finished{tokenizer_->decode(accumulatedTokenIds_), accumulatedTokenTimings_};
    // The timings are kept in lastFinishTokenTimings_; model state, absoluteFrameBase_ and
    // processedChunks_ are left as they are, so the next utterance continues the same stream.
    lastFinishTokenTimings_ = std::move(accumulatedTokenTimings_);
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    return finished;
}

// Returns the text only; the timings stay in lastFinishTokenTimings_.
std::string StreamingNemotronAsrManager::finish() { return finishWithTokenTimings().text; }

}  // namespace dorive
