/*
 * Transcribes a whole recording at once. UnifiedBatchLayout cuts the audio into overlapping
 * windows of about 15 s, and each window is encoded and decoded from a fresh decoder state.
 * ChunkProcessor's merge functions join the token runs across the overlaps, which are then sorted
 * by frame and cleared of duplicates at the seams. The merged tokens become trimmed text and
 * per-token timings, and a configured vocabulary session rescores the text against the full audio.
 * The streaming interface only buffers: finish() transcribes everything that was appended and
 * reports the text through the partial callback.
 */
#include "Dorive/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"

#include "Dorive/ASR/Parakeet/Streaming/ModelTensors.hpp"
#include "Dorive/ASR/Parakeet/Unified/UnifiedFeatureProviders.hpp"
#include "Dorive/ASR/Parakeet/Unified/UnifiedVocabularySession.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Dorive/Shared/ModelNames.hpp"
#include "Dorive/Shared/StringUtils.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>

namespace dorive {

namespace fs = std::filesystem;

// ---- the batch layout ----

std::int64_t UnifiedBatchLayout::windowSamples() const {
    // The window is rounded down to whole frames. Example: 16 kHz with 1280-sample frames gives
    // 240000 / 1280 = 187 frames, or 239360 samples.
    return config.frameSamples * (15 * config.sampleRate / config.frameSamples);
}

std::int64_t UnifiedBatchLayout::overlapSamples() const {
    // The overlap is the smaller of half a window and 2 s, rounded down to whole frames. With the
    // numbers above, min(119680, 32000) = 32000, which is exactly 25 frames.
    return config.frameSamples * (std::min(windowSamples() / 2, 2 * config.sampleRate) / config.frameSamples);
}

// Empty input gives no windows, and a stride below one gives only the window at 0. A later start
// is kept only if the audio runs past start plus overlap. Example: stride 208000, overlap 32000
// and 430000 samples give starts 0 and 208000; 416000 is skipped because 448000 is not below
// 430000.
std::vector<std::int64_t> UnifiedBatchLayout::chunkStarts(std::int64_t totalSamples) const {
    if (totalSamples < 1) return {};
    std::vector<std::int64_t> starts{0};
    const std::int64_t stride = strideSamples();
    if (stride < 1) return starts;
    for (std::int64_t start = stride; start < totalSamples; start += stride) {
        if (start + overlapSamples() < totalSamples) starts.push_back(start);
    }
    return starts;
}

// ---- the engine ----

UnifiedAsrManager::UnifiedAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration, UnifiedConfig config,
                                     UnifiedEncoderPrecision encoderPrecision)
    : config_(config),
      encoderPrecision_(encoderPrecision),
      layout_{config},
      mlConfiguration_(configuration ? *configuration
                                     : MLModelConfigurationUtils::defaultConfiguration(
                                           platform::ml::MLComputeUnits::cpuAndNeuralEngine)) {}

// Returns a copy taken under the lock.
platform::ml::MLModelConfiguration UnifiedAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

UnifiedModels UnifiedAsrManager::models() const {
    std::lock_guard lock(mutex_);
    return models_;
}

// The variant tag is "offline" for int8 and "offline-fp16" otherwise. The window size passed on is
// 15 s of samples at the config's rate.
UnifiedModels::Flavour UnifiedAsrManager::flavour() const {
    const bool int8 = encoderPrecision_ == UnifiedEncoderPrecision::int8;
    return {ModelNames::ParakeetUnified::offlineEncoderFile(encoderPrecision_),
            std::string(int8 ? "offline" : "offline-fp16"),
            "Loading Parakeet Unified offline CoreML models from ",
            "Parakeet Unified offline models loaded (15 s window, 2 s overlap).",
            15 * config_.sampleRate};
}

void UnifiedAsrManager::loadModelsFrom(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    loadModelsFromLocked(folder);
}

// The caller must hold mutex_.
void UnifiedAsrManager::loadModelsFromLocked(const fs::path& folder) {
    models_.loadFrom(folder, flavour(), encoderPrecision_, mlConfiguration_, config_, logger_);
}

void UnifiedAsrManager::loadModels(std::optional<fs::path> to, std::optional<platform::ml::MLModelConfiguration> configuration,
                                   ProgressHandler progressHandler, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    if (configuration) mlConfiguration_ = *configuration;
    // mutex_ is held for the whole call, so the callback uses the Locked variant rather than
    // locking again.
    UnifiedModels::fetchAndLoad(to, flavour(), progressHandler, [&](const fs::path& folder) { loadModelsFromLocked(folder); },
                                stop);
}

void UnifiedAsrManager::loadModels() { loadModels(std::nullopt, std::nullopt, {}); }

// ---- transcription ----

