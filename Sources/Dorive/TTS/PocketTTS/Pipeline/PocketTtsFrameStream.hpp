#pragma once

#include "Platform/Concurrency/Channel.hpp"
#include "Platform/Concurrency/Task.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace dorive {

// One generated 80 ms frame.
struct PocketTtsAudioFrame {
    std::vector<float> samples;  // 1920 at 24 kHz
    std::int64_t frameIndex = 0;  // step within the chunk, from 0 in every chunk
    std::int64_t chunkIndex = 0;
    std::int64_t chunkCount = 0;
    std::optional<std::int64_t> utteranceIndex;  // sessions only
};

// Frames from one feeding task to one consumer, buffered without bound. The stream ends normally when the
// task finishes or is cancelled, and with the task's error when it fails. Dropping the stream (or cancel())
// stops the task before its next frame.
class PocketTtsFrameStream {
public:
    using Feed = std::function<void(platform::Channel<PocketTtsAudioFrame>&, std::stop_token)>;

    // Starts `feed` on a task of its own at once, whether or not anybody reads.
    static PocketTtsFrameStream start(Feed feed);
    // A stream with no frames and no task.
    PocketTtsFrameStream() = default;

    PocketTtsFrameStream(PocketTtsFrameStream&&) = default;
    PocketTtsFrameStream& operator=(PocketTtsFrameStream&&) = default;
    ~PocketTtsFrameStream();

    // The next frame; none at the end (or when `stop` is requested while waiting). Throws the feed's error.
    std::optional<PocketTtsAudioFrame> next(std::stop_token stop = {});
    void cancel();
    // Blocks until the feeding task has ended.
    void waitUntilFinished();

private:
    std::shared_ptr<platform::Channel<PocketTtsAudioFrame>> channel_;
    platform::Task task_;
};

}  // namespace dorive
