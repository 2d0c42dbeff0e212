/*
 * Implements AudioStream on a linear buffer. Samples are appended at writeIndex_, a chunk is
 * copied out once writeIndex_ reaches temporaryChunkSize_, and forgetOldest moves the retained
 * tail to the front while advancing bufferStartTime_, so chunk times stay correct. A write first
 * converts PCM input, then, under the exclusive lock on queue_, aligns the samples to the optional
 * timestamp and appends them. After the lock is released, a bound callback receives every
 * available chunk in turn, and the callback is re-read on each round so that it may unbind itself.
 */
#include "Dorive/Shared/AudioStream.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dorive {

namespace {

// The integer nearest to x, halves away from zero; nothing for values no sample index can hold.
std::optional<std::int64_t> nearest(double x) {
    // The bound of 1e15 lies well inside the int64 range, so llround cannot overflow.
    if (!std::isfinite(x) || std::fabs(x) > 1e15) return std::nullopt;
    return static_cast<std::int64_t>(std::llround(x));
}

}  // namespace

AudioStreamError::AudioStreamError(Kind kind)
    : LocalizedError("The operation couldn’t be completed. (Dorive.AudioStreamError error " +
                     std::to_string(static_cast<int>(kind)) + ".)"),
      kind_(kind) {}

AudioStream::AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                         AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                         double sampleRate, std::optional<double> bufferCapacitySeconds)
    : sampleRate_(sampleRate),
      chunkDuration_(chunkDuration),
      chunkSkip_(chunkSkip.value_or(chunkDuration)),
      chunkingStrategy_(chunkingStrategy),
      converter_(sampleRate),
      resampler_(sampleRate) {
    // Example: a 1.0 s chunk at 16000 Hz gives chunkSize 16000, a skip of 0.5 gives skipSize 8000,
    // and the default capacity is nearest(16000 * 1.5) = 24000.
    const auto chunkSize = nearest(chunkDuration_ * sampleRate_);
    if (!chunkSize || *chunkSize < 1) throw AudioStreamError(AudioStreamError::Kind::invalidChunkDuration);
    const auto skipSize = nearest(chunkSkip_ * sampleRate_);
    if (!skipSize || *skipSize < 1 || *skipSize > *chunkSize)
        throw AudioStreamError(AudioStreamError::Kind::invalidChunkSkip);
    const auto capacity = nearest(sampleRate_ * bufferCapacitySeconds.value_or(chunkDuration_ + chunkSkip_));
    if (!capacity || *capacity < *chunkSize) throw AudioStreamError(AudioStreamError::Kind::bufferTooSmall);
    chunkSize_ = *chunkSize;
    skipSize_ = *skipSize;
    buffer_.assign(static_cast<std::size_t>(*capacity), 0.0f);

    switch (startupStrategy) {
    case AudioStreamStartupStrategy::startSilent:
        // The buffer's zeros are the silent overlap in front of the first chunk.
        writeIndex_ = chunkSize_ - skipSize_;
        temporaryChunkSize_ = chunkSize_;
        // With those numbers writeIndex_ starts at 8000, and the first chunk, complete after 8000
        // new samples, starts at streamStartTime - 0.5.
        bufferStartTime_ = streamStartTime - (chunkDuration_ - chunkSkip_);
        break;
    case AudioStreamStartupStrategy::rampUpChunkSize:
        // The first chunk comes after skipSize samples; takeChunkLocked then grows each later
        // chunk by skipSize until it reaches chunkSize.
        temporaryChunkSize_ = skipSize_;
        bufferStartTime_ = streamStartTime;
        break;
    case AudioStreamStartupStrategy::waitForFullChunk:
        temporaryChunkSize_ = chunkSize_;
        bufferStartTime_ = streamStartTime;
        break;
    }
}

bool AudioStream::hasNewChunk() const {
    std::shared_lock lock(queue_);
    return writeIndex_ >= temporaryChunkSize_;
}

void AudioStream::write(std::span<const float> samples, std::optional<double> atTime) {
    writeContiguousSamples(samples, atTime);
}

void AudioStream::write(const platform::audio::PCMBuffer& buffer, std::optional<double> atTime) {
    const std::vector<float> samples = convertForStream(buffer);
    writeContiguousSamples(samples, atTime);
}

void AudioStream::write(const platform::audio::MediaSampleBuffer& sampleBuffer, std::optional<double> atTime) {
    const std::vector<float> samples = convertForStream(*converter_.extractAVAudioPCMBuffer(sampleBuffer));
    writeContiguousSamples(samples, atTime);
}

std::vector<float> AudioStream::convertForStream(const platform::audio::PCMBuffer& buffer) {
    const platform::audio::PCMFormat& format = buffer.format();
    // Buffers already in the target format, or with three or more channels, go to converter_; mono
    // or stereo in another format uses the shared resampler, locked because writes may run
    // concurrently.
    if (format == converter_.targetFormat() || format.channelCount >= 3) return converter_.resampleBuffer(buffer);
    std::lock_guard lock(resamplerMutex_);
    return resampler_.convert(buffer.interleavedFloatSamples(), {format.sampleRate, format.channelCount});
}

std::optional<AudioStream::Chunk> AudioStream::readChunkIfAvailable() {
    std::unique_lock lock(queue_);
    return takeChunkLocked();
}

void AudioStream::bind(Callback callback) {
    std::unique_lock lock(queue_);
    callback_ = std::move(callback);
}

void AudioStream::bind(platform::TaskPriority, Callback consumer) {
    bind([consumer = std::move(consumer)](std::vector<float> chunk, double start) {
        platform::Task::run([consumer, chunk = std::move(chunk), start](std::stop_token) { consumer(chunk, start); });
    });
}

