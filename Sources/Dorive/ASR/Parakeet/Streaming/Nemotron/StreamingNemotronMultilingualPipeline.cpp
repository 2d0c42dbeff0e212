// One chunk of the multilingual engine: the loudness gate, mel features behind the kept mel frames, the
// cache-aware encoder (or the result the previous chunk's prefetch left), the prefetch of the following chunk,
// and greedy decoding of the chunk's encoder frames through the loaded decoder arrangement.

#include "Dorive/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "Dorive/ASR/Parakeet/Streaming/ModelTensors.hpp"
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/NemotronJointProjection.hpp"
#include "Dorive/Shared/ASRConstants.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Dorive/Shared/EnvironmentValue.hpp"
#include "Platform/Concurrency/ThreadPool.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/Numerics/VectorStatistics.hpp"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <future>

namespace dorive {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Inputs = std::map<std::string, std::shared_ptr<MLMultiArray>>;

namespace {

// Used only to advance the frame base past a skipped chunk. 8960 samples count as 7 frames, and
// any remainder is dropped by the integer division.
constexpr std::int64_t samplesPerEncoderFrame = 1280;
// Caps the symbols one frame can emit in greedyDecode.
constexpr int maxSymbolsPerFrame = 10;

// Monotonic nanoseconds for the prep, encoder and decode time totals.
std::uint64_t uptimeNanos() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

bool environmentHas(const char* name) { return std::getenv(name) != nullptr; }

// Only "0", "false" or "no", in any case, turn the path off. Any other value, including an empty
// one, leaves it on.
bool smartSpeculativeDisabled() {
    const char* value = std::getenv("DORIVE_ENABLE_SMART_SPECULATIVE");
    if (!value) return false;
    std::string lower(value);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "0" || lower == "false" || lower == "no";
}

// True when the chunk counts as quiet for a gate at `threshold` (0: the gate is off).
bool isLow(std::span<const float> samples, float threshold) {
    return threshold > 0 && (samples.empty() || platform::numerics::rootMeanSquare(samples) < threshold);
}

void requireFloatMel(const MLMultiArray& mel) {
    if (mel.shape().size() != 3 || mel.dataType() != MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("Expected a Float32 [1, F, T] mel tensor, got " +
                                         platform::ml::shapeDescription(mel.shape()));
    }
}

// Frames [from, from + count) of the first `bands` bands of a Float32 [1, F, S] array (any strides) into
// frames [to, to + count) of a dense Float32 [1, bands, width] array.
void copyLeadingBandFrames(const MLMultiArray& source, std::int64_t bands, std::int64_t from, std::int64_t count,
                           MLMultiArray& destination, std::int64_t to) {
    const auto& strides = source.strides();
    const std::int64_t width = destination.shape()[2];
    float* out = destination.data<float>();
    const float* in = source.data<float>();
    for (std::int64_t m = 0; m < bands; ++m) {
        for (std::int64_t t = 0; t < count; ++t) out[m * width + to + t] = in[m * strides[1] + (from + t) * strides[2]];
    }
}

// Element (0, i, t) or (0, t, i) of a Float32 or Float16 rank-3 array for every i, through its strides.
void copyVector(const MLMultiArray& source, std::int64_t t, bool frameInDimension2, std::int64_t count, float* out) {
    const auto& strides = source.strides();
    const std::int64_t step = frameInDimension2 ? strides[1] : strides[2];
    const std::int64_t origin = t * (frameInDimension2 ? strides[2] : strides[1]);
    if (source.dataType() == MLMultiArrayDataType::float16) {
        const auto* in = source.data<platform::ml::Float16>() + origin;
        for (std::int64_t i = 0; i < count; ++i) out[i] = in[i * step].floatValue();
    } else {
        const auto* in = source.data<float>() + origin;
        for (std::int64_t i = 0; i < count; ++i) out[i] = in[i * step];
    }
}

// frames is how many frames must exist, so a timeIndex of 4 needs at least 5.
void requireFrameSource(const MLMultiArray& source, const char* name, std::int64_t frames, bool frameInDimension2) {
    const auto& shape = source.shape();
    const bool typed = source.dataType() == MLMultiArrayDataType::float32 || source.dataType() == MLMultiArrayDataType::float16;
    if (shape.size() != 3 || shape[0] < 1 || !typed || (frameInDimension2 ? shape[2] : shape[1]) < frames) {
        throw ASRError::processingFailed(std::string("Unexpected \"") + name + "\" tensor " +
                                         platform::ml::shapeDescription(shape));
    }
}

}  // namespace

// ---- feature moves ----

std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::prependMelCachePure(
    const MLMultiArray* melCache, const MLMultiArray& chunkMel, std::int64_t totalMelFrames, std::int64_t melFeatures,
    std::int64_t preEncodeCache) {
    requireFloatMel(chunkMel);
    auto window = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, melFeatures, totalMelFrames},
                                                 MLMultiArrayDataType::float32);
    if (melCache) {
        requireFloatMel(*melCache);
        const auto bands = std::min(melFeatures, melCache->shape()[1]);
        copyLeadingBandFrames(*melCache, bands, 0, std::min({melCache->shape()[2], preEncodeCache, totalMelFrames}),
                              *window, 0);
    }
    // The chunk always starts at frame preEncodeCache, whatever the cache holds; what does not fit is left out.
    const auto count = std::max<std::int64_t>(0, std::min(totalMelFrames - preEncodeCache, chunkMel.shape()[2]));
    copyLeadingBandFrames(chunkMel, std::min(melFeatures, chunkMel.shape()[1]), 0, count, *window, preEncodeCache);
    return window;
}

