#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace platform::desktop::sway {

// One connection to sway's IPC socket (SWAYSOCK), its messages framed as sway frames them ("i3-ipc", length,
// type, payload). Every wait has a deadline, the connect included, so a sway that stops accepting or answering
// costs a bounded wait. A connection whose stream can no longer be trusted (a failure, a late or damaged
// reply, bytes nobody asked for) is closed: a later reply would be read as the answer to the next request.
class SwayIpc {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    struct Message {
        std::uint32_t type = 0;
        std::string payload;
    };

    // No answer of sway's comes near this; a larger length is a damaged stream.
    static constexpr std::uint32_t largestPayload = 16u << 20;

    // Connects to the socket at `path`, waiting at most until `deadline` for sway to take the connection;
    // isOpen() tells whether it did.
    SwayIpc(const std::string& path, Deadline deadline);
    ~SwayIpc();
    SwayIpc(const SwayIpc&) = delete;
    SwayIpc& operator=(const SwayIpc&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Why the connection is closed; empty while it is open.
    const std::string& failure() const { return failure_; }

    // The process that listens on sway's socket (sway itself); 0 when it cannot be told.
    pid_t peerProcess() const;

    // Whether nothing is waiting to be read: on a command connection sway writes only answers, so anything
    // there before a request (a late answer, one nobody asked for, the end of the stream) puts it out of step.
    bool inStep() const;

    // Sends a request and reads its answer, which must come by `deadline` and be of the request's type:
    // nothing when it does not, the connection then closed.
    std::optional<std::string> request(std::uint32_t type, const std::string& payload, Deadline deadline);

    // The next message of an event connection: waits for it to start as long as it takes, until `wake` is
    // readable (nothing then, the connection left open); once it has started, the rest must come within
    // `rest`, and `wake` still ends the wait (nothing then, the connection closed: it stands in a message).
    // Nothing, the connection closed, when the stream ended, failed or is damaged. woken() tells the two apart.
    std::optional<Message> next(int wake, std::chrono::milliseconds rest);
    // Whether the last next() ended because `wake` was readable.
    bool woken() const { return woken_; }

private:
    enum class Read { done, late, ended, woken };

    bool send(std::uint32_t type, const std::string& payload, Deadline deadline);
    // Reads exactly `size` bytes by `deadline` (none: as long as it takes), or until `wake` is readable.
    Read read(char* data, std::size_t size, std::optional<Deadline> deadline, int wake);
    // One message: its first byte by `deadline` (none: whenever it comes), the rest by `deadline` or else within
    // `rest` of the first byte; `wake` ends either wait. Nothing when it does not come whole, the connection then
    // closed unless woken before the first byte.
    std::optional<Message> receive(std::optional<Deadline> deadline, std::chrono::milliseconds rest, int wake);
    void fail(std::string why);

    int fd_ = -1;
    std::string failure_;
    bool woken_ = false;
};

}  // namespace platform::desktop::sway
