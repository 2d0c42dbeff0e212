/*
 * Streams an audio file as VAD-split 16 kHz chunks through an async stream, with no more than a
 * set number outstanding at once. loadFileIncrementally checks its arguments, pairs the stream
 * with a load controller and starts a Producer on a task; when the stream terminates, the task is
 * cancelled and a producer waiting for a slot is released. The Producer reads pieces through one
 * AudioFileStream into a pending array, runs the chunker over it, yields only the chunks that
 * later audio can no longer change, then drops their samples and advances a global offset. Before
 * each yield it takes a controller slot, and each chunk's completion signal gives the slot back.
 */
#include "Dozoduz/Core/Audio/IncrementalFileLoader.hpp"

#include "Dozoduz/Core/Audio/AudioFileReading.hpp"
#include "Dozoduz/Core/Audio/AudioProcessor.hpp"
#include "Dozoduz/Core/Audio/VADAudioChunker.hpp"
#include "Dozoduz/Utilities/Logging.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "Platform/Concurrency/Task.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace dozoduz {

namespace {

// Padding given to the chunker and the smallest maxChunkLength accepted; 16000 samples is one
// second at the 16 kHz rate used here.
constexpr std::int64_t chunkerWindowPadding = 16000;

// The producer ends at a cancellation check by throwing this.
struct Cancelled {};

// Holds everything the background task uses; the task closure shares ownership, so it outlives
// loadFileIncrementally.
class Producer {
public:
    Producer(std::string path, ChannelMode mode, double chunkDurationSeconds, std::int64_t maxChunkLength,
             std::shared_ptr<const VoiceActivityDetector> vad, std::shared_ptr<IncrementalLoadController> controller,
             IncrementalFileChunkStream::Continuation continuation)
        : path_(std::move(path)),
          mode_(std::move(mode)),
          chunkDurationSeconds_(chunkDurationSeconds),
          maxChunkLength_(maxChunkLength),
          chunker_(chunkerWindowPadding, std::move(vad)),
          controller_(std::move(controller)),
          continuation_(std::move(continuation)) {}

    // Normal completion and cancellation both finish the stream without an error; a WhisperError
    // or std::exception is logged and finishes it with that exception, which the consumer then
    // sees.
    void run(std::stop_token stop) {
        try {
            produce(stop);
            continuation_.finish();
        } catch (const Cancelled&) {
            continuation_.finish();
        } catch (const WhisperError& error) {
            Logging::error("Error loading audio file incrementally: " + error.message());
            continuation_.finish(std::current_exception());
        } catch (const std::exception& error) {
            Logging::error(std::string("Error loading audio file incrementally: ") + error.what());
            continuation_.finish(std::current_exception());
        }
    }

private:
    static void check(const std::stop_token& stop) {
        if (stop.stop_requested()) throw Cancelled{};
    }

    void produce(const std::stop_token& stop) {
        check(stop);
        platform::audio::AudioFile file(path_);
        double duration = double(file.length()) / file.processingFormat().sampleRate;
        // One resampler across the pieces: they join without seams and the file's tail is drained at its end.
        detail::AudioFileStream stream(file, mode_);
        double currentTime = 0;
        std::vector<float> pending;
        // Room for what it ever holds (the held-back tail and one more piece), so that it never doubles.
        const double fileSamples = std::min(duration, 4.0 * 3600) * 16000;
        const double held = std::min(double(maxChunkLength_), fileSamples) + std::min(chunkDurationSeconds_ * 16000, fileSamples);
        pending.reserve(static_cast<std::size_t>(held) + 4096);
        std::int64_t globalOffset = 0;
        while (true) {
            // Reading resumes only once pending holds at most one chunk's worth, and continues
            // until it holds more or the file ends, so the chunker has something to split.
            if (static_cast<std::int64_t>(pending.size()) <= maxChunkLength_) {
                while (currentTime < duration) {
                    const double pieceEnd = std::min(duration, currentTime + chunkDurationSeconds_);
                    stream.read(currentTime, pieceEnd, !(pieceEnd < duration), pending);
                    currentTime = pieceEnd;
                    // A file that does not tell its length is known to end once a read comes back short.
                    duration = std::min(duration, double(file.length()) / file.processingFormat().sampleRate);
                    if (static_cast<std::int64_t>(pending.size()) > maxChunkLength_) break;
                }
                // Drained only after the final read; every pass that reaches the end returns
                // below, so this runs once.
                if (!(currentTime < duration)) stream.finish(pending);
            }
            if (pending.empty()) return;
            // When pending fits in one chunk, the chunker returns it whole at offset 0.
            const std::vector<AudioChunk> chunks = chunker_.chunkAll(pending, maxChunkLength_, std::nullopt);
            const bool atEnd = !(currentTime < duration);
            std::size_t finalCount = chunks.size();
            if (!atEnd) {
                // Chunks that more audio could still change are held back.
                finalCount = 0;
                // A chunk counts as final once a full maxChunkLength window from its start lies
                // inside pending. Example: with 1000000 pending and a length of 480000, a chunk at
                // 400000 is final and one at 600000 is held back.
                while (finalCount < chunks.size() &&
                       chunks[finalCount].seekOffsetIndex + maxChunkLength_ <= static_cast<std::int64_t>(pending.size()))
                    ++finalCount;
            }
            if (finalCount == 0) {
                if (atEnd) return;
                // Nothing is final yet: go back and read more.
                continue;
            }
            for (std::size_t i = 0; i < finalCount; ++i) {
                check(stop);
                // Blocks while every slot is taken; the second check catches a cancellation that
                // woke it.
                controller_->requestChunkSlot();
                check(stop);
                const auto controller = controller_;
                // Offsets into pending become file offsets through globalOffset; the signal holds
                // its own controller pointer, so it stays usable after the producer ends.
                continuation_.yield(IncrementalFileChunk{AudioChunk{globalOffset + chunks[i].seekOffsetIndex, chunks[i].audioSamples},
                                                         [controller] { controller->releaseChunkSlot(); }});
            }
            if (atEnd) return;
            const AudioChunk& last = chunks[finalCount - 1];
            // Everything up to the end of the last final chunk is dropped. Example: a last chunk
            // at 400000 with 300000 samples drops 700000, and globalOffset grows by the same
            // amount.
            const std::int64_t consumed = last.seekOffsetIndex + static_cast<std::int64_t>(last.audioSamples.size());
            pending.erase(pending.begin(), pending.begin() + consumed);
            globalOffset += consumed;
            check(stop);
        }
    }

