// One chunk of the English Nemotron engine: mel features behind the kept mel frames, the cache-aware encoder,
// greedy decoding of every encoder frame, and the load-time probe of the encoder.

#include "Dorive/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"

#include "Dorive/ASR/Parakeet/Streaming/ModelTensors.hpp"
#include "Dorive/Shared/ASRConstants.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"

#include <algorithm>
#include <cstring>

namespace dorive {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Inputs = std::map<std::string, std::shared_ptr<MLMultiArray>>;

namespace {

constexpr int maxTokensPerFrame = 10;

// Frames [from, from + count) of every band of a Float32 [1, F, S] array into frames [to, to + count) of a
// dense Float32 [1, F, M] array.
void copyMelFrames(const MLMultiArray& source, std::int64_t from, std::int64_t count, MLMultiArray& destination,
                   std::int64_t to) {
    // The source is read through its strides, so it need not be dense. The destination is written
    // as dense row-major with a row width of its own frame count. Nothing checks bounds: callers
    // keep from + count within the source's frames and to + count within the destination's.
    const auto& strides = source.strides();
    // When the two band counts differ, only the common bands are copied and any extra destination
    // bands are left unwritten.
    const std::int64_t bands = std::min(source.shape()[1], destination.shape()[1]);
    const std::int64_t width = destination.shape()[2];
    float* out = destination.data<float>();
    const float* in = source.data<float>();
    for (std::int64_t m = 0; m < bands; ++m) {
        for (std::int64_t t = 0; t < count; ++t) out[m * width + to + t] = in[m * strides[1] + (from + t) * strides[2]];
    }
}

void requireMel(const MLMultiArray& mel) {
    // Only the rank and the element type are checked; the band and frame counts are left to the
    // callers.
    if (mel.shape().size() != 3 || mel.dataType() != MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("Expected a Float32 [1, F, T] mel tensor, got " +
                                         platform::ml::shapeDescription(mel.shape()));
    }
}

}  // namespace

// Takes the lock and delegates. The Locked form is for code that already holds mutex_, such as
// processChunkLocked.
std::shared_ptr<MLMultiArray> StreamingNemotronAsrManager::prependMelCache(const MLMultiArray& mel) {
    std::lock_guard lock(mutex_);
    return prependMelCacheLocked(mel);
}

// Cached frames go to the front, and the chunk's frames follow from frame preEncodeCache. With
// preEncodeCache 9 and totalMelFrames 121, at most 112 chunk frames are copied, into frames 9 to
// 120. A 100-frame chunk fills 9 to 108 and leaves 109 to 120 as the new array holds them. Before
// any cache exists, frames 0 to 8 are likewise not written.
std::shared_ptr<MLMultiArray> StreamingNemotronAsrManager::prependMelCacheLocked(const MLMultiArray& mel) const {
    requireMel(mel);
    auto input = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, config_.melFeatures, config_.totalMelFrames},
                                                MLMultiArrayDataType::float32);
    // The cache comes from extractMelCacheLocked and so holds at most preEncodeCache frames; the
    // min only guards the array bound.
    if (melCache_) copyMelFrames(*melCache_, 0, std::min(melCache_->shape()[2], config_.totalMelFrames), *input, 0);
    // The chunk always starts at frame preEncodeCache, however many frames the cache holds.
    const std::int64_t count = std::min(config_.totalMelFrames - config_.preEncodeCache, mel.shape()[2]);
    copyMelFrames(mel, 0, count, *input, config_.preEncodeCache);
    return input;
}

std::shared_ptr<MLMultiArray> StreamingNemotronAsrManager::extractMelCache(const MLMultiArray& mel) {
    std::lock_guard lock(mutex_);
    return extractMelCacheLocked(mel);
}

// Keeps the last min(frames, preEncodeCache) frames of the chunk and keeps the mel's own band
// count. With 112 frames and preEncodeCache 9, frames 103 to 111 are kept; a chunk shorter than
// that is kept whole.
std::shared_ptr<MLMultiArray> StreamingNemotronAsrManager::extractMelCacheLocked(const MLMultiArray& mel) const {
    requireMel(mel);
    const std::int64_t frames = mel.shape()[2];
    const std::int64_t n = std::min(frames, config_.preEncodeCache);
    auto cache = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, mel.shape()[1], n}, MLMultiArrayDataType::float32);
    copyMelFrames(mel, frames - n, n, *cache, 0);
    return cache;
}

std::shared_ptr<MLMultiArray> StreamingNemotronAsrManager::extractEncoderStep(const MLMultiArray& encoded,
                                                                              std::int64_t timeIndex) {
    return ModelTensors::frameColumn(encoded, timeIndex);
}