// Keeps the chunk's last preEncodeCache frames as the cache for the next window. For 7 frames and
// a cache of 4, frames 3 to 6 are kept. A chunk shorter than the cache is kept whole, and the
// cache is that much shorter.
std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::extractMelCachePure(const MLMultiArray& chunkMel,
                                                                                        std::int64_t melFeatures,
                                                                                        std::int64_t preEncodeCache) {
    requireFloatMel(chunkMel);
    const std::int64_t frames = chunkMel.shape()[2];
    const std::int64_t kept = std::max<std::int64_t>(0, std::min(frames, preEncodeCache));
    auto cache = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, melFeatures, kept}, MLMultiArrayDataType::float32);
    copyLeadingBandFrames(chunkMel, std::min(melFeatures, chunkMel.shape()[1]), frames - kept, kept, *cache, 0);
    return cache;
}

std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::prependMelCache(const MLMultiArray& chunkMel) const {
    return prependMelCachePure(melCache_.get(), chunkMel, config_.totalMelFrames, config_.melFeatures, config_.preEncodeCache);
}

std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::extractMelCache(const MLMultiArray& chunkMel) const {
    return extractMelCachePure(chunkMel, config_.melFeatures, config_.preEncodeCache);
}

// The joint takes a single decoder column, so only frame 0 of decoder_out is passed on.
std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::sliceDecoderOutput(const MLMultiArray& decoderOut) {
    return ModelTensors::frameColumn(decoderOut, 0);
}

// Copies frame timeIndex of encoded into the step buffer. The buffer's element count must equal
// the channel count and its type must be Float32.
void StreamingNemotronMultilingualAsrManager::fillEncoderStep(MLMultiArray& destination, const MLMultiArray& encoded,
                                                              std::int64_t timeIndex) {
    requireFrameSource(encoded, "encoded", timeIndex + 1, true);
    if (destination.count() != encoded.shape()[1] || destination.dataType() != MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("\"encoded\" has " + std::to_string(encoded.shape()[1]) +
                                         " channels, the decoder takes " + std::to_string(destination.count()));
    }
    copyVector(encoded, timeIndex, true, encoded.shape()[1], destination.data<float>());
}