    std::string path_;
    ChannelMode mode_;
    double chunkDurationSeconds_;
    std::int64_t maxChunkLength_;
    VADAudioChunker chunker_;
    std::shared_ptr<IncrementalLoadController> controller_;
    IncrementalFileChunkStream::Continuation continuation_;
};

}  // namespace

void IncrementalLoadController::requestChunkSlot() {
    std::unique_lock lock(mutex_);
    // Once the stream has ended, requests neither wait nor count.
    if (isTerminated_) return;
    if (activeChunks_ < maxBufferedChunks_) {
        ++activeChunks_;
        return;
    }
    auto waiter = std::make_shared<Waiter>();
    waitingProducers_.push_back(waiter);
    // Each waiter has its own flag, so notify_all wakes only the waiter that was chosen; the
    // others go back to sleep.
    wake_.wait(lock, [&] { return waiter->woken; });
    // Woken by a release: the slot was freed for this waiter; by the end of the stream: nothing to take.
    if (!isTerminated_) ++activeChunks_;
}

// The waiter is only woken when the decrement left a slot free; it takes the slot itself once it
// runs.
void IncrementalLoadController::releaseChunkSlot() {
    {
        std::lock_guard lock(mutex_);
        if (activeChunks_ > 0) --activeChunks_;
        if (waitingProducers_.empty() || activeChunks_ >= maxBufferedChunks_) return;
        waitingProducers_.front()->woken = true;
        waitingProducers_.pop_front();
    }
    // Notified after the lock is released, so the woken thread can take the mutex at once.
    wake_.notify_all();
}

void IncrementalLoadController::resumeWaitingProducers() {
    {
        std::lock_guard lock(mutex_);
        // Set before the waiters wake, so none of them counts a slot and later requests return at
        // once.
        isTerminated_ = true;
        for (const auto& waiter : waitingProducers_) waiter->woken = true;
        waitingProducers_.clear();
    }
    wake_.notify_all();
}

std::int64_t IncrementalLoadController::activeChunks() const {
    std::lock_guard lock(mutex_);
    return activeChunks_;
}

std::size_t IncrementalLoadController::waitingProducerCount() const {
    std::lock_guard lock(mutex_);
    return waitingProducers_.size();
}

bool IncrementalLoadController::isTerminated() const {
    std::lock_guard lock(mutex_);
    return isTerminated_;
}

IncrementalFileChunkStream AudioProcessor::loadFileIncrementally(const std::string& fromPath, ChannelMode channelMode,
                                                                 double chunkDurationSeconds, std::int64_t maxBufferedChunks,
                                                                 std::int64_t maxChunkLength,
                                                                 std::shared_ptr<const VoiceActivityDetector> vad) {
    // isfinite rejects NaN and infinity, which the comparison alone would let through or loop on.
    if (!std::isfinite(chunkDurationSeconds) || chunkDurationSeconds <= 0)
        throw WhisperError::loadAudioFailed("Incremental chunk duration must be greater than 0");
    if (maxBufferedChunks < 1) throw WhisperError::loadAudioFailed("Incremental chunk buffer size must be greater than 0");
    std::error_code error;
    if (!std::filesystem::exists(fromPath, error)) throw WhisperError::loadAudioFailed("Audio file not found at path: " + fromPath);
    // Below the chunker's padding a buffer can give no chunk while audio remains, and the producer would
    // never move on.
    if (maxChunkLength < chunkerWindowPadding) {
        throw WhisperError::loadAudioFailed("Incremental chunk length must be at least " + std::to_string(chunkerWindowPadding) +
                                            " samples");
    }

    auto [stream, continuation] = IncrementalFileChunkStream::makeStream();
    auto controller = std::make_shared<IncrementalLoadController>(maxBufferedChunks);
    auto producer = std::make_shared<Producer>(fromPath, channelMode, chunkDurationSeconds, maxChunkLength,
                                               vad ? std::move(vad) : std::make_shared<EnergyVAD>(), controller, continuation);
    platform::Task task = platform::Task::run([producer](std::stop_token stop) { producer->run(stop); });
    // Cancelling only requests a stop; resuming the waiters unblocks a producer stuck in
    // requestChunkSlot so that it reaches its next check.
    continuation.setOnTermination([task, controller](platform::StreamTermination) mutable {
        task.cancel();
        controller->resumeWaitingProducers();
    });
    return std::move(stream);
}

}  // namespace dozoduz