// The decoder is fed one token per call, and only column 0 of its output is passed to the joint.
std::shared_ptr<MLMultiArray> StreamingNemotronAsrManager::sliceDecoderOutput(const MLMultiArray& decoderOut) {
    return ModelTensors::frameColumn(decoderOut, 0);
}

void StreamingNemotronAsrManager::processChunk(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    processChunkLocked(samples);
}

// Decodes one chunk all or nothing. The decoder state, token and frame base live in locals and are
// committed only after every frame succeeds. The encoder caches, mel cache and emitted tokens are
// snapshotted so that a throw anywhere in the try block restores them. decoderJoint_ is optional;
// the bare decoder and joint are always required.
void StreamingNemotronAsrManager::processChunkLocked(std::span<const float> samples) {
    if (!melExtractor_ || !encoder_ || !decoder_ || !joint_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ ||
        !hState_ || !cState_) {
        throw ASRError::notInitialized();
    }
    // Working copies of the decoder state. A failure simply drops them, so hState_, cState_ and
    // lastToken_ need no restore.
    std::int32_t token = lastToken_;
    auto h = hState_;
    auto c = cState_;

    // Mel extraction and the prepend run before the snapshot; a throw here has changed no state.
    const auto mel = melExtractor_->melSpectrogram(samples);
    const auto encoderInput = prependMelCacheLocked(*mel);

    // What a failure puts back, so that the chunk is decoded exactly once when it is tried again.
    const auto channelBefore = cacheChannel_, timeBefore = cacheTime_, lenBefore = cacheLen_, melCacheBefore = melCache_;
    // Ids and timings are pushed together, so this one count restores both vectors.
    const std::size_t tokensBefore = accumulatedTokenIds_.size();
    std::int64_t frames = 0;
    try {
        const platform::ml::MLDictionaryFeatureProvider input(Inputs{
            {"mel", encoderInput},
            {"mel_length", ModelTensors::int32Array(static_cast<std::int32_t>(config_.totalMelFrames), {1})},
            {"cache_channel", cacheChannel_},
            {"cache_time", cacheTime_},
            {"cache_len", cacheLen_}});
        const auto output = encoder_->prediction(input);
        // A cache output is taken only when the model returns it; an absent one leaves the
        // previous cache in use.
        if (auto next = ModelTensors::array(*output, "cache_channel_out")) cacheChannel_ = std::move(next);
        if (auto next = ModelTensors::array(*output, "cache_time_out")) cacheTime_ = std::move(next);
        if (auto next = ModelTensors::array(*output, "cache_len_out")) cacheLen_ = std::move(next);
        const auto encoded = ModelTensors::array(*output, "encoded");
        if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
        // Built from this chunk's own mel, not from the prepended input, so the next chunk's
        // prepend sees this chunk's tail. It is set inside the try block, so a later failure puts
        // back melCacheBefore.
        melCache_ = extractMelCacheLocked(*mel);
        if (encoded->shape().size() != 3) {
            throw ASRError::processingFailed("Expected \"encoded\" as [1, D, T], got " +
                                             platform::ml::shapeDescription(encoded->shape()));
        }
        // The number of encoder frames in this chunk. It advances absoluteFrameBase_ only after
        // the whole chunk succeeds.
        frames = encoded->shape()[2];

        int emittedAtFrame = 0;
        std::shared_ptr<MLMultiArray> step;
        // t advances only on a blank or at the per-frame cap. After a non-blank, the same frame is
        // tried again with the emitted token and the updated h and c, so one frame can yield
        // several tokens.
        for (std::int64_t t = 0; t < frames;) {
            // The frame column is built once per frame and kept in step until the frame advances.
            if (!step) step = extractEncoderStep(*encoded, t);
            const auto tokenArray = ModelTensors::int32Array(token, {1, 1});
            const auto lengthArray = ModelTensors::int32Array(1, {1});
            std::shared_ptr<MLMultiArray> logits, nextH, nextC;
            if (decoderJoint_) {
                const auto out = decoderJoint_->prediction(platform::ml::MLDictionaryFeatureProvider(Inputs{
                    {"token", tokenArray}, {"token_length", lengthArray}, {"h_in", h}, {"c_in", c}, {"encoder", step}}));
                logits = ModelTensors::array(*out, "logits");
                nextH = ModelTensors::array(*out, "h_out");
                nextC = ModelTensors::array(*out, "c_out");
                if (!logits || !nextH || !nextC) throw ASRError::processingFailed("Fused decoder_joint failed");
            } else {
                // Bare arrangement: the decoder's output for the previous token, sliced to one
                // column, is scored by the joint against the frame's encoder step.
                const auto out = decoder_->prediction(platform::ml::MLDictionaryFeatureProvider(
                    Inputs{{"token", tokenArray}, {"token_length", lengthArray}, {"h_in", h}, {"c_in", c}}));
                const auto decoderOut = ModelTensors::array(*out, "decoder_out");
                nextH = ModelTensors::array(*out, "h_out");
                nextC = ModelTensors::array(*out, "c_out");
                if (!decoderOut || !nextH || !nextC) throw ASRError::processingFailed("Decoder failed");
                const auto jointOut = joint_->prediction(platform::ml::MLDictionaryFeatureProvider(
                    Inputs{{"encoder", step}, {"decoder", sliceDecoderOutput(*decoderOut)}}));
                logits = ModelTensors::array(*jointOut, "logits");
                if (!logits) throw ASRError::processingFailed("Joint failed");
            }
            const std::int64_t k = ModelTensors::argmax(*logits);
            // No usable score counts as the blank.
            if (k == config_.blankIdx || k < 0) {
                ++t;
                emittedAtFrame = 0;
                step.reset();
                continue;
            }
            accumulatedTokenIds_.push_back(k);
            TokenTiming timing;
            // The text is left empty when there is no tokenizer or it has no piece for the id.
            if (tokenizer_) timing.token = tokenizer_->rawToken(k).value_or("");
            timing.tokenId = k;
            // Times are absolute across chunks. With absoluteFrameBase_ 240 and t 3, the token
            // spans encoder frame 243, which is 243 × secondsPerEncoderFrame up to one frame
            // later. Confidence is fixed at 1.
            timing.startTime = static_cast<double>(absoluteFrameBase_ + t) * ASRConstants::secondsPerEncoderFrame;
            timing.endTime = timing.startTime + ASRConstants::secondsPerEncoderFrame;
            timing.confidence = 1.0f;
            accumulatedTokenTimings_.push_back(std::move(timing));
            h = std::move(nextH);
            c = std::move(nextC);
            token = static_cast<std::int32_t>(k);
            if (++emittedAtFrame >= maxTokensPerFrame) {
                ++t;
                emittedAtFrame = 0;
                step.reset();
            }
        }
    } catch (...) {
        // Rolls back everything this chunk changed and rethrows. The locals h, c and token are
        // dropped, and absoluteFrameBase_ and processedChunks_ were never touched, so a retry of
        // the same samples decodes them once.
        cacheChannel_ = channelBefore;
        cacheTime_ = timeBefore;
        cacheLen_ = lenBefore;
        melCache_ = melCacheBefore;
        accumulatedTokenIds_.resize(tokensBefore);
        accumulatedTokenTimings_.resize(tokensBefore);
        throw;
    }

    absoluteFrameBase_ += frames;
    lastToken_ = token;
    hState_ = std::move(h);
    cState_ = std::move(c);
    // Runs under the lock and only when this chunk added tokens. It passes the decode of every
    // accumulated id, not just the new ones.
    if (accumulatedTokenIds_.size() > tokensBefore && partialCallback_ && tokenizer_) {
        partialCallback_(tokenizer_->decode(accumulatedTokenIds_));
    }
    processedChunks_ += 1;
}