TokenRun UnifiedAsrManager::transcribeWindow(std::span<const float> samples, std::int64_t chunkStart, std::int64_t chunkEnd) {
    // chunkStart and chunkEnd index into samples. As in streaming, the window is zero-padded to
    // the extractor's fixed size, and valid counts the real samples.
    if (!models_.melExtractor || !models_.encoder || !models_.rnntDecoder) throw ASRError::notInitialized();
    std::vector<float> window(static_cast<std::size_t>(models_.melExtractor->windowSamples()), 0.0f);
    const std::int64_t valid = std::min<std::int64_t>(chunkEnd - chunkStart, static_cast<std::int64_t>(window.size()));
    std::copy_n(samples.begin() + chunkStart, valid, window.begin());
    const auto features = models_.melExtractor->features(window, valid);
    const auto output = models_.encoder->prediction(UnifiedEncoderFeatureProvider(features.mel, features.length));
    const auto encoded = ModelTensors::array(*output, "encoder");
    const auto encodedLength = ModelTensors::array(*output, "encoder_length");
    if (!encoded || !encodedLength || encoded->shape().size() != 3) {
        throw ASRError::processingFailed("Unified encoder failed to produce output");
    }
    // Each window is decoded from a fresh state. Overlaps between windows are reconciled later by
    // merging, not by carrying decoder state.
    models_.rnntDecoder->reset();
    const std::int64_t frames = std::clamp<std::int64_t>(ModelTensors::firstInteger(*encodedLength), 0, encoded->shape()[2]);
    // The window's first frame is passed as the offset, so emission frames count from the start of
    // the recording. This lets windows be merged and sorted.
    const auto emissions = models_.rnntDecoder->decode(*encoded, 0, frames, chunkStart / config_.frameSamples);
    TokenRun tokens;
    tokens.reserve(emissions.size());
    for (const auto& emission : emissions) tokens.push_back({emission.token, emission.frame, emission.prob, 0});
    return tokens;
}

TokenRun UnifiedAsrManager::decodedTokens(std::span<const float> samples, const Tokenizer& tokenizer) {
    // Only the merge functions are used: no sample source is needed.
    ChunkProcessor merger;
    merger.totalSamples = static_cast<std::int64_t>(samples.size());
    merger.overlapSeconds = 2.0;
    merger.melContextSamples = 1280;
    merger.noMelWarmupPrefixFrames = 0;
    Vocabulary vocabulary;
    for (const auto& [id, piece] : tokenizer.vocabulary()) {
        // Ids that do not fit in int are left out, because Vocabulary is keyed by int.
        if (id >= INT32_MIN && id <= INT32_MAX) vocabulary.emplace(static_cast<int>(id), piece);
    }
    const auto spliceSafe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
    const auto caseVariants = ChunkProcessor::caseVariantCanonicalIds(vocabulary);

    const std::int64_t total = static_cast<std::int64_t>(samples.size());
    TokenRun merged;
    for (const std::int64_t start : layout_.chunkStarts(total)) {
        const std::int64_t end = std::min(total, start + layout_.windowSamples());
        TokenRun tokens = transcribeWindow(samples, start, end);
        // The first window's tokens are taken as they are. Each later window is merged into the
        // running result.
        merged = merged.empty() ? std::move(tokens) : merger.mergeChunks(merged, tokens, spliceSafe, caseVariants);
    }
    // A stable sort keeps the merge order among tokens on the same frame before seam duplicates
    // are collapsed.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const ChunkToken& a, const ChunkToken& b) { return a.timestamp < b.timestamp; });
    return merger.collapseSeamWordDuplicates(merged, vocabulary);
}

// Ids missing from the vocabulary are skipped. Pieces are joined first, so boundary marks become
// spaces across the whole text before it is trimmed.
std::string unifiedTranscriptText(const TokenRun& tokens, const std::map<std::int64_t, std::string>& vocabulary) {
    std::string text;
    for (const auto& token : tokens) {
        if (const auto found = vocabulary.find(token.token); found != vocabulary.end()) text += found->second;
    }
    return platform::text::trimmedHorizontalWhitespace(StringUtils::replacingWordBoundaryMarks(text, " "));
}