// Copies row timeIndex of encoder_proj into the projected step buffer. The buffer's element count
// must equal the projection width.
void StreamingNemotronMultilingualAsrManager::fillEncoderProjStep(MLMultiArray& destination,
                                                                  const MLMultiArray& encoderProj, std::int64_t timeIndex) {
    requireFrameSource(encoderProj, "encoder_proj", timeIndex + 1, false);
    if (destination.count() != encoderProj.shape()[2] || destination.dataType() != MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("\"encoder_proj\" has width " + std::to_string(encoderProj.shape()[2]) +
                                         ", the decoder takes " + std::to_string(destination.count()));
    }
    copyVector(encoderProj, timeIndex, false, encoderProj.shape()[2], destination.data<float>());
}

// ---- loudness gate settings ----

float StreamingNemotronMultilingualAsrManager::parseVadRmsThreshold(const std::optional<std::string>& value) {
    // Returns 0, which turns the gate off, for an empty value, leading whitespace, trailing
    // characters, or anything outside (0, 1). "0.01" gives 0.01, while "1" and " 0.1" give 0.
    if (!value || value->empty()) return 0;
    const unsigned char first = static_cast<unsigned char>(value->front());
    if (std::isspace(first) || first == '\0') return 0;
    char* end = nullptr;
    const float parsed = std::strtof(value->c_str(), &end);
    if (end != value->c_str() + value->size()) return 0;
    return parsed > 0 && parsed < 1 ? parsed : 0;
}

// Accepts an optional sign followed by digits only. Anything else, an overflow, or a value below 1
// gives the default of 2, so "-3", "0" and "2x" all give 2.
std::int64_t StreamingNemotronMultilingualAsrManager::parseVadHangoverChunks(const std::optional<std::string>& value) {
    if (!value || value->empty()) return 2;
    std::size_t digits = (value->front() == '+' || value->front() == '-') ? 1 : 0;
    if (digits == value->size()) return 2;
    for (std::size_t i = digits; i < value->size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>((*value)[i]))) return 2;
    }
    errno = 0;
    const long long parsed = std::strtoll(value->c_str(), nullptr, 10);
    if (errno == ERANGE) return 2;
    return parsed >= 1 ? parsed : 2;
}

// The static local reads the variable once per process. Later changes to the environment have no
// effect.
float StreamingNemotronMultilingualAsrManager::vadRmsThreshold() {
    static const float value = parseVadRmsThreshold(environmentValue("DORIVE_VAD_RMS_THRESHOLD"));
    return value;
}

std::int64_t StreamingNemotronMultilingualAsrManager::vadHangoverChunks() {
    static const std::int64_t value = parseVadHangoverChunks(environmentValue("DORIVE_VAD_HANGOVER_CHUNKS"));
    return value;
}

// ---- one chunk ----

struct StreamingNemotronMultilingualAsrManager::PrefetchResult {
    // The next chunk's encoder outputs and caches, plus the mel cache cut from the next chunk's
    // own mel.
    Array encoded, encoderProj, cacheChannel, cacheTime, cacheLen, newMelCache;
};

// What a failed chunk puts back, so that a retry decodes it exactly once.
struct StreamingNemotronMultilingualAsrManager::ChunkSnapshot {
    // The token lists are recorded as sizes only: a chunk only appends to them, so rollback
    // truncates.
    Array cacheChannel, cacheTime, cacheLen, melCache, prefetchedEncoded, prefetchedEncoderProj;
    Array hState, cState;
    std::int32_t lastToken = 0;
    std::size_t tokens = 0;
    std::size_t timings = 0;
    std::optional<std::string> detectedLanguage;
    std::int64_t absoluteFrameBase = 0;
    std::int64_t processedChunks = 0;
    std::optional<std::u32string> biasTail;
};

