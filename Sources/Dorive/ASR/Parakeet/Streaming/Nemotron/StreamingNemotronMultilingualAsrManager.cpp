/*
 * Drives the multilingual Nemotron engine's public surface: locked accessors, audio buffering,
 * utterance finishing, reset and cleanup, and the language, prompt and forced-prefix settings.
 * Audio is resampled into audioBuffer_, which has a read offset. decodeBufferedChunks passes each
 * complete chunk, with the next chunk when that is complete too, to processTrackedChunk, whose
 * callback moves the offset only after the chunk succeeds. finishLocked decodes what is left,
 * zero-padded, then hands back the text and clears the token lists. Public methods take mutex_ and
 * call Locked forms that assume it is held. needsReset_ blocks streaming until resetStreamLocked
 * clears it.
 */
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "Dorive/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "Dorive/ASR/Parakeet/Streaming/ModelTensors.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>

namespace dorive {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(
    std::optional<platform::ml::MLModelConfiguration> configuration)
    : mlConfiguration_(configuration ? *configuration
                                     : MLModelConfigurationUtils::defaultConfiguration(
                                           platform::ml::MLComputeUnits::cpuAndNeuralEngine)) {
    // The first decoder step sees the blank as its previous token, and the encoder gets the
    // configured default prompt until a language is set.
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
    currentPromptId_ = static_cast<std::int32_t>(config_.defaultPromptId);
}

NemotronMultilingualStreamingConfig StreamingNemotronMultilingualAsrManager::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

platform::ml::MLModelConfiguration StreamingNemotronMultilingualAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

bool StreamingNemotronMultilingualAsrManager::appendTerminalPunctuation() const {
    std::lock_guard lock(mutex_);
    return appendTerminalPunctuation_;
}

void StreamingNemotronMultilingualAsrManager::setAppendTerminalPunctuation(bool on) {
    std::lock_guard lock(mutex_);
    appendTerminalPunctuation_ = on;
}

std::int64_t StreamingNemotronMultilingualAsrManager::jointNoEncProjBatchedK() const {
    std::lock_guard lock(mutex_);
    return jointNoEncProjBatchedK_;
}

bool StreamingNemotronMultilingualAsrManager::encoderIsStateful() const {
    std::lock_guard lock(mutex_);
    return encoderState_ != nullptr;
}

// Generates one locked getter per counter; it is undefined right after use.
#define DORIVE_COUNTER(type, name, field)                          \
    type StreamingNemotronMultilingualAsrManager::name() const {   \
        std::lock_guard lock(mutex_);                              \
        return field;                                              \
    }
DORIVE_COUNTER(std::uint64_t, prepNanos, prepNanos_)
DORIVE_COUNTER(std::uint64_t, encNanos, encNanos_)
DORIVE_COUNTER(std::uint64_t, decNanos, decNanos_)
DORIVE_COUNTER(std::int64_t, chunkCount, chunkCount_)
DORIVE_COUNTER(std::int64_t, vadSkipCount, vadSkipCount_)
DORIVE_COUNTER(std::int64_t, processedChunks, processedChunks_)
DORIVE_COUNTER(std::int64_t, absoluteFrameBase, absoluteFrameBase_)
DORIVE_COUNTER(std::int64_t, specWindowsTotal, specWindowsTotal_)
DORIVE_COUNTER(std::int64_t, specWindowsAllBlank, specWindowsAllBlank_)
DORIVE_COUNTER(std::int64_t, specWindowsHitNonBlank, specWindowsHitNonBlank_)
DORIVE_COUNTER(std::int64_t, detectedBlankSpanCount, detectedBlankSpanCount_)
DORIVE_COUNTER(std::int64_t, blankRescueCount, blankRescueCount_)
#undef DORIVE_COUNTER

void StreamingNemotronMultilingualAsrManager::setPartialCallback(PartialTranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

// ---- decode paths ----

bool StreamingNemotronMultilingualAsrManager::hasDecodePath() const {
    // A decode path exists when any one fused arrangement is loaded, or else both halves of the
    // bare decoder and joint.
    return decoderJoint_ || decoderJointNoEncProj_ || decoderJointArgmax_ || (decoder_ && joint_);
}

StreamingNemotronMultilingualAsrManager::DecodePath StreamingNemotronMultilingualAsrManager::decodePath(
    bool chunkHasProjection) const {
    std::lock_guard lock(mutex_);
    // Projection counts only when the no-projection model is loaded; otherwise the caller's flag
    // is ignored.
    return decodePathLocked(chunkHasProjection && decoderJointNoEncProj_);
}

StreamingNemotronMultilingualAsrManager::DecodePath StreamingNemotronMultilingualAsrManager::decodePathLocked(
    bool frameHasProjection) const {
    // Order of preference: no-projection for a projected frame, then fused arg-max, then merged,
    // then bare. For example, with the arg-max model and a vocabulary bias that wants logits, the
    // merged or bare path is chosen.
    if (decoderJointNoEncProj_ && frameHasProjection) return DecodePath::noEncoderProjection;
    // The fused arg-max gives no logits to bias, so a bias moves to an arrangement that does.
    if (decoderJointArgmax_ && !vocabularyBiasPrefersLogitsLocked()) return DecodePath::argmax;
    if (decoderJoint_) return DecodePath::merged;
    if (decoder_ && joint_) return DecodePath::bare;
    return DecodePath::none;
}

void StreamingNemotronMultilingualAsrManager::requireModels(bool needTokenizer) const {
    // A tokenizer is demanded only by finishing; process runs without one.
    if (!melExtractor_ || !encoder_ || !hasDecodePath() || (needTokenizer && !tokenizer_)) {
        throw ASRError::notInitialized();
    }
    if (needsReset_) {
        throw ASRError::processingFailed("A chunk failed after the stateful encoder advanced; call reset() first");
    }
}

// ---- streaming ----

void StreamingNemotronMultilingualAsrManager::appendAudio(const platform::audio::PCMBuffer& buffer) {
    // Resampling happens before the lock is taken, so the lock covers only the append.
    const auto samples = audioConverter_.resampleBuffer(buffer);
    std::lock_guard lock(mutex_);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

std::string StreamingNemotronMultilingualAsrManager::process(const platform::audio::PCMBuffer& audioBuffer) {
    const auto samples = audioConverter_.resampleBuffer(audioBuffer);
    return process(std::span<const float>(samples));
}

std::string StreamingNemotronMultilingualAsrManager::process(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    requireModels(false);
    // Returns nothing; text reaches callers through the partial callback or finish().
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    decodeBufferedChunks();
    return {};
}

// Every complete chunk from the read position, each with the following one when that is complete too. A
// failed chunk has been rolled back and stays at the read position.
void StreamingNemotronMultilingualAsrManager::decodeBufferedChunks() {
    const auto chunk = static_cast<std::size_t>(config_.chunkSamples());
    // Relies on audioBufferOffset_ never exceeding the buffer size, since the subtraction is
    // unsigned. With a 100-sample chunk and 350 buffered samples, chunks start at 0 and 100, each
    // with a next chunk. The chunk at 200 has no next chunk because only 150 samples remain, and
    // 50 samples are left over.
    while (audioBuffer_.size() - audioBufferOffset_ >= chunk) {
        const auto* start = audioBuffer_.data() + audioBufferOffset_;
        std::optional<std::vector<float>> next;
        if (audioBuffer_.size() - audioBufferOffset_ >= 2 * chunk) next.emplace(start + chunk, start + 2 * chunk);
        const std::vector<float> samples(start, start + chunk);
        // The callback runs only once the chunk has decoded. A throw leaves the loop with the
        // offset unchanged, so that chunk is read again on the next call.
        processTrackedChunk(samples, std::move(next), [&] {
            audioBufferOffset_ += chunk;
            // Consumed samples are dropped only now and then, so one copy serves many chunks.
            if (audioBufferOffset_ > 16 * chunk) {
                audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset_));
                audioBufferOffset_ = 0;
            }
        });
    }
}

std::string StreamingNemotronMultilingualAsrManager::finish() { return finishWithTokenTimings().text; }

StreamingNemotronMultilingualAsrManager::Finished StreamingNemotronMultilingualAsrManager::finishWithTokenTimings() {
    std::lock_guard lock(mutex_);
    return finishLocked();
}

// Finishing ends the utterance's text but not the stream: encoder caches, decoder state and
// lastToken_ carry into the next utterance unless reset() is called.
StreamingNemotronMultilingualAsrManager::Finished StreamingNemotronMultilingualAsrManager::finishLocked() {
    requireModels(true);
    // Complete chunks first (audio appended without processing), then the rest padded to a chunk.
    decodeBufferedChunks();
    const auto chunk = static_cast<std::size_t>(config_.chunkSamples());
    if (audioBuffer_.size() > audioBufferOffset_) {
        std::vector<float> last(audioBuffer_.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset_), audioBuffer_.end());
        // The remainder is zero-padded to one chunk. For example, 30 leftover samples out of a
        // 100-sample chunk get 70 zeros. No following chunk is passed.
        last.resize(chunk, 0.0f);
        processTrackedChunk(last, std::nullopt, [&] {
            audioBuffer_.clear();
            audioBufferOffset_ = 0;
        });
    }
    // A rescue span still open at the end of the audio is closed here so it can be rescued.
    if (blankRescueEnabled() && rescueRmsThreshold() > 0 && rescueSpanOpen_) closeSpanAndMaybeRescue();
    const auto decoded = tokenizer_->decode(accumulatedTokenIds_);
    // The first language seen wins. If none was recorded and the decode finds none, the result has
    // no language.
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
    const auto language = firstDetectedLanguage_;
    // These snapshots feed lastDecodeStats() and the returned timings before the accumulated lists
    // are cleared.
    lastFinishTokenCount_ = static_cast<std::int64_t>(accumulatedTokenIds_.size());
    lastFinishDetectedLanguage_ = language;
    lastFinishProcessedChunks_ = processedChunks_;
    lastFinishTokenTimings_ = accumulatedTokenTimings_;
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    if (vocabularyBias_) vocabularyBias_->resetMatchState();
    Finished finished{decoded.text, lastFinishTokenTimings_};
    if (appendTerminalPunctuation_) finished.text = tidyTerminalPunctuation(finished.text, language);
    return finished;
}

