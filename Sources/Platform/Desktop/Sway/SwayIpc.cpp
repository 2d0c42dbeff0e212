/*
 * Speaks sway's IPC over a local stream socket. Each message is the 6-byte magic, a 32-bit payload
 * length and a 32-bit type in host byte order, then the payload. The constructor connects within a
 * deadline. `request` sends one message and waits for an answer of the same type, while `next`
 * waits without a deadline for a message or a byte on a wake descriptor. Any failure goes through
 * `fail`, which closes the socket and records why, so every later request or next returns nothing.
 */
#include "Platform/Desktop/Sway/SwayIpc.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace platform::desktop::sway {

namespace {

constexpr char magic[] = {'i', '3', '-', 'i', 'p', 'c'};
// Magic plus length plus type: 14 bytes.
constexpr std::size_t headerSize = sizeof(magic) + 8;

using Clock = std::chrono::steady_clock;

// The milliseconds left until `deadline` for poll: -1 without one, 0 once it has passed.
int millisecondsLeft(std::optional<SwayIpc::Deadline> deadline) {
    if (!deadline) return -1;
    // Rounding up means a remaining 0.3 ms polls for 1 ms instead of spinning at 0. The clamp to
    // 2^30 keeps the value within int.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

}  // namespace

SwayIpc::SwayIpc(const std::string& path, Deadline deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating NUL too, which the memcpy below copies.
    if (path.size() >= sizeof(address.sun_path)) {
        failure_ = "the sway socket's path is too long";
        return;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        failure_ = std::string("no socket: ") + std::strerror(errno);
        return;
    }
    // A local socket's connect waits while the listener's queue is full (a sway that stopped accepting), for
    // as long as the send time-out allows.
    for (;;) {
        const int left = millisecondsLeft(deadline);
        if (left == 0) {
            // Setting EAGAIN makes an expired deadline report as "not in time" below.
            errno = EAGAIN;
            break;
        }
        // For example, 2500 ms left gives 2 s and 500000 µs. The time-out is set again on every
        // try, so a retry after EINTR waits only for what remains.
        timeval wait{left / 1000, (left % 1000) * 1000};
        if (::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait)) != 0) break;
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return;
        if (errno != EINTR) break;
    }
    // errno is saved before strerror and the string building can change it.
    const int error = errno;
    fail(error == EAGAIN || error == EINPROGRESS ? "sway does not take connections at " + path + " in time"
                                                 : "cannot reach sway at " + path + ": " + std::strerror(error));
}

SwayIpc::~SwayIpc() {
    if (fd_ >= 0) ::close(fd_);
}

void SwayIpc::fail(std::string why) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    failure_ = std::move(why);
}