void StreamingNemotronMultilingualAsrManager::processChunk(std::span<const float> samples,
                                                           std::optional<std::vector<float>> nextChunkSamples) {
    // The arrays are kept as shared pointers, not copied, so rollback puts back the same arrays
    // the chunk started with.
    const ChunkSnapshot before{cacheChannel_,         cacheTime_,
                               cacheLen_,             melCache_,
                               prefetchedEncoded_,    prefetchedEncoderProj_,
                               hState_,               cState_,
                               lastToken_,            accumulatedTokenIds_.size(),
                               accumulatedTokenTimings_.size(), firstDetectedLanguage_,
                               absoluteFrameBase_,    processedChunks_,
                               vocabularyBias_ ? std::optional(vocabularyBias_->tail()) : std::nullopt};
    try {
        processChunkUnguarded(samples, std::move(nextChunkSamples));
    } catch (...) {
        cacheChannel_ = before.cacheChannel;
        cacheTime_ = before.cacheTime;
        cacheLen_ = before.cacheLen;
        melCache_ = before.melCache;
        prefetchedEncoded_ = before.prefetchedEncoded;
        prefetchedEncoderProj_ = before.prefetchedEncoderProj;
        // min keeps the resize from growing a list that shrank during the chunk.
        accumulatedTokenIds_.resize(std::min(before.tokens, accumulatedTokenIds_.size()));
        accumulatedTokenTimings_.resize(std::min(before.timings, accumulatedTokenTimings_.size()));
        firstDetectedLanguage_ = before.detectedLanguage;
        hState_ = before.hState;
        cState_ = before.cState;
        lastToken_ = before.lastToken;
        absoluteFrameBase_ = before.absoluteFrameBase;
        processedChunks_ = before.processedChunks;
        if (vocabularyBias_ && before.biasTail) vocabularyBias_->restoreTail(*before.biasTail);
        throw;
    }
}

