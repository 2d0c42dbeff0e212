#pragma once

#include "Dorive/Shared/AudioConverter.hpp"
#include "Dorive/Shared/StreamingResampler.hpp"

#include "Platform/Audio/AudioConverter.hpp"
#include "Platform/Concurrency/LocalizedError.hpp"
#include "Platform/Concurrency/Task.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <type_traits>
#include <vector>

namespace dorive {

// useFixedSkip: chunks come from the front of the buffer, so every stored sample is delivered, full chunks
// skipSize samples apart. useMostRecent: each chunk is the newest chunkSize samples; older unread audio is dropped.
enum class AudioStreamChunkingStrategy { useFixedSkip, useMostRecent };
// startSilent: the first chunk is complete after skipSize samples, its leading overlap silent.
// rampUpChunkSize: the first chunks grow from skipSize to chunkSize. waitForFullChunk: the first waits for chunkSize.
enum class AudioStreamStartupStrategy { startSilent, rampUpChunkSize, waitForFullChunk };

class AudioStreamError : public platform::LocalizedError {
public:
    enum class Kind { bufferTooSmall, invalidChunkSkip, invalidChunkDuration };
    explicit AudioStreamError(Kind kind);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Turns an irregular flow of audio into fixed-length, overlapping chunks with their stream times. Producers
// write samples (optionally stamped with their stream time: gaps become silence, overlaps overwrite);
// consumers pull chunks or bind a callback that every write drives. PCM buffers in another format pass
// through one streaming resampler per input format, so consecutive buffers join without clicks or drift
// (its last few milliseconds stay inside until the input format changes).
class AudioStream {
public:
    using Callback = std::function<void(std::vector<float> chunk, double chunkStartTime)>;

    struct Chunk {
        std::vector<float> chunk;
        double chunkStartTime;
    };

    // chunkSkip absent: chunkDuration (no overlap); bufferCapacitySeconds absent: chunkDuration + chunkSkip.
    // Throws AudioStreamError: invalidChunkDuration, invalidChunkSkip, bufferTooSmall (tested in that order).
    AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                double sampleRate, std::optional<double> bufferCapacitySeconds = std::nullopt);
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    double sampleRate() const { return sampleRate_; }
    double chunkDuration() const { return chunkDuration_; }
    double chunkSkip() const { return chunkSkip_; }
    std::int64_t chunkSize() const { return chunkSize_; }
    std::int64_t skipSize() const { return skipSize_; }
    AudioStreamChunkingStrategy chunkingStrategy() const { return chunkingStrategy_; }
    double chunkOverlap() const { return chunkDuration_ - chunkSkip_; }
    std::int64_t overlapSize() const { return chunkSize_ - skipSize_; }
    bool hasNewChunk() const;

    // An empty write does nothing. A failing callback makes the write fail (its chunk is already taken).
    void write(std::span<const float> samples, std::optional<double> atTime = std::nullopt);
    // Converted to the stream's rate first; conversion errors (AudioConverterError) leave the stream unchanged.
    void write(const platform::audio::PCMBuffer& buffer, std::optional<double> atTime = std::nullopt);
    void write(const platform::audio::MediaSampleBuffer& sampleBuffer, std::optional<double> atTime = std::nullopt);
    // Any other range of floats is copied into an array first.
    template <typename Range>
        requires(!std::is_convertible_v<const Range&, std::span<const float>>)
    void write(const Range& samples, std::optional<double> atTime = std::nullopt) {
        const std::vector<float> copy(std::begin(samples), std::end(samples));
        write(std::span<const float>(copy), atTime);
    }

    std::optional<Chunk> readChunkIfAvailable();

    // Calls body(chunk as C, start time) when a chunk is available and returns its result.
    template <typename C = std::vector<float>, typename Body>
    auto withChunkIfAvailable(Body&& body) -> std::optional<std::invoke_result_t<Body, C, double>> {
        auto next = readChunkIfAvailable();
        if (!next) return std::nullopt;
        return std::forward<Body>(body)(C(next->chunk.begin(), next->chunk.end()), next->chunkStartTime);
    }

    // The callback runs on the writing thread, with no lock held (it may read, unbind or write again).
    void bind(Callback callback);
    template <typename C>
        requires(!std::is_same_v<C, std::vector<float>>)
    void bind(std::function<void(C, double)> callback) {
        bind([callback = std::move(callback)](std::vector<float> chunk, double start) {
            callback(C(chunk.begin(), chunk.end()), start);
        });
    }
    // Each chunk goes to its own detached task; the write does not wait, and consumers may overlap.
    void bind(platform::TaskPriority priority, Callback consumer);
    void unbind();

private:
    void writeContiguousSamples(std::span<const float> samples, std::optional<double> atTime);
    std::vector<float> convertForStream(const platform::audio::PCMBuffer& buffer);
    std::optional<Chunk> takeChunkLocked();
    void forgetOldest(std::int64_t count);
    std::int64_t prepareToAppendAndReturnNumAdded(std::int64_t count, std::int64_t cappingWriteIndexAt,
                                                  std::int64_t shiftWriteIndexTo);
    void append(std::span<const float> samples);
    void appendZeros(std::int64_t count, std::int64_t beforeAdding);
    std::int64_t capacity() const { return static_cast<std::int64_t>(buffer_.size()); }
    std::int64_t shiftTarget() const;

    double sampleRate_;
    double chunkDuration_;
    double chunkSkip_;
    std::int64_t chunkSize_;
    std::int64_t skipSize_;
    AudioStreamChunkingStrategy chunkingStrategy_;
    std::int64_t writeIndex_ = 0;
    Callback callback_;
    std::int64_t temporaryChunkSize_ = 0;
    double bufferStartTime_ = 0;
    std::vector<float> buffer_;
    mutable std::shared_mutex queue_;  // reader-writer lock over everything above
    AudioConverter converter_;

    std::mutex resamplerMutex_;
    StreamingResampler resampler_;
};

}  // namespace dorive
