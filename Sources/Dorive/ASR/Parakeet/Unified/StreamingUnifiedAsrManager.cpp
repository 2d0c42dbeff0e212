#include "Dorive/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"

#include "Dorive/ASR/Parakeet/ASRError.hpp"
#include "Dorive/ASR/Parakeet/Streaming/ModelTensors.hpp"
#include "Dorive/ASR/Parakeet/Unified/UnifiedFeatureProviders.hpp"
#include "Dorive/ModelNames.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Dorive/Shared/StringUtils.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>

namespace dorive {

namespace fs = std::filesystem;

StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration,
                                                       UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision)
    : config_(config),
      encoderPrecision_(encoderPrecision),
      windower_(config),
      mlConfiguration_(configuration ? *configuration
                                     : MLModelConfigurationUtils::defaultConfiguration(
                                           platform::ml::MLComputeUnits::cpuAndNeuralEngine)) {}

platform::ml::MLModelConfiguration StreamingUnifiedAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

UnifiedModels StreamingUnifiedAsrManager::models() const {
    std::lock_guard lock(mutex_);
    return models_;
}

UnifiedStreamingWindower StreamingUnifiedAsrManager::windower() const {
    std::lock_guard lock(mutex_);
    return windower_;
}

std::string StreamingUnifiedAsrManager::displayName() const {
    return "Parakeet Unified 0.6B (" + std::to_string(config_.latencyMs()) + "ms)";
}

UnifiedModels::Flavour StreamingUnifiedAsrManager::flavour() const {
    const bool int8 = encoderPrecision_ == UnifiedEncoderPrecision::int8;
    return {ModelNames::ParakeetUnified::streamingEncoderFile(encoderPrecision_, config_.contextSuffix()),
            int8 ? std::nullopt : std::optional<std::string>("fp16"),
            "Loading Parakeet Unified CoreML models from ",
            "Parakeet Unified models loaded (latency " + std::to_string(config_.latencyMs()) + "ms).",
            config_.windowSamples()};
}

void StreamingUnifiedAsrManager::loadModelsFrom(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    loadModelsFromLocked(folder);
}

void StreamingUnifiedAsrManager::loadModelsFromLocked(const fs::path& folder) {
    models_.loadFrom(folder, flavour(), encoderPrecision_, mlConfiguration_, config_, logger_);
}

void StreamingUnifiedAsrManager::loadModels(std::optional<fs::path> to,
                                            std::optional<platform::ml::MLModelConfiguration> configuration,
                                            ProgressHandler progressHandler, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    if (configuration) mlConfiguration_ = *configuration;
    UnifiedModels::fetchAndLoad(to, flavour(), progressHandler, [&](const fs::path& folder) { loadModelsFromLocked(folder); },
                                stop);
}

void StreamingUnifiedAsrManager::loadModels() { loadModels(std::nullopt, std::nullopt, {}); }

void StreamingUnifiedAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

std::string StreamingUnifiedAsrManager::getPartialTranscript() {
    std::lock_guard lock(mutex_);
    return currentTranscript();
}

std::string StreamingUnifiedAsrManager::currentTranscript() const {
    return platform::text::trimmedHorizontalWhitespace(transcriptCache_);
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::consumeTokenTimings() {
    std::lock_guard lock(mutex_);
    return std::exchange(pendingTokenTimings_, {});
}

std::vector<WordTiming> StreamingUnifiedAsrManager::consumeWordTimings() { return buildWordTimings(consumeTokenTimings()); }

void StreamingUnifiedAsrManager::appendAudio(const platform::audio::PCMBuffer& buffer) {
    const auto samples = audioConverter_.resampleBuffer(buffer);
    std::lock_guard lock(mutex_);
    samples_.insert(samples_.end(), samples.begin(), samples.end());
}

void StreamingUnifiedAsrManager::requireModels() const {
    if (!models_.melExtractor || !models_.encoder || !models_.decoder || !models_.jointDecision) {
        throw ASRError::notInitialized();
    }
}

void StreamingUnifiedAsrManager::processBufferedAudio() {
    std::lock_guard lock(mutex_);
    requireModels();
    runWindows(false);
}

std::string StreamingUnifiedAsrManager::finish() {
    std::lock_guard lock(mutex_);
    if (!models_.tokenizer) throw ASRError::notInitialized();
    requireModels();
    runWindows(true);
    return currentTranscript();
}

void StreamingUnifiedAsrManager::runWindows(bool isFinal) {
    while (true) {
        const UnifiedStreamingWindower before = windower_;
        const auto plan = windower_.nextWindow(samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size()), isFinal);
        if (!plan) return;
        try {
            processWindow(*plan);
        } catch (...) {
            // Planned again by the next call; nothing of it was decoded or kept.
            windower_ = before;
            throw;
        }
        trimSamples();
    }
}