void StreamingNemotronMultilingualAsrManager::processChunkUnguarded(std::span<const float> samples,
                                                                    std::optional<std::vector<float>> nextChunkSamples) {
    // Every piece a chunk uses must be loaded and reset, otherwise the chunk throws before
    // touching any state.
    if (!melExtractor_ || !encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_ || !tokenizer_) {
        throw ASRError::notInitialized();
    }
    // The decode works on local copies. The members change only after decoding and the prefetch
    // both succeed.
    Array h = hState_;
    Array c = cState_;
    std::int32_t token = lastToken_;
    ++chunkCount_;

    const float threshold = vadRmsThreshold();
    // A chunk is skipped only once vadHangoverChunks quiet chunks in a row have been seen. With
    // the default of 2, the first quiet chunk is still decoded and the second and later ones are
    // skipped. A loud chunk resets the count.
    if (threshold > 0) {
        if (isLow(samples, threshold)) {
            if (++vadConsecutiveLowChunks_ >= vadHangoverChunks()) {
                ++vadSkipCount_;
                // A skip moves the frame base so later timings keep their place. It leaves the
                // caches, the mel cache, processedChunks_ and any pending prefetch untouched.
                absoluteFrameBase_ += static_cast<std::int64_t>(samples.size()) / samplesPerEncoderFrame;
                return;
            }
        } else {
            vadConsecutiveLowChunks_ = 0;
        }
    }

    auto started = uptimeNanos();
    Array encoded, encoderProj;
    // A pending prefetch already encoded these samples, and its caches were committed by the
    // previous chunk. On this path the samples are used only by the gate.
    if (prefetchedEncoded_) {
        encoded = std::move(prefetchedEncoded_);
        encoderProj = std::move(prefetchedEncoderProj_);
        prefetchedEncoded_.reset();
        prefetchedEncoderProj_.reset();
        prepNanos_ += uptimeNanos() - started;
    } else {
        const auto mel = melExtractor_->melSpectrogram(samples);
        const auto now = uptimeNanos();
        prepNanos_ += now - started;
        started = now;
        Inputs inputs{{"mel", prependMelCache(*mel)},
                      {"mel_length", ModelTensors::int32Array(static_cast<std::int32_t>(config_.totalMelFrames), {1})},
                      {"prompt_id", ModelTensors::int32Array(currentPromptId_, {1})},
                      {"cache_len", cacheLen_}};
        const platform::ml::MLPredictionOptions noOptions;
        const auto& options = encoderPredictionOptions_ ? *encoderPredictionOptions_ : noOptions;
        std::shared_ptr<platform::ml::MLFeatureProvider> output;
        // With a stateful encoder, the channel and time caches stay inside the model state, so
        // only cache_len is passed and refreshed.
        if (encoderState_) {
            // The model state advances in place and cannot be put back if the chunk fails from here on.
            needsReset_ = true;
            output = encoder_->prediction(platform::ml::MLDictionaryFeatureProvider(std::move(inputs)), *encoderState_, options);
            if (auto next = ModelTensors::array(*output, "cache_len_out")) cacheLen_ = std::move(next);
        } else {
            inputs["cache_channel"] = cacheChannel_;
            inputs["cache_time"] = cacheTime_;
            output = encoder_->prediction(platform::ml::MLDictionaryFeatureProvider(std::move(inputs)), options);
            if (auto next = ModelTensors::array(*output, "cache_channel_out")) cacheChannel_ = std::move(next);
            if (auto next = ModelTensors::array(*output, "cache_time_out")) cacheTime_ = std::move(next);
            if (auto next = ModelTensors::array(*output, "cache_len_out")) cacheLen_ = std::move(next);
        }
        // encoder_proj may be absent. The speculative path and the noencproj arrangement then stay
        // unused.
        encoded = ModelTensors::array(*output, "encoded");
        if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
        encoderProj = ModelTensors::array(*output, "encoder_proj");
        encNanos_ += uptimeNanos() - started;
        // The mel cache is cut from this chunk's mel, not from the window, and only after the
        // encoder succeeded.
        melCache_ = extractMelCache(*mel);
    }
    if (encoded->shape().size() != 3) {
        throw ASRError::processingFailed("Expected \"encoded\" as [1, D, T], got " +
                                         platform::ml::shapeDescription(encoded->shape()));
    }

    // The following chunk is encoded on the pool from values captured now; it touches nothing of the engine.
    std::future<std::optional<PrefetchResult>> prefetch = platform::ThreadPool::shared().submit(
        [next = std::move(nextChunkSamples), stateful = encoderState_ != nullptr, channel = cacheChannel_,
         time = cacheTime_, length = cacheLen_, melCache = melCache_,
         extractor = prefetchMelExtractor_, prompt = currentPromptId_, geometry = config_, model = encoder_,
         threshold]() -> std::optional<PrefetchResult> {
            if (!next || stateful || environmentHas("DORIVE_DISABLE_TRIPLE_STAGE") || !channel || !time || !length ||
                !extractor) {
                return std::nullopt;
            }
            if (isLow(*next, threshold)) return std::nullopt;
            const auto mel = extractor->melSpectrogram(*next);
            const auto window = prependMelCachePure(melCache.get(), *mel, geometry.totalMelFrames, geometry.melFeatures,
                                                    geometry.preEncodeCache);
            const auto output = model->prediction(platform::ml::MLDictionaryFeatureProvider(Inputs{
                {"mel", window},
                {"mel_length", ModelTensors::int32Array(static_cast<std::int32_t>(geometry.totalMelFrames), {1})},
                {"cache_channel", channel},
                {"cache_time", time},
                {"cache_len", length},
                {"prompt_id", ModelTensors::int32Array(prompt, {1})}}));
            PrefetchResult result{ModelTensors::array(*output, "encoded"), ModelTensors::array(*output, "encoder_proj"),
                                  ModelTensors::array(*output, "cache_channel_out"),
                                  ModelTensors::array(*output, "cache_time_out"),
                                  ModelTensors::array(*output, "cache_len_out"), nullptr};
            // An output that is missing turns the whole prefetch into nullopt, so the next chunk
            // encodes its own samples.
            if (!result.encoded || !result.cacheChannel || !result.cacheTime || !result.cacheLen) return std::nullopt;
            result.newMelCache = extractMelCachePure(*mel, geometry.melFeatures, geometry.preEncodeCache);
            return result;
        });

    const auto decodeStarted = uptimeNanos();
    const std::int64_t frames = encoded->shape()[2];
    std::vector<std::int64_t> newTokens;
    try {
        // The speculative path needs the batched joint, the bare decoder and encoder_proj. It is
        // entered even for zero frames and returns inside after its checks.
        if (!smartSpeculativeDisabled() && jointNoEncProjBatched_ && decoder_ && encoderProj) {
            runSpeculativeBlankDecode(encoded, encoderProj, h, c, token, newTokens);
        } else if (frames > 0) {
            greedyDecode(encoded, encoderProj, h, c, token, newTokens);
        }
    } catch (...) {
        // The failure rethrown is the decode's. A prefetch error is never fetched here.
        prefetch.wait();  // no task of a chunk outlives it; its result is dropped
        throw;
    }
    decNanos_ += uptimeNanos() - decodeStarted;

    // get rethrows a prefetch failure. Because this happens before any commit, processChunk's
    // rollback sees an untouched engine.
    auto prefetched = prefetch.get();  // its error ends the chunk, which the caller rolls back
    lastToken_ = token;
    hState_ = std::move(h);
    cState_ = std::move(c);
    // The caches jump to their state after the next chunk. The next processChunk call must
    // therefore carry the samples passed here as nextChunkSamples, since its own samples are not
    // encoded again.
    if (prefetched) {
        prefetchedEncoded_ = std::move(prefetched->encoded);
        prefetchedEncoderProj_ = std::move(prefetched->encoderProj);
        cacheChannel_ = std::move(prefetched->cacheChannel);
        cacheTime_ = std::move(prefetched->cacheTime);
        cacheLen_ = std::move(prefetched->cacheLen);
        melCache_ = std::move(prefetched->newMelCache);
    }
    // The frame base moves by the encoder frames even when the chunk emitted no token.
    absoluteFrameBase_ += frames;
    ++processedChunks_;
    // The callback receives the text of every token accumulated so far, and only when this chunk
    // added one.
    if (!newTokens.empty() && partialCallback_) partialCallback_(tokenizer_->decode(accumulatedTokenIds_).text);
    // Reached only on success. A stateful encoder call earlier in the chunk sets the flag, and it
    // stays set when the chunk throws.
    needsReset_ = false;
}