// A timing that overlaps the next token's start is cut back as in streaming. The last timing is
// then clipped to the clip length. Example: a 3.0 s clip whose last token starts at 2.96 s with
// 0.08 s frames ends at 3.0, not 3.04.
std::vector<TokenTiming> UnifiedAsrManager::tokenTimings(const TokenRun& tokens, double secondsPerFrame,
                                                         const std::map<std::int64_t, std::string>& vocabulary,
                                                         std::optional<double> clipDuration) {
    std::vector<TokenTiming> timings;
    for (const auto& token : tokens) {
        const auto found = vocabulary.find(token.token);
        if (found == vocabulary.end()) continue;
        const double start = static_cast<double>(token.timestamp) * secondsPerFrame;
        if (!timings.empty() && timings.back().endTime > start) {
            timings.back().endTime = std::max(start, timings.back().startTime);
        }
        timings.push_back({StringUtils::replacingWordBoundaryMarks(found->second, " "), token.token, start,
                           start + secondsPerFrame, token.confidence});
    }
    if (clipDuration && !timings.empty() && timings.back().endTime > *clipDuration) {
        timings.back().endTime = std::max(*clipDuration, timings.back().startTime);
    }
    return timings;
}

UnifiedAsrManager::TranscriptionWithTimings UnifiedAsrManager::transcribeLocked(std::span<const float> samples) {
    // Only the tokenizer is checked here. transcribeWindow checks the models it uses.
    if (!models_.tokenizer) throw ASRError::notInitialized();
    const auto tokens = decodedTokens(samples, *models_.tokenizer);
    const auto& vocabulary = models_.tokenizer->vocabulary();
    const double secondsPerFrame = static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
    const double clipDuration = static_cast<double>(samples.size()) / static_cast<double>(config_.sampleRate);
    auto timings = tokenTimings(tokens, secondsPerFrame, vocabulary, clipDuration);
    // Rescoring changes only the text. The returned timings stay as they were decoded.
    auto text = rescoreIfConfigured(unifiedTranscriptText(tokens, vocabulary), timings, samples);
    return {std::move(text), std::move(timings)};
}

std::string UnifiedAsrManager::rescoreIfConfigured(std::string text, const std::vector<TokenTiming>& timings,
                                                   std::span<const float> samples) const {
    if (!vocabularyBoosting_) return text;
    // When the rescorer returns nothing, the decoded text is kept.
    if (auto output = vocabularyBoosting_->rescore(text, timings, samples)) return std::move(output->text);
    return text;
}

// ---- custom vocabulary ----

void UnifiedAsrManager::configureVocabularyBoosting(CustomVocabularyContext vocabulary, const CtcModels& ctcModels,
                                                    std::optional<VocabularyRescorer::Config> config) {
    // The session is built outside the lock and replaces any earlier one. It applies to every
    // later transcription, including finish().
    auto session = makeUnifiedVocabularySession(std::move(vocabulary), ctcModels, std::move(config), logger_);
    std::lock_guard lock(mutex_);
    vocabularyBoosting_.emplace(std::move(session));
}

bool UnifiedAsrManager::hasVocabularyBoosting() const {
    std::lock_guard lock(mutex_);
    return vocabularyBoosting_.has_value();
}

UnifiedAsrManager::TranscriptionWithTimings UnifiedAsrManager::transcribeWithTimings(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    return transcribeLocked(samples);
}

std::string UnifiedAsrManager::transcribe(std::span<const float> samples) { return transcribeWithTimings(samples).text; }

// Resampling runs before transcribe takes the lock.
std::string UnifiedAsrManager::transcribe(const platform::audio::PCMBuffer& buffer) {
    const auto samples = audioConverter_.resampleBuffer(buffer);
    return transcribe(samples);
}

// ---- the streaming interface ----

void UnifiedAsrManager::appendAudio(const platform::audio::PCMBuffer& buffer) {
    // Only buffers the samples. Nothing is decoded until finish().
    const auto samples = audioConverter_.resampleBuffer(buffer);
    std::lock_guard lock(mutex_);
    bufferedSamples_.insert(bufferedSamples_.end(), samples.begin(), samples.end());
}

// The whole buffer is transcribed in one pass. If transcription throws, the buffer is not cleared
// and lastTranscript_ is unchanged. The callback runs under the lock.
std::string UnifiedAsrManager::finish() {
    std::lock_guard lock(mutex_);
    std::string text = transcribeLocked(bufferedSamples_).text;
    bufferedSamples_.clear();
    lastTranscript_ = text;
    if (partialCallback_) partialCallback_(text);
    return text;
}

std::string UnifiedAsrManager::getPartialTranscript() {
    std::lock_guard lock(mutex_);
    return lastTranscript_;
}

void UnifiedAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

// The models, the callback and any vocabulary session are kept.
void UnifiedAsrManager::reset() {
    std::lock_guard lock(mutex_);
    bufferedSamples_.clear();
    lastTranscript_.clear();
    if (models_.rnntDecoder) models_.rnntDecoder->reset();
}

// Drops the models as well. The callback and any vocabulary session stay set.
void UnifiedAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    bufferedSamples_.clear();
    lastTranscript_.clear();
    models_.clear();
    logger_.info("UnifiedAsrManager resources cleaned up");
}

}  // namespace dorive