pid_t SwayIpc::peerProcess() const {
    ucred peer{};
    socklen_t size = sizeof(peer);
    // Returns 0 when there is no socket or the credentials cannot be read; `ofProcess` treats that
    // as unknown.
    if (fd_ < 0 || ::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return 0;
    return peer.pid;
}

bool SwayIpc::inStep() const {
    if (fd_ < 0) return false;
    pollfd ready{fd_, POLLIN, 0};
    while (::poll(&ready, 1, 0) < 0)
        if (errno != EINTR) return false;
    // True only when nothing is pending. Unread data, a hang-up or an error gives false, and so
    // does a failing poll.
    return ready.revents == 0;
}

bool SwayIpc::send(std::uint32_t type, const std::string& payload, Deadline deadline) {
    if (payload.size() > largestPayload) return false;
    std::string message(magic, sizeof(magic));
    const auto length = static_cast<std::uint32_t>(payload.size());
    // Length and type are written in host byte order, as `receive` reads them.
    message.append(reinterpret_cast<const char*>(&length), sizeof(length));
    message.append(reinterpret_cast<const char*>(&type), sizeof(type));
    message += payload;
    std::size_t sent = 0;
    while (sent < message.size()) {
        pollfd ready{fd_, POLLOUT, 0};
        const int polled = ::poll(&ready, 1, millisecondsLeft(deadline));
        if (polled < 0 && errno == EINTR) continue;
        // A poll that times out (0) or fails ends the send.
        if (polled <= 0) return false;
        // MSG_NOSIGNAL turns a gone peer into an error instead of SIGPIPE. MSG_DONTWAIT leaves all
        // waiting to poll and its deadline.
        const ssize_t written = ::send(fd_, message.data() + sent, message.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (written <= 0) return false;
        sent += static_cast<std::size_t>(written);
    }
    return true;
}

SwayIpc::Read SwayIpc::read(char* data, std::size_t size, std::optional<Deadline> deadline, int wake) {
    while (size > 0) {
        std::array<pollfd, 2> fds{pollfd{fd_, POLLIN, 0}, pollfd{wake, POLLIN, 0}};
        const int polled = ::poll(fds.data(), wake >= 0 ? 2 : 1, millisecondsLeft(deadline));
        if (polled < 0 && errno == EINTR) continue;
        if (polled < 0) return Read::ended;
        if (polled == 0) return Read::late;
        // The wake descriptor wins even when socket data is also ready. It is only polled, never
        // read, so draining it is left to the caller.
        if (wake >= 0 && fds[1].revents != 0) return Read::woken;
        const ssize_t got = ::recv(fd_, data, size, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // recv returning 0 means sway closed its end.
        if (got <= 0) return Read::ended;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return Read::done;
}

std::optional<SwayIpc::Message> SwayIpc::receive(std::optional<Deadline> deadline, std::chrono::milliseconds rest,
                                                 int wake) {
    std::array<char, headerSize> header{};
    // Only the first byte waits under the caller's deadline, which may be none at all for `next`.
    // The rest of the message then gets a bounded wait.
    const Read first = read(header.data(), 1, deadline, wake);
    woken_ = first == Read::woken;
    if (woken_) return std::nullopt;
    if (first != Read::done) {
        fail(first == Read::late ? "sway did not answer in time" : "sway closed the connection");
        return std::nullopt;
    }
    // sway writes a message in one go: once it has begun, the rest is there soon.
    const Deadline whole = deadline ? *deadline : Clock::now() + rest;
    Message message;
    std::uint32_t length = 0;
    Read body = read(header.data() + 1, header.size() - 1, whole, wake);
    if (body == Read::done) {
        std::memcpy(&length, header.data() + sizeof(magic), sizeof(length));
        std::memcpy(&message.type, header.data() + sizeof(magic) + 4, sizeof(message.type));
        // The fields are copied before the magic check but are only used after it passes.
        if (std::memcmp(header.data(), magic, sizeof(magic)) != 0) {
            fail("sway's message is damaged");
            return std::nullopt;
        }
        // The length is bounded before the resize, so a damaged header cannot cause a huge
        // allocation.
        if (length > largestPayload) {
            fail("sway's message is longer than any of its answers");
            return std::nullopt;
        }
        message.payload.resize(length);
        body = read(message.payload.data(), length, whole, wake);
    }
    woken_ = body == Read::woken;
    // Stopping part-way leaves the stream out of step, so being woken mid-message also closes the
    // connection.
    if (body != Read::done) {
        fail(woken_ ? "woken in the middle of sway's message"
             : body == Read::late ? "sway's message stopped short" : "sway closed the connection in a message");
        return std::nullopt;
    }
    return message;
}

std::optional<std::string> SwayIpc::request(std::uint32_t type, const std::string& payload, Deadline deadline) {
    if (fd_ < 0) return std::nullopt;
    if (!send(type, payload, deadline)) {
        fail("sway does not take requests");
        return std::nullopt;
    }
    // The zero `rest` is never used, because a deadline is given.
    auto reply = receive(deadline, {}, -1);
    if (!reply) return std::nullopt;
    // An answer of any other type closes the connection.
    if (reply->type != type) {
        fail("sway's answer is not to the request");
        return std::nullopt;
    }
    return std::move(reply->payload);
}

std::optional<SwayIpc::Message> SwayIpc::next(int wake, std::chrono::milliseconds rest) {
    if (fd_ < 0) return std::nullopt;
    // Waits with no time limit until sway sends something or `wake` becomes readable.
    return receive(std::nullopt, rest, wake);
}

}  // namespace platform::desktop::sway