std::string StreamingNemotronMultilingualAsrManager::getPartialTranscript() {
    std::lock_guard lock(mutex_);
    // Without a tokenizer, the partial transcript is empty rather than an error.
    if (!tokenizer_) return {};
    const auto decoded = tokenizer_->decode(accumulatedTokenIds_);
    if (!firstDetectedLanguage_ && decoded.detectedLanguage) firstDetectedLanguage_ = decoded.detectedLanguage;
    return decoded.text;
}

std::vector<TokenTiming> StreamingNemotronMultilingualAsrManager::getTokenTimings() const {
    std::lock_guard lock(mutex_);
    return accumulatedTokenTimings_;
}

StreamingNemotronMultilingualAsrManager::DecodeStats StreamingNemotronMultilingualAsrManager::lastDecodeStats() const {
    std::lock_guard lock(mutex_);
    return {lastFinishTokenCount_, lastFinishDetectedLanguage_, lastFinishProcessedChunks_};
}

// Trims ASCII whitespace, upper-cases the first code point and adds a period unless the text
// already ends in one of the closing marks. For example, "  hello world " becomes "Hello world.",
// and "ok?" only gets its capital. Empty or all-whitespace text is returned as given, untrimmed.
std::string StreamingNemotronMultilingualAsrManager::tidyTerminalPunctuation(const std::string& text,
                                                                            const std::optional<std::string>& language) {
    const auto first = text.find_first_not_of(" \t\n\r\v\f");
    if (first == std::string::npos) return text;
    const auto last = text.find_last_not_of(" \t\n\r\v\f");
    // Length last - first + 1 keeps both end characters.
    const auto points = platform::text::codePoints(text.substr(first, last - first + 1));
    std::string result = platform::text::uppercased(platform::text::fromCodePoints({points.front()})) +
                         platform::text::fromCodePoints(std::vector<char32_t>(points.begin() + 1, points.end()));
    static const std::u32string closing = U".!?\u3002\uFF01\uFF1F\u2026";
    if (closing.find(points.back()) == std::u32string::npos) {
        // Only codes beginning with zh or ja get the ideographic full stop; no language means ".".
        const bool cjk = language && (language->starts_with("zh") || language->starts_with("ja"));
        result += cjk ? "\u3002" : ".";
    }
    return result;
}

