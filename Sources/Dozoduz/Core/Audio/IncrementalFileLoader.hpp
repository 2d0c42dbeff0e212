#pragma once

#include "Dozoduz/Core/Models/DecodingInputs.hpp"
#include "Platform/Concurrency/AsyncThrowingStream.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace dozoduz {

// A chunk handed out by the incremental loader: its samples with their position in the whole file's 16 kHz
// stream, and the signal the consumer calls once when done with it, which frees one buffering slot.
struct IncrementalFileChunk {
    AudioChunk audioChunk;
    std::function<void()> completionSignal;
};

using IncrementalFileChunkStream = platform::AsyncThrowingStream<IncrementalFileChunk>;

// Counts the chunks handed out and not yet completed, and holds the producer back while all slots are taken.
// One operation at a time; waiters are woken oldest first.
class IncrementalLoadController {
public:
    explicit IncrementalLoadController(std::int64_t maxBufferedChunks) : maxBufferedChunks_(maxBufferedChunks) {}

    // Takes a slot, waiting while none is free; returns at once once the stream has ended.
    void requestChunkSlot();
    // Frees a slot (nothing when none is taken) and wakes the oldest waiter when one is free.
    void releaseChunkSlot();
    // The stream has ended: every waiter wakes and no request waits again.
    void resumeWaitingProducers();

    std::int64_t maxBufferedChunks() const { return maxBufferedChunks_; }
    std::int64_t activeChunks() const;
    std::size_t waitingProducerCount() const;
    bool isTerminated() const;

private:
    struct Waiter {
        bool woken = false;
    };
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    const std::int64_t maxBufferedChunks_;
    std::int64_t activeChunks_ = 0;
    std::deque<std::shared_ptr<Waiter>> waitingProducers_;
    bool isTerminated_ = false;
};

}  // namespace dozoduz