// ---- greedy decoding ----

std::pair<StreamingNemotronMultilingualAsrManager::Array, StreamingNemotronMultilingualAsrManager::Array>
StreamingNemotronMultilingualAsrManager::frameInputs(const Array& encoded, const Array& encoderProj, std::int64_t frame) {
    if (encoded->shape()[1] != config_.encoderDim) {
        throw ASRError::processingFailed("\"encoded\" has " + std::to_string(encoded->shape()[1]) +
                                         " channels, the metadata says " + std::to_string(config_.encoderDim));
    }
    Array step = encoderStepBuf_;
    if (!step) step = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, encoded->shape()[1], 1}, MLMultiArrayDataType::float32);
    fillEncoderStep(*step, *encoded, frame);
    Array projected;
    if (encoderProj && decoderJointNoEncProj_) {
        if (encoderProj->shape().size() != 3 || encoderProj->shape()[2] != nemotronJointProjectionWidth) {
            throw ASRError::processingFailed("\"encoder_proj\" must be [1, T, 640], got " +
                                             platform::ml::shapeDescription(encoderProj->shape()));
        }
        projected = encoderProjStepBuf_;
        if (!projected) {
            projected = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, nemotronJointProjectionWidth},
                                                       MLMultiArrayDataType::float32);
        }
        fillEncoderProjStep(*projected, *encoderProj, frame);
    }
    return {std::move(step), std::move(projected)};
}