// ---- lifecycle ----

void StreamingNemotronMultilingualAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

// Clears the stream and utterance state. Lifetime statistics such as prepNanos_ and the VAD and
// speculative counters are kept. Failures derived from std::exception in the state reset or the
// prefix seeding are logged, not thrown.
void StreamingNemotronMultilingualAsrManager::resetLocked() {
    audioBuffer_.clear();
    audioBufferOffset_ = 0;
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    lastFinishTokenTimings_.clear();
    processedChunks_ = 0;
    absoluteFrameBase_ = 0;
    firstDetectedLanguage_.reset();
    if (vocabularyBias_) vocabularyBias_->resetMatchState();
    try {
        // Runs before the prefix seeding, which builds on the fresh h and c state and overwrites
        // the blank lastToken_ set here.
        resetStatesLocked();
    } catch (const std::exception& failure) {
        logger_.error(std::string("Failed to reset states: ") + failure.what());
    }
    if (useForcedPrefix_) {
        try {
            applyForcedPrefixLocked();
        } catch (const std::exception& failure) {
            logger_.error(std::string("Forced prefix seeding failed: ") + failure.what());
        }
    }
}

void StreamingNemotronMultilingualAsrManager::resetStates() {
    std::lock_guard lock(mutex_);
    resetStatesLocked();
}

