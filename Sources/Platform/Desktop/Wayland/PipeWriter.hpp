#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::desktop::wayland {

// Writes data to pipes that other clients read (clipboard transfers) on a thread of its own, so that the caller
// never waits for a reader. A reader that stops reading is dropped at the time limit; one that closes its end
// early ends its transfer.
class PipeWriter {
public:
    explicit PipeWriter(std::chrono::milliseconds timeLimit = std::chrono::seconds(10));
    ~PipeWriter();
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;

    // Takes ownership of `fd`: the data is written to it, then it is closed.
    void write(int fd, std::shared_ptr<const std::vector<std::uint8_t>> data);

    // Transfers not yet finished (for tests and shutdown).
    std::size_t pendingCount() const;

private:
    struct Transfer {
        int fd;
        std::shared_ptr<const std::vector<std::uint8_t>> data;
        std::size_t written;
        std::chrono::steady_clock::time_point deadline;
    };
    void run();
    void wake();

    std::chrono::milliseconds timeLimit_;
    int wakeFd_ = -1;
    mutable std::mutex mutex_;
    std::vector<Transfer> incoming_;
    std::size_t active_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

// How reading a pipe to its end went.
struct PipeReadResult {
    enum class Status { complete, tooLarge, timedOut, failed };
    Status status = Status::failed;
    std::vector<std::uint8_t> bytes;  // what was read (all of it only when complete)
};

// Reads `fd` until the writer closes it, for at most `timeLimit` in all and at most `maxBytes`; does not close it.
PipeReadResult readPipe(int fd, std::chrono::milliseconds timeLimit, std::size_t maxBytes);

}  // namespace platform::desktop::wayland