void AudioStream::unbind() {
    std::unique_lock lock(queue_);
    callback_ = nullptr;
}

void AudioStream::writeContiguousSamples(std::span<const float> samples, std::optional<double> atTime) {
    const auto k = static_cast<std::int64_t>(samples.size());
    if (k == 0) return;
    {
        std::unique_lock lock(queue_);
        // Both times are rounded to sample indices; if either cannot be represented, the timestamp
        // is ignored and the samples are simply appended.
        const auto start = nearest(bufferStartTime_ * sampleRate_);
        const auto target = atTime ? nearest(sampleRate_ * *atTime) : std::nullopt;
        if (start && target) {
            // Place the samples so that they end at stream sample `target`.
            const std::int64_t end = *start + writeIndex_ + k;
            if (*target > end) {
                // Passing k lets appendZeros leave room for the k samples appended right after the
                // zeros.
                appendZeros(*target - end, k);  // a gap in time becomes silence
            } else if (*target < end) {
                writeIndex_ = *target - *start - k;  // later audio already stored is overwritten
                if (writeIndex_ < 0) {
                    // When the target lies before the buffer, the buffer start moves earlier by
                    // the shortfall, and writing begins at index 0.
                    bufferStartTime_ -= static_cast<double>(-writeIndex_) / sampleRate_;
                    writeIndex_ = 0;
                }
            }
        }
        append(samples);
    }
    Callback callback;
    {
        std::shared_lock lock(queue_);
        callback = callback_;
    }
    // Drains every complete chunk; each one is taken under the lock, but the callback runs outside
    // it.
    while (callback) {
        std::optional<Chunk> chunk;
        {
            std::unique_lock lock(queue_);
            chunk = takeChunkLocked();
        }
        if (!chunk) return;
        callback(std::move(chunk->chunk), chunk->chunkStartTime);
        std::shared_lock lock(queue_);
        callback = callback_;
    }
}

std::optional<AudioStream::Chunk> AudioStream::takeChunkLocked() {
    if (writeIndex_ < temporaryChunkSize_) return std::nullopt;
    const std::int64_t size = temporaryChunkSize_;
    // useFixedSkip takes the oldest size samples; useMostRecent takes the newest size samples that
    // end at writeIndex_.
    const std::int64_t from = chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip ? 0 : writeIndex_ - size;
    Chunk chunk{std::vector<float>(buffer_.begin() + from, buffer_.begin() + from + size),
                bufferStartTime_ + static_cast<double>(from) / sampleRate_};
    if (temporaryChunkSize_ == chunkSize_) {
        // Keep only what the next chunk shares with this one.
        forgetOldest(chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip ? skipSize_
                                                                                     : writeIndex_ - overlapSize());
    } else {
        // During ramp-up nothing is dropped and the next chunk grows by skipSize, for example from
        // 8000 to 16000, capped at chunkSize.
        temporaryChunkSize_ = std::min(chunkSize_, temporaryChunkSize_ + skipSize_);
    }
    return chunk;
}

void AudioStream::forgetOldest(std::int64_t count) {
    // When count is at least writeIndex_, nothing stored survives, so nothing is moved.
    if (count < writeIndex_) {
        std::memmove(buffer_.data(), buffer_.data() + count, static_cast<std::size_t>(writeIndex_ - count) * sizeof(float));
    }
    writeIndex_ -= count;  // may become zero or negative: the next samples then partly fall before the buffer
    bufferStartTime_ += static_cast<double>(count) / sampleRate_;
}

std::int64_t AudioStream::prepareToAppendAndReturnNumAdded(std::int64_t count, std::int64_t cappingWriteIndexAt,
                                                           std::int64_t shiftWriteIndexTo) {
    std::int64_t end = writeIndex_ + count;
    // On overflow, the oldest samples are dropped so that the write ends at shiftWriteIndexTo; for
    // example, writeIndex_ 20000 plus 8000 with capacity and target 24000 drops 4000.
    if (end > cappingWriteIndexAt) {
        forgetOldest(end - shiftWriteIndexTo);
        end = shiftWriteIndexTo;
    }
    // All the new samples fall before the buffer start; writeIndex_ keeps the negative offset and
    // nothing is copied.
    if (end <= 0) {
        writeIndex_ = end;
        return 0;
    }
    if (writeIndex_ >= 0) return count;
    // Only part fits: writeIndex_ 0 plus 30000 with target 24000 leaves writeIndex_ at -6000, so
    // 24000 are added from index 0.
    const std::int64_t added = count + writeIndex_;
    writeIndex_ = 0;
    return added;
}

std::int64_t AudioStream::shiftTarget() const {
    return chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent ? temporaryChunkSize_ : capacity();
}

void AudioStream::append(std::span<const float> samples) {
    const auto k = static_cast<std::int64_t>(samples.size());
    const std::int64_t added = prepareToAppendAndReturnNumAdded(k, capacity(), shiftTarget());
    if (added <= 0) return;
    // Copies the newest `added` samples and drops the oldest k - added that fell before the
    // buffer.
    std::memcpy(buffer_.data() + writeIndex_, samples.data() + (k - added), static_cast<std::size_t>(added) * sizeof(float));
    writeIndex_ += added;
}

void AudioStream::appendZeros(std::int64_t count, std::int64_t beforeAdding) {
    const std::int64_t added =
        prepareToAppendAndReturnNumAdded(count, capacity() - beforeAdding, shiftTarget() - beforeAdding);
    if (added <= 0) return;
    std::fill_n(buffer_.begin() + writeIndex_, added, 0.0f);
    writeIndex_ += added;
}

}  // namespace dorive