void StreamingUnifiedAsrManager::processWindow(const UnifiedStreamingWindower::Plan& plan) {
    requireModels();
    const std::int64_t localStart = plan.startSample - samplesGlobalStart_;
    const std::int64_t localEnd = plan.endSample - samplesGlobalStart_;
    if (localStart < 0 || localEnd > static_cast<std::int64_t>(samples_.size()) || localEnd < localStart) {
        throw ASRError::processingFailed("Streaming window out of range (trimmed too aggressively)");
    }
    std::vector<float> window(static_cast<std::size_t>(models_.melExtractor->windowSamples()), 0.0f);
    const std::int64_t valid = std::min<std::int64_t>(localEnd - localStart, static_cast<std::int64_t>(window.size()));
    std::copy_n(samples_.begin() + localStart, valid, window.begin());
    const auto features = models_.melExtractor->features(window, valid);
    const auto output = models_.encoder->prediction(UnifiedEncoderFeatureProvider(features.mel, features.length));
    const auto encoded = ModelTensors::array(*output, "encoder");
    const auto encodedLength = ModelTensors::array(*output, "encoder_length");
    if (!encoded || !encodedLength || encoded->shape().size() != 3) {
        throw ASRError::processingFailed("Unified encoder failed to produce output");
    }
    const std::int64_t validFrames = std::clamp<std::int64_t>(ModelTensors::firstInteger(*encodedLength), 0, encoded->shape()[2]);
    const std::int64_t first = windower_.decodedFrames - plan.startFrame;
    const std::int64_t end = validFrames - plan.holdbackFrames;
    if (first < 0 || first >= end || !models_.rnntDecoder) return;

    const auto emissions = models_.rnntDecoder->decode(*encoded, first, end, plan.startFrame);
    // Counted only once decoded, so a window that fails is decoded again.
    windower_.decodedFrames = plan.startFrame + end;
    if (!models_.tokenizer) return;
    const double secondsPerFrame = static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
    bool emitted = false;
    for (const auto& emission : emissions) {
        const auto piece = models_.tokenizer->piece(emission.token);
        if (!piece) continue;
        const std::string text = StringUtils::replacingWordBoundaryMarks(*piece, " ");
        const double start = static_cast<double>(emission.frame) * secondsPerFrame;
        if (!pendingTokenTimings_.empty() && pendingTokenTimings_.back().endTime > start) {
            pendingTokenTimings_.back().endTime = std::max(start, pendingTokenTimings_.back().startTime);
        }
        pendingTokenTimings_.push_back({text, emission.token, start, start + secondsPerFrame, emission.prob});
        transcriptCache_ += text;
        emitted = true;
    }
    if (emitted && partialCallback_) partialCallback_(currentTranscript());
}

void StreamingUnifiedAsrManager::trimSamples() {
    const std::int64_t keepFrom = windower_.consumedSamples - config_.windowSamples();
    const std::int64_t surplus = keepFrom - samplesGlobalStart_;
    if (surplus > 0 && surplus <= static_cast<std::int64_t>(samples_.size())) {
        samples_.erase(samples_.begin(), samples_.begin() + surplus);
        samplesGlobalStart_ = keepFrom;
    }
}

void StreamingUnifiedAsrManager::reset() {
    std::lock_guard lock(mutex_);
    samples_.clear();
    transcriptCache_.clear();
    pendingTokenTimings_.clear();
    samplesGlobalStart_ = 0;
    windower_ = UnifiedStreamingWindower(config_);
    if (models_.rnntDecoder) models_.rnntDecoder->reset();
}

void StreamingUnifiedAsrManager::cleanup() {
    try {
        reset();
    } catch (...) {
        // The models are dropped all the same.
    }
    std::lock_guard lock(mutex_);
    models_.clear();
    logger_.info("StreamingUnifiedAsrManager resources cleaned up");
}

}  // namespace dorive
