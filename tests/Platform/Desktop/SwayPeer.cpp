/*
 * Stands in for a sway IPC socket on a background thread that polls a wake pipe, the listener and
 * every accepted connection. Bytes are buffered per connection, and answerRequests cuts out each
 * whole framed request. It asks the Answering callback only on connections that have not
 * subscribed, and otherwise falls back to defaultAnswer. All of State is guarded by its mutex: the
 * thread holds it while reading and replying, and the public methods take it too, so their writes
 * never interleave with a reply. Replies marked later wait in held until release(), and the
 * destructor signals the wake pipe to stop the thread before closing every descriptor.
 */
#include "SwayPeer.hpp"

#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The six bytes "i3-ipc", then a 4-byte length at offset 6 and a 4-byte type at offset 10, as
// message() writes them.
constexpr std::size_t headerSize = 14;
constexpr std::uint32_t bindingEventType = 0x80000005u;

void writeAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed client fail with an error rather than raise
        // SIGPIPE in the test process.
        const ssize_t written = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // the client went: nobody reads it
        sent += static_cast<std::size_t>(written);
    }
}

}  // namespace

struct SwayPeer::State {
    struct Connection {
        std::string buffer;  // bytes of a request still coming
        // Set by a SUBSCRIBE answered by defaultAnswer; from then on requests skip the Answering
        // callback and sendEvents writes to this connection.
        bool subscribed = false;
    };

    mutable std::mutex mutex;
    int listener = -1;
    // run() polls wake[0]; the destructor writes a byte to wake[1] to end the loop.
    int wake[2] = {-1, -1};
    std::map<int, Connection> connections;
    Answering answering;
    std::string config = "set $mod Mod4\nbindsym $mod+Return exec foot\n";
    // Pairs of descriptor and reply bytes, in the order they were asked; release() writes each
    // only if its descriptor is still open.
    std::vector<std::pair<int, std::string>> held;
    std::thread thread;

    // Shut down first: the peer's thread may be polling it, which keeps a closed socket open.
    void closeConnection(int fd) {
        connections.erase(fd);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    std::string defaultAnswer(std::uint32_t type, const std::string& payload, Connection& connection) {
        switch (type) {
            case getVersion:
                return message(type, R"({"human_readable":"1.7","major":1,"minor":7,"patch":0})");
            case subscribe:
                connection.subscribed = true;
                return message(type, R"({"success": true})");
            case getConfig: {
                QJsonObject answer;
                answer.insert(QStringLiteral("config"), QString::fromStdString(config));
                return message(type, QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString());
            }
            case runCommand: {
                // One command more than the separators, so "a;b" gives 2 successes and an empty
                // payload still gives 1.
                std::size_t count = 1;
                for (char c : payload) count += c == ';';
                return message(type, successes(count));
            }
            default: return message(type, "[]");
        }
    }

    // Answers each whole request in the connection's buffer; false when the connection was closed.
    bool answerRequests(int fd) {
        for (;;) {
            // Looked up again each round because the mutex is dropped while the callback runs.
            Connection& connection = connections.at(fd);
            if (connection.buffer.size() < headerSize) return true;
            std::uint32_t length = 0;
            std::uint32_t type = 0;
            std::memcpy(&length, connection.buffer.data() + 6, 4);
            std::memcpy(&type, connection.buffer.data() + 10, 4);
            // For example, a header announcing length 5 needs 19 buffered bytes; anything beyond
            // them stays for the next round.
            if (connection.buffer.size() < headerSize + length) return true;
            const std::string payload = connection.buffer.substr(headerSize, length);
            connection.buffer.erase(0, headerSize + length);
            // Copied so that answer() may replace the callback while this copy runs unlocked.
            Answering answer = answering;
            std::optional<Reply> reply;
            if (answer && !connection.subscribed) {
                // The callback runs without the peer's mutex, so other threads can call the peer's
                // methods meanwhile.
                mutex.unlock();
                reply = answer(type, payload);
                mutex.lock();
            }
            if (!reply) reply = Reply{defaultAnswer(type, payload, connections.at(fd))};
            // A held reply writes nothing now, and the loop goes on to the next buffered request.
            if (reply->later) {
                held.emplace_back(fd, reply->bytes);
                continue;
            }
            writeAll(fd, reply->bytes);
            if (reply->close) {
                closeConnection(fd);
                return false;
            }
        }
    }

    void run() {
        for (;;) {
            // Rebuilt each round under the lock, since connections are added and closed between
            // polls.
            std::vector<pollfd> fds{{wake[0], POLLIN, 0}, {listener, POLLIN, 0}};
            {
                std::lock_guard lock(mutex);
                for (const auto& [fd, connection] : connections) fds.push_back({fd, POLLIN, 0});
            }
            // On EINTR every revents stays 0, so the round does nothing and polls again.
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
            // Any activity on the wake pipe ends the thread at once, whatever connections remain.
            if (fds[0].revents != 0) return;
            std::unique_lock lock(mutex);
            if (fds[1].revents != 0) {
                const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                // operator[] inserts an empty Connection for the new descriptor.
                if (fd >= 0) connections[fd];
            }
            for (std::size_t i = 2; i < fds.size(); ++i) {
                // Skips descriptors that another thread closed between the poll and taking the
                // lock.
                if (fds[i].revents == 0 || !connections.count(fds[i].fd)) continue;
                char bytes[4096];
                // MSG_DONTWAIT keeps a stale readiness from blocking the thread; EAGAIN just waits
                // for the next poll.
                const ssize_t got = ::recv(fds[i].fd, bytes, sizeof(bytes), MSG_DONTWAIT);
                if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                // A return of zero means the client closed its end; other errors close the
                // connection as well.
                if (got <= 0) {
                    closeConnection(fds[i].fd);
                    continue;
                }
                connections.at(fds[i].fd).buffer.append(bytes, static_cast<std::size_t>(got));
                answerRequests(fds[i].fd);
            }
        }
    }
};

SwayPeer::SwayPeer() : state_(std::make_shared<State>()) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf truncates a path longer than sun_path rather than overflowing it.
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath().c_str());
    state_->listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // On any setup failure no thread is started, and the destructor then only closes what was
    // opened.
    if (state_->listener < 0 ||
        ::bind(state_->listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(state_->listener, 16) != 0 || ::pipe2(state_->wake, O_CLOEXEC) != 0)
        return;
    // A raw pointer is enough because the destructor joins the thread before state_ is released.
    state_->thread = std::thread([state = state_.get()] { state->run(); });
}

