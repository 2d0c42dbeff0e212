// One chunk of the end-of-utterance engine: mel features, the cached encoder, the greedy search, accumulation
// of tokens, pieces and times, the partial callback and the end-of-utterance debounce.

#include "Dorive/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"

#include "Dorive/ASR/Parakeet/Streaming/ModelTensors.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dorive {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Stride x 1000 / (validOutputLen x 16,000) in single precision, rounded: 40 for 160 ms, else 80.
std::int64_t msPerEncoderFrame(StreamingChunkSize size) {
    // Milliseconds of audio each encoder frame stands for: the stride's duration divided by the
    // frames a chunk contributes.
    const float ms = static_cast<float>(shiftSamples(size) * 1000) / static_cast<float>(validOutputLen(size) * 16000);
    return static_cast<std::int64_t>(std::lround(ms));
}

}  // namespace

// Runs with the mutex held; the readiness check throws before any state is changed.
void StreamingEouAsrManager::processChunk(std::span<const float> chunk) {
    if (!streamingEncoder_ || !caches_.preCache || !caches_.channel || !caches_.time || !caches_.channelLen ||
        !rnntDecoder_) {
        throw ASRError::notInitialized();
    }

    // Band-major features; every chunk starts its pre-emphasis afresh.
    const auto features = melProcessor_->computeFlat(chunk, 0);
    const std::int64_t frames = features.numFrames;
    auto audioSignal = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 128, frames}, MLMultiArrayDataType::float32);
    // The copy is capped at the smaller of the features and the tensor, so a mismatch cannot write
    // past either.
    std::memcpy(audioSignal->dataPointer(), features.mel.data(),
                std::min(features.mel.size(), static_cast<std::size_t>(audioSignal->count())) * sizeof(float));
    const auto audioLength = ModelTensors::int32Array(features.melLength, {1});

    // What a failure puts back: the chunk is then decoded exactly once when it is tried again.
    const EncoderCaches cachesBefore = caches_;
    const RnntDecoder::State decoderBefore = rnntDecoder_->state();
    const std::size_t debugBefore = debugFeatureBuffer_.size();
    RnntDecoder::DecodeResult decoded;
    try {
        // Features are kept inside the try block so the rollback can cut them back off.
        if (debugFeatures_) debugFeatureBuffer_.insert(debugFeatureBuffer_.end(), features.mel.begin(), features.mel.end());
        const platform::ml::MLDictionaryFeatureProvider input(std::map<std::string, std::shared_ptr<MLMultiArray>>{
            {"audio_signal", audioSignal},
            {"audio_length", audioLength},
            {"pre_cache", caches_.preCache},
            {"cache_last_channel", caches_.channel},
            {"cache_last_time", caches_.time},
            {"cache_last_channel_len", caches_.channelLen}});
        const auto output = streamingEncoder_->prediction(input);

        // A cache the output lacks stays as it was.
        const auto replace = [&](std::shared_ptr<MLMultiArray>& cache, const std::string& name) {
            if (auto next = ModelTensors::array(*output, name)) cache = std::move(next);
        };
        replace(caches_.preCache, "new_pre_cache");
        replace(caches_.channel, "new_cache_last_channel");
        replace(caches_.time, "new_cache_last_time");
        replace(caches_.channelLen, "new_cache_last_channel_len");

        const auto encoded = ModelTensors::array(*output, "encoded_output");
        if (!encoded) throw ASRError::processingFailed("Missing encoder output");
        // Only the first validOutputLen frames of the encoder output are searched.
        decoded = rnntDecoder_->decodeWithEOU(*encoded, 0, 0, validOutputLen(chunkSize_));
    } catch (...) {
        caches_ = cachesBefore;
        rnntDecoder_->restoreState(decoderBefore);
        debugFeatureBuffer_.resize(debugBefore);
        throw;
    }

    const bool hasTokens = !decoded.tokenIds.empty();
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), decoded.tokenIds.begin(), decoded.tokenIds.end());
    if (tokenizer_ && hasTokens) {
        for (const auto id : decoded.tokenIds) {
            const auto piece = tokenizer_->piece(id);
            // An id with no piece is recorded as "<id:N>"; without a tokenizer no pieces are
            // recorded, and this list then falls behind the token ids.
            accumulatedRawTokenStrings_.push_back(piece ? *piece : "<id:" + std::to_string(id) + ">");
        }
    }
    if (hasTokens) {
        // Times count frames from the stream start: if each chunk gave 4 frames of 40 ms, frame 2
        // in chunk index 3 is (12 + 2) x 40 = 560 ms.
        const std::int64_t baseFrame = processedChunks_ * validOutputLen(chunkSize_);
        const std::int64_t msPerFrame = msPerEncoderFrame(chunkSize_);
        for (const auto frame : decoded.tokenFrames) accumulatedTokenTimestampsMs_.push_back((baseFrame + frame) * msPerFrame);
    }
    // Callbacks run with the mutex held.
    if (partialCallback_ && tokenizer_ && hasTokens) partialCallback_(transcriptLocked());
    // Time advances by the stride rather than the window, since the windows overlap.
    totalSamplesProcessed_ += shiftSamples(chunkSize_);
    debounceEndOfUtterance(hasTokens, decoded.eouDetected);
    // Incremented last, so the debounce log reports the zero-based index of this chunk.
    processedChunks_ += 1;
}

void StreamingEouAsrManager::debounceEndOfUtterance(bool chunkHadTokens, bool chunkReportedEou) {
    // Any tokens cancel a pending end of utterance, even if the chunk also flagged one.
    if (chunkHadTokens) {
        // Speech goes on: a pending end of utterance is dropped.
        eouFirstDetectedAt_.reset();
        return;
    }
    // A pending detection keeps timing through chunks that neither add tokens nor flag an end.
    if (!chunkReportedEou && !eouFirstDetectedAt_) return;
    const std::int64_t now = totalSamplesProcessed_;
    const std::int64_t start = eouFirstDetectedAt_.value_or(now);
    eouFirstDetectedAt_ = start;
    // Once confirmed, the flag stays set until a reset, so the callback fires only once.
    if (eouDetected_) return;
    // With a 1280 ms debounce and a first detection at sample 32,000, confirmation comes when
    // 52,480 samples have been processed; with a zero debounce it happens on the first chunk.
    const std::int64_t elapsedMs = (now - start) * 1000 / 16000;
    if (elapsedMs < eouDebounceMs_) return;
    eouDetected_ = true;
    const std::int64_t nowMs = now * 1000 / 16000;
    logger_.info("EOU confirmed at chunk " + std::to_string(processedChunks_) + " (" + std::to_string(nowMs) + "ms)");
    accumulatedEouTimestampsMs_.push_back(nowMs);
    if (eouCallback_ && tokenizer_) eouCallback_(transcriptLocked());
}

}  // namespace dorive