void StreamingNemotronMultilingualAsrManager::resetStatesLocked() {
    resetStreamLocked();
    resetRescueState();
}

// A fresh stream: caches, encoder state, mel cache, look-ahead and decoder state; the rescue tracking stays.
void StreamingNemotronMultilingualAsrManager::resetStreamLocked() {
    auto start = EncoderCacheManager::createStreamStart(config_.cacheChannelShape, config_.cacheTimeShape,
                                                        config_.decoderLayers, config_.decoderHidden);
    cacheChannel_ = std::move(start.caches.channel);
    cacheTime_ = std::move(start.caches.time);
    cacheLen_ = std::move(start.caches.len);
    // A new model state is made only when the encoder declares states; otherwise encoderState_
    // keeps what it held.
    if (encoder_ && !encoder_->modelDescription().stateDescriptionsByName.empty()) encoderState_ = encoder_->makeState();
    melCache_.reset();
    prefetchedEncoded_.reset();
    prefetchedEncoderProj_.reset();
    hState_ = std::move(start.h);
    cState_ = std::move(start.c);
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
    // The only place needsReset_ is cleared, which unblocks requireModels.
    needsReset_ = false;
}

void StreamingNemotronMultilingualAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    // Resets while the models are still attached, so the forced prefix and state creation can
    // still use them, then drops them.
    resetLocked();
    melExtractor_.reset();
    prefetchMelExtractor_.reset();
    encoder_.reset();
    decoder_.reset();
    joint_.reset();
    tokenizer_.reset();
    cacheChannel_.reset();
    cacheTime_.reset();
    cacheLen_.reset();
    melCache_.reset();
    hState_.reset();
    cState_.reset();
    logger_.info("StreamingNemotronMultilingualAsrManager resources cleaned up");
}

// ---- language ----

void StreamingNemotronMultilingualAsrManager::setLanguage(const std::optional<std::string>& language) {
    std::lock_guard lock(mutex_);
    // The language is mapped to the encoder's prompt id; the next chunk's encoder call reads
    // currentPromptId_.
    const auto id = config_.promptId(language);
    // Load-time checks keep every prompt id within 32 bits; the default before loading is 101.
    currentPromptId_ = static_cast<std::int32_t>(id);
    currentLanguageCode_ = language;
    logger_.info("Prompt id set to " + std::to_string(id) + " for language " + language.value_or("auto"));
    // Seeds on top of the current decoder state, mid-stream as well as after a reset.
    if (useForcedPrefix_) {
        try {
            applyForcedPrefixLocked();
        } catch (const std::exception& failure) {
            logger_.error(std::string("Forced prefix seeding failed: ") + failure.what());
        }
    }
}