// Runs one prediction for token from h and c without changing them. The next state and the choice
// come back in the result, and the caller decides whether to emit. A negative token means no
// usable score.
StreamingNemotronMultilingualAsrManager::SymbolResult StreamingNemotronMultilingualAsrManager::symbolStep(
    const Array& step, const Array& projected, const Array& h, const Array& c, std::int32_t token, bool drain) {
    const platform::ml::MLPredictionOptions fresh;
    const auto optionsOf = [&](const std::optional<platform::ml::MLPredictionOptions>& stored)
        -> const platform::ml::MLPredictionOptions& { return stored ? *stored : fresh; };
    const bool noReuse = environmentHas("DORIVE_DISABLE_TOKEN_PREALLOC");
    Array tokenArray;
    // The token is written into the shared buffer in place, which also changes the token the
    // speculative window wrote there.
    if (!noReuse && tokenInputBuf_) {
        tokenInputBuf_->data<std::int32_t>()[0] = token;
        tokenArray = tokenInputBuf_;
    } else {
        tokenArray = ModelTensors::int32Array(token, {1, 1});
    }
    const Array lengthArray = (!noReuse && tokenLenBuf_) ? tokenLenBuf_ : ModelTensors::int32Array(1, {1});
    Inputs inputs{{"token", tokenArray}, {"token_length", lengthArray}, {"h_in", h}, {"c_in", c}};
    SymbolResult result;
    const auto readState = [&](const platform::ml::MLFeatureProvider& out, const char* failure) {
        result.h = ModelTensors::array(out, "h_out");
        result.c = ModelTensors::array(out, "c_out");
        if (!result.h || !result.c) throw ASRError::processingFailed(failure);
    };
    const auto chooseFrom = [&](const platform::ml::MLFeatureProvider& out, const char* failure) {
        const auto logits = ModelTensors::array(out, "logits");
        if (!logits) throw ASRError::processingFailed(failure);
        result.token = selectTokenLocked(*logits);
    };
    switch (decodePathLocked(projected != nullptr)) {
        case DecodePath::noEncoderProjection: {
            const char* failure = drain ? "Drain B3+B1 failed" : "B3+B1 fused decoder_joint_noencproj failed";
            inputs["encoder_proj"] = projected;
            const auto out = decoderJointNoEncProj_->prediction(platform::ml::MLDictionaryFeatureProvider(inputs),
                                                                optionsOf(decoderJointNoEncProjPredictionOptions_));
            chooseFrom(*out, failure);
            readState(*out, failure);
            break;
        }
        // The choice is read straight from token_id, without going through selectTokenLocked as
        // the logits paths do.
        case DecodePath::argmax: {
            const char* failure = drain ? "Drain B2 failed" : "Triple-fused decoder_joint_argmax failed";
            inputs["encoder"] = step;
            const auto out = decoderJointArgmax_->prediction(platform::ml::MLDictionaryFeatureProvider(inputs),
                                                             optionsOf(decoderJointArgmaxPredictionOptions_));
            const auto id = ModelTensors::array(*out, "token_id");
            if (!id) throw ASRError::processingFailed(failure);
            readState(*out, failure);
            result.token = ModelTensors::firstInteger(*id);
            break;
        }
        case DecodePath::merged: {
            const char* failure = drain ? "Drain B1 failed" : "Fused decoder_joint failed";
            inputs["encoder"] = step;
            const auto out = decoderJoint_->prediction(platform::ml::MLDictionaryFeatureProvider(inputs),
                                                       optionsOf(decoderJointPredictionOptions_));
            chooseFrom(*out, failure);
            readState(*out, failure);
            break;
        }
        // During a drain, the bare path uses default options instead of the stored ones with
        // output backings.
        case DecodePath::bare: {
            const auto out = decoder_->prediction(platform::ml::MLDictionaryFeatureProvider(inputs),
                                                  drain ? fresh : optionsOf(decoderPredictionOptions_));
            const auto decoderOut = ModelTensors::array(*out, "decoder_out");
            const char* failure = drain ? "Drain decoder failed" : "Decoder failed";
            if (!decoderOut) throw ASRError::processingFailed(failure);
            readState(*out, failure);
            const auto jointOut = joint_->prediction(
                platform::ml::MLDictionaryFeatureProvider(Inputs{{"encoder", step}, {"decoder", sliceDecoderOutput(*decoderOut)}}),
                drain ? fresh : optionsOf(jointPredictionOptions_));
            chooseFrom(*jointOut, drain ? "Drain joint failed" : "Joint failed");
            break;
        }
        case DecodePath::none:
            throw ASRError::processingFailed("No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
    }
    if (result.token > INT32_MAX) {
        throw ASRError::processingFailed("Token id " + std::to_string(result.token) + " is beyond 32 bits");
    }
    return result;
}

// Records the token, its timing and the language tag it may carry, then makes the token and its
// state current. Tag ids are added to the id list but get no timing, so the two lists can differ
// in length.
void StreamingNemotronMultilingualAsrManager::emit(std::int64_t tokenId, std::int64_t frame, Array h, Array c,
                                                   Array& currentH, Array& currentC, std::int32_t& currentToken,
                                                   std::vector<std::int64_t>& newTokens) {
    newTokens.push_back(tokenId);
    accumulatedTokenIds_.push_back(tokenId);
    appendTokenTiming(tokenId, frame);
    currentToken = static_cast<std::int32_t>(tokenId);
    currentH = std::move(h);
    currentC = std::move(c);
    if (config_.langTagTokenIds.contains(tokenId)) {
        if (const auto piece = tokenizerPiece(tokenId)) recordDetectedLanguageLocked(*piece);
    }
}

// Scores each frame with the current token until a blank, a negative id or ten symbols. The state
// advances only when a token is emitted.
void StreamingNemotronMultilingualAsrManager::greedyDecode(const Array& encoded, const Array& encoderProj, Array& h,
                                                           Array& c, std::int32_t& token,
                                                           std::vector<std::int64_t>& newTokens) {
    const std::int64_t frames = encoded->shape()[2];
    for (std::int64_t t = 0; t < frames; ++t) {
        const auto [step, projected] = frameInputs(encoded, encoderProj, t);
        for (int symbols = 0; symbols < maxSymbolsPerFrame; ++symbols) {
            auto result = symbolStep(step, projected, h, c, token, false);
            // No usable score counts as the blank.
            if (result.token == config_.blankIdx || result.token < 0) break;
            emit(result.token, t, std::move(result.h), std::move(result.c), h, c, token, newTokens);
        }
    }
}

// ---- token timing ----

void StreamingNemotronMultilingualAsrManager::appendTokenTiming(std::int64_t tokenId, std::int64_t frameInChunk) {
    if (vocabularyBias_) vocabularyBias_->observe(tokenId);
    if (config_.langTagTokenIds.contains(tokenId)) return;
    TokenTiming timing;
    timing.token = tokenizer_ ? tokenizer_->rawToken(tokenId).value_or("") : std::string();
    timing.tokenId = tokenId;
    timing.startTime = static_cast<double>(absoluteFrameBase_ + frameInChunk) * ASRConstants::secondsPerEncoderFrame;
    timing.endTime = timing.startTime + ASRConstants::secondsPerEncoderFrame;
    timing.confidence = 1.0f;
    accumulatedTokenTimings_.push_back(std::move(timing));
}

// Decodes the single id. A language tag comes back as "<" + language + ">", other ids as their
// text, and an id with empty text as nullopt.
std::optional<std::string> StreamingNemotronMultilingualAsrManager::tokenizerPiece(std::int64_t tokenId) const {
    if (!tokenizer_) return std::nullopt;
    const std::int64_t ids[] = {tokenId};
    const auto decoded = tokenizer_->decode(ids);
    if (decoded.detectedLanguage) return "<" + *decoded.detectedLanguage + ">";
    if (!decoded.text.empty()) return decoded.text;
    return std::nullopt;
}

}  // namespace dorive
