/*
 * Writes clipboard data to pipes on a thread of its own, and reads a pipe to its end with limits
 * on time and size. `write` turns the descriptor non-blocking and queues it under the mutex, then
 * wakes the thread through an eventfd. `run` takes the queued transfers into a list that only it
 * touches, polls them for writability and its nearest deadline, and closes each one that is
 * written, timed out or broken. `pendingCount` adds the queued and the active ones, so a transfer
 * counts from `write` until it is closed.
 */
#include "Platform/Desktop/Wayland/PipeWriter.hpp"

#include "Platform/System/Process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform::desktop::wayland {

PipeWriter::PipeWriter(std::chrono::milliseconds timeLimit) : timeLimit_(timeLimit) {
    // A reader that goes away must give EPIPE, not end the program.
    platform::ignoreBrokenPipeSignal();
    // The eventfd's counter sums every `wake`, so one read in `run` clears any number of them;
    // non-blocking, so neither side ever waits on it.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

PipeWriter::~PipeWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    thread_.join();
    // Transfers queued but never taken by the thread are still owned here and would stay open
    // otherwise.
    for (const Transfer& transfer : incoming_) ::close(transfer.fd);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void PipeWriter::write(int fd, std::shared_ptr<const std::vector<std::uint8_t>> data) {
    if (fd < 0) return;
    // A blocking descriptor would stall the single thread on one slow reader and starve every
    // other transfer.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    {
        std::lock_guard lock(mutex_);
        incoming_.push_back({fd, std::move(data), 0, std::chrono::steady_clock::now() + timeLimit_});
    }
    wake();
}

std::size_t PipeWriter::pendingCount() const {
    std::lock_guard lock(mutex_);
    return incoming_.size() + active_;
}

void PipeWriter::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
}

void PipeWriter::run() {
    std::vector<Transfer> transfers;
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            // Moved out under the lock so the writing and polling below run without it; `active_`
            // keeps them visible to `pendingCount`.
            for (Transfer& transfer : incoming_) transfers.push_back(std::move(transfer));
            incoming_.clear();
            active_ = transfers.size();
        }
        const auto now = std::chrono::steady_clock::now();
        std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}};
        // With no transfers the poll waits up to an hour and only a wake ends it.
        auto nearest = now + std::chrono::hours(1);
        for (const Transfer& transfer : transfers) {
            fds.push_back({transfer.fd, POLLOUT, 0});
            nearest = std::min(nearest, transfer.deadline);
        }
        // The cast truncates, so one millisecond is added: a deadline 2.3 ms away gives 2 + 1 = 3,
        // and the poll does not wake just before it. A deadline already past gives a negative
        // count, raised to 0 below.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - now).count() + 1;
        ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait, 0)));
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto n = ::read(wakeFd_, &count, sizeof count);
        }
        const auto after = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < transfers.size(); ++i) {
            Transfer& transfer = transfers[i];
            // `fds[i + 1]` matches `transfers[i]` because the wake descriptor is first and both
            // were filled in the same order. A transfer past its deadline is dropped even when it
            // is writable.
            bool done = after >= transfer.deadline || (fds[i + 1].revents & (POLLERR | POLLHUP | POLLNVAL));
            if (!done && (fds[i + 1].revents & POLLOUT)) {
                const std::size_t size = transfer.data ? transfer.data->size() : 0;
                // Writes in chunks of at most 64 KiB until the pipe is full (EAGAIN), and the rest
                // waits for the next POLLOUT.
                while (transfer.written < size) {
                    const ssize_t n = ::write(transfer.fd, transfer.data->data() + transfer.written,
                                              std::min<std::size_t>(size - transfer.written, 65536));
                    if (n > 0) {
                        transfer.written += static_cast<std::size_t>(n);
                        continue;
                    }
                    if (n < 0 && errno == EINTR) continue;
                    // With SIGPIPE ignored, a closed reader shows up here as EPIPE.
                    if (n < 0 && errno != EAGAIN) done = true;  // the reader went away
                    break;
                }
                // Null or empty data has size 0 and is closed at its first POLLOUT.
                if (transfer.written >= size) done = true;
            }
            if (done) {
                ::close(transfer.fd);
                transfer.fd = -1;
            }
        }
        std::erase_if(transfers, [](const Transfer& transfer) { return transfer.fd < 0; });
        std::lock_guard lock(mutex_);
        active_ = transfers.size();
    }
    // On stop, unfinished transfers are closed, so their readers see end of file after only part
    // of the data.
    for (const Transfer& transfer : transfers) ::close(transfer.fd);
}

PipeReadResult readPipe(int fd, std::chrono::milliseconds timeLimit, std::size_t maxBytes) {
    PipeReadResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    std::uint8_t buffer[65536];
    while (true) {
        // Rounded up: a poll that wakes a fraction early must not end the read before its time.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.status = PipeReadResult::Status::timedOut;
            return result;
        }
        pollfd pollFd{fd, POLLIN, 0};
        const int ready = ::poll(&pollFd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // A poll or read error returns the result with its default status, failed.
        if (ready < 0) return result;
        if (ready == 0) continue;  // the deadline check above ends the wait
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return result;
        if (n == 0) {
            result.status = PipeReadResult::Status::complete;
            return result;
        }
        const auto count = static_cast<std::size_t>(n);
        // Only data that fits is ever added, so `bytes.size()` never exceeds `maxBytes` and the
        // subtraction cannot wrap. With `maxBytes` 100 and 90 held, a read of 20 exceeds 10 and
        // gives tooLarge.
        if (count > maxBytes - result.bytes.size()) {
            result.status = PipeReadResult::Status::tooLarge;
            return result;
        }
        result.bytes.insert(result.bytes.end(), buffer, buffer + count);
    }
}

}  // namespace platform::desktop::wayland