void StreamingNemotronMultilingualAsrManager::setForcedPrefix(bool on) {
    std::lock_guard lock(mutex_);
    useForcedPrefix_ = on;
    logger_.info(std::string("Forced prefix ") + (on ? "enabled" : "disabled"));
    // Switching it off leaves any state already seeded in place.
    if (!on) return;
    try {
        applyForcedPrefixLocked();
    } catch (const std::exception& failure) {
        logger_.error(std::string("Forced prefix seeding failed: ") + failure.what());
    }
}

bool StreamingNemotronMultilingualAsrManager::forcedPrefixEnabled() const {
    std::lock_guard lock(mutex_);
    return useForcedPrefix_;
}

void StreamingNemotronMultilingualAsrManager::setPromptId(std::int32_t promptId) {
    std::lock_guard lock(mutex_);
    // Changes only the prompt; currentLanguageCode_ and so the forced prefix stay as they were.
    currentPromptId_ = promptId;
}

std::int32_t StreamingNemotronMultilingualAsrManager::promptId() const {
    std::lock_guard lock(mutex_);
    return currentPromptId_;
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::detectedLanguage() const {
    std::lock_guard lock(mutex_);
    return firstDetectedLanguage_;
}

void StreamingNemotronMultilingualAsrManager::applyForcedPrefixIfNeeded() {
    std::lock_guard lock(mutex_);
    applyForcedPrefixLocked();
}

// Feeds the language's tag through the bare decoder so decoding starts as if the model had written it.
void StreamingNemotronMultilingualAsrManager::applyForcedPrefixLocked() {
    // Quietly does nothing unless the prefix is on, a language is set, and the tokenizer, bare
    // decoder and state all exist. The bare decoder is needed even when a fused arrangement does
    // the decoding.
    if (!useForcedPrefix_ || !currentLanguageCode_ || !tokenizer_ || !decoder_ || !hState_ || !cState_) return;
    const auto& code = *currentLanguageCode_;
    const auto tag = tokenizer_->langTagTokenId(code);
    if (!tag) {
        logger_.info("Forced prefix: no lang-tag token for " + code + "; skipping seed");
        return;
    }
    // One decoder step with the tag as its token, advancing h and c as if the model had emitted
    // it.
    const auto output = decoder_->prediction(platform::ml::MLDictionaryFeatureProvider(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{
            {"token", ModelTensors::int32Array(static_cast<std::int32_t>(*tag), {1, 1})},
            {"token_length", ModelTensors::int32Array(1, {1})},
            {"h_in", hState_},
            {"c_in", cState_}}));
    auto h = ModelTensors::array(*output, "h_out");
    auto c = ModelTensors::array(*output, "c_out");
    if (!h || !c) {
        logger_.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
        return;
    }
    // State is committed only when both outputs came back, so a partial result leaves the decoder
    // as it was.
    hState_ = std::move(h);
    cState_ = std::move(c);
    // The next decode step then sees the tag as its previous token.
    lastToken_ = static_cast<std::int32_t>(*tag);
    // The forced language counts as detected only when nothing was detected earlier.
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = code;
    logger_.info("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(*tag) + " for " + code);
}

void StreamingNemotronMultilingualAsrManager::recordDetectedLanguage(const std::string& piece) {
    std::lock_guard lock(mutex_);
    recordDetectedLanguageLocked(piece);
}

void StreamingNemotronMultilingualAsrManager::recordDetectedLanguageLocked(const std::string& piece) {
    // The first recorded language wins; later pieces are ignored until a reset clears it.
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = NemotronMultilingualTokenizer::stripAngleBrackets(piece);
}

}  // namespace dorive