SwayPeer::~SwayPeer() {
    if (state_->thread.joinable()) {
        [[maybe_unused]] auto written = ::write(state_->wake[1], "x", 1);
        state_->thread.join();
    }
    // After the join no other thread touches connections.
    for (const auto& [fd, connection] : state_->connections) ::close(fd);
    for (int fd : {state_->listener, state_->wake[0], state_->wake[1]})
        if (fd >= 0) ::close(fd);
}

std::string SwayPeer::socketPath() const { return (folder_.path() / "sway-ipc.sock").string(); }

void SwayPeer::answer(Answering answering) {
    std::lock_guard lock(state_->mutex);
    state_->answering = std::move(answering);
}

void SwayPeer::setConfig(std::string config) {
    std::lock_guard lock(state_->mutex);
    state_->config = std::move(config);
}

void SwayPeer::release() {
    std::lock_guard lock(state_->mutex);
    for (const auto& [fd, bytes] : state_->held)
        if (state_->connections.count(fd)) writeAll(fd, bytes);
    state_->held.clear();
}

void SwayPeer::sendEvents(const std::string& bytes, bool thenClose) {
    std::lock_guard lock(state_->mutex);
    std::vector<int> subscribed;
    for (const auto& [fd, connection] : state_->connections)
        if (connection.subscribed) subscribed.push_back(fd);
    // The descriptors are collected first because closeConnection erases them from the map being
    // iterated.
    for (int fd : subscribed) {
        writeAll(fd, bytes);
        if (thenClose) state_->closeConnection(fd);
    }
}

// A reply is written and its connection closed under the lock.
void SwayPeer::settle() const { std::lock_guard lock(state_->mutex); }

std::string SwayPeer::message(std::uint32_t type, const std::string& payload) {
    std::string bytes = "i3-ipc";
    // For example, payload "[]" yields 16 bytes: 6 magic, length 2, type, then the payload.
    const auto length = static_cast<std::uint32_t>(payload.size());
    bytes.append(reinterpret_cast<const char*>(&length), 4);
    bytes.append(reinterpret_cast<const char*>(&type), 4);
    return bytes + payload;
}

std::string SwayPeer::bindingEvent(unsigned number, bool released) {
    return message(bindingEventType, R"({"change":"run","binding":{"command":"nop quendel-hotkey )" +
                                         std::to_string(number) + (released ? " release" : " press") +
                                         R"(","input_type":"keyboard"}})");
}

std::string SwayPeer::successes(std::size_t commands) {
    std::string list = "[";
    // successes(2) gives [{"success":true},{"success":true}], and successes(0) gives [].
    for (std::size_t i = 0; i < commands; ++i) list += (i ? "," : "") + std::string(R"({"success":true})");
    return list + "]";
}