bool StreamingNemotronAsrManager::encoderProducesNonZeroOutput() {
    std::lock_guard lock(mutex_);
    return probeLocked();
}

bool StreamingNemotronAsrManager::probeLocked() {
    // Needs the encoder and its caches only; no decoder is involved.
    if (!encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_) throw ASRError::notInitialized();
    auto mel = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, config_.melFeatures, config_.totalMelFrames},
                                              MLMultiArrayDataType::float32);
    float* data = mel->data<float>();
    // A fixed, non-constant pattern whose values cycle from 0.10 to 0.26 in steps of 0.01, so the
    // input is never all zero.
    for (std::int64_t i = 0; i < mel->count(); ++i) data[i] = static_cast<float>(i % 17) * 0.01f + 0.1f;
    // Runs with the live caches but discards the cache outputs, so the stream's state is
    // unchanged.
    const auto output = encoder_->prediction(platform::ml::MLDictionaryFeatureProvider(Inputs{
        {"mel", mel},
        {"mel_length", ModelTensors::int32Array(static_cast<std::int32_t>(config_.totalMelFrames), {1})},
        {"cache_channel", cacheChannel_},
        {"cache_time", cacheTime_},
        {"cache_len", cacheLen_}}));
    const auto encoded = ModelTensors::array(*output, "encoded");
    if (!encoded) throw ASRError::processingFailed("Encoder probe produced no `encoded` output");
    // True at the first non-zero element; false when every element is zero or the output is empty.
    for (std::int64_t i = 0; i < encoded->count(); ++i) {
        if ((*encoded)[i].doubleValue() != 0) return true;
    }
    return false;
}

}  // namespace dorive
