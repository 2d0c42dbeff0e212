/*
 * Opens a Wayland connection and serves it from a dispatch thread of its own. The constructor
 * connects, starts listening to the registry, sends a sync whose answer marks the connection
 * usable, starts the thread and waits a bounded time for that answer. If the answer comes late,
 * the connection still becomes usable, and callbacks queued with whenAnswered run then. Connection
 * state (globals, the answer, the first failure reason) is guarded by stateMutex_. Every
 * libwayland dispatch and every request that creates objects is made under the dispatch lock from
 * holdDispatch, which bind and roundtrip take as well. A sync callback pointing at a waiter on the
 * stack implements roundtrip.
 */
#include "Platform/Desktop/Wayland/WaylandConnection.hpp"

#include <wayland-client.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform::desktop::wayland {

namespace {

// Lives on roundtrip's stack; `done` is written under the state lock and read by the waiter's
// predicate.
struct WaylandSyncWait {
    WaylandConnection* connection;
    bool done = false;
};

std::string waylandEnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and an empty one read the same.
    return value ? value : "";
}

}  // namespace

WaylandConnection::WaylandConnection(std::optional<std::string> displayName, std::chrono::milliseconds timeout) {
    std::string name = displayName.value_or(waylandEnvironmentValue("WAYLAND_DISPLAY"));
    if (name.empty()) {
        reason_ = "WAYLAND_DISPLAY is not set: this is not a Wayland session";
        return;
    }
    // libwayland looks up a relative display name inside XDG_RUNTIME_DIR, while an absolute path
    // is used as given.
    if (name.front() != '/' && waylandEnvironmentValue("XDG_RUNTIME_DIR").empty()) {
        reason_ = "XDG_RUNTIME_DIR is not set, so the Wayland display \"" + name + "\" cannot be found";
        return;
    }
    display_ = wl_display_connect(name.c_str());
    if (!display_) {
        reason_ = "Cannot connect to the Wayland display \"" + name + "\": " + std::strerror(errno);
        return;
    }
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        reason_ = std::string("Cannot wait for Wayland events: ") + std::strerror(errno);
        // After an early return no thread runs, and the destructor skips whatever was not created.
        return;
    }
    static const wl_registry_listener listener = {.global = &WaylandConnection::onGlobal,
                                                  .global_remove = &WaylandConnection::onGlobalRemove};
    registry_ = wl_display_get_registry(display_);
    // The listener is added before the thread starts, so the first globals cannot be dispatched
    // without it.
    wl_registry_add_listener(registry_, &listener, this);
    // The first answer is awaited on a callback of the connection's own, not on the waiter's stack: a compositor
    // slowed down by a busy machine may answer after the wait, and the connection then becomes usable.
    static const wl_callback_listener first = {.done = &WaylandConnection::onFirstAnswer};
    firstAnswer_ = wl_display_sync(display_);
    wl_callback_add_listener(firstAnswer_, &first, this);
    thread_ = std::thread([this] { dispatchLoop(); });
    flush();
    std::unique_lock lock(stateMutex_);
    // Timing out is not a failure: lateReason_ is shown only while the answer is still missing,
    // and reason_ stays empty, so a late answer still makes isConnected true.
    if (!stateChanged_.wait_for(lock, timeout, [&] { return answered_ || !reason_.empty(); })) {
        lateReason_ = "The Wayland compositor did not answer within " + std::to_string(timeout.count()) + " ms";
    }
}

WaylandConnection::~WaylandConnection() {
    {
        std::lock_guard lock(stateMutex_);
        stopping_ = true;
    }
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    if (firstAnswer_) wl_callback_destroy(firstAnswer_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool WaylandConnection::isConnected() const {
    std::lock_guard lock(stateMutex_);
    return display_ && reason_.empty() && answered_;
}

bool WaylandConnection::awaitsFirstAnswer() const {
    std::lock_guard lock(stateMutex_);
    return display_ && reason_.empty() && !answered_;
}

void WaylandConnection::whenAnswered(std::function<void()> then) {
    {
        std::lock_guard lock(stateMutex_);
        // After a failure the callback is dropped and never run.
        if (!reason_.empty() || !display_) return;
        if (!answered_) {
            // Queued callbacks later run on the dispatch thread, inside onFirstAnswer.
            whenAnswered_.push_back(std::move(then));
            return;
        }
    }
    // The answer came between the caller's look and now.
    then();
}

std::string WaylandConnection::unavailableReason() const {
    std::lock_guard lock(stateMutex_);
    // An unanswered connection without a failure reports the timeout text; once answered, reason_
    // is empty again.
    if (reason_.empty() && display_ && !answered_) return lateReason_;
    return reason_;
}

std::vector<WaylandGlobal> WaylandConnection::globals() const {
    std::lock_guard lock(stateMutex_);
    return globals_;
}

std::optional<WaylandGlobal> WaylandConnection::global(const std::string& interface) const {
    std::lock_guard lock(stateMutex_);
    const auto found = std::find_if(globals_.begin(), globals_.end(),
                                    [&](const WaylandGlobal& global) { return global.interface == interface; });
    if (found == globals_.end()) return std::nullopt;
    return *found;
}

std::string WaylandConnection::missingGlobalsReason(
    std::initializer_list<std::pair<const wl_interface*, std::string_view>> needed) const {
    if (!isConnected()) return unavailableReason();
    for (const auto& [interface, what] : needed) {
        // The first missing interface is reported; an empty result means all were found.
        if (!global(interface->name)) {
            return "The Wayland compositor does not offer " + std::string(what) + " (" + interface->name + ")";
        }
    }
    return "";
}

void* WaylandConnection::bind(const wl_interface* interface, std::uint32_t maxVersion) {
    if (!isConnected()) return nullptr;
    const auto found = global(interface->name);
    if (!found) return nullptr;
    // Taken so the bind request is not made while the dispatch thread is dispatching; the version
    // is the lower of the compositor's and the caller's.
    const auto lock = holdDispatch();
    return wl_registry_bind(registry_, found->name, interface, std::min(found->version, maxVersion));
}

void WaylandConnection::onSyncDone(void* data, wl_callback*, std::uint32_t) {
    auto* wait = static_cast<WaylandSyncWait*>(data);
    WaylandConnection* self = wait->connection;
    {
        std::lock_guard lock(self->stateMutex_);
        wait->done = true;
    }
    self->stateChanged_.notify_all();
}

void WaylandConnection::onFirstAnswer(void* data, wl_callback* callback, std::uint32_t) {
    auto* self = static_cast<WaylandConnection*>(data);
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard lock(self->stateMutex_);
        self->answered_ = true;
        // Callbacks are swapped out and run after the state lock is let go, so one may call the
        // connection's locking methods.
        waiting.swap(self->whenAnswered_);
    }
    // Under the dispatch lock already, on the connection's thread.
    wl_callback_destroy(callback);
    // Cleared so the destructor does not destroy the callback a second time.
    self->firstAnswer_ = nullptr;
    self->stateChanged_.notify_all();
    for (auto& then : waiting) then();
}

bool WaylandConnection::roundtrip(std::chrono::milliseconds timeout) {
    if (!isConnected()) return false;
    static const wl_callback_listener listener = {.done = &WaylandConnection::onSyncDone};
    WaylandSyncWait wait{this};
    wl_callback* callback = nullptr;
    {
        const auto lock = holdDispatch();
        callback = wl_display_sync(display_);
        wl_callback_add_listener(callback, &listener, &wait);
    }
    flush();
    bool done = false;
    {
        std::unique_lock lock(stateMutex_);
        // A failure or a stop also ends the wait early, but only a real answer makes the result
        // true.
        done = stateChanged_.wait_for(lock, timeout, [&] { return wait.done || !reason_.empty() || stopping_; }) &&
               wait.done;
    }
    // Destroyed under the dispatch lock: a late answer then finds no listener pointing at `wait`.
    const auto lock = holdDispatch();
    wl_callback_destroy(callback);
    return done;
}

void WaylandConnection::flush() {
    if (!display_ || wakeFd_ < 0) return;
    // Any other flush error is left for the dispatch thread, which notices it through the
    // display's error.
    if (wl_display_flush(display_) < 0 && errno == EAGAIN) {
        // The socket is full: the dispatch thread sends the rest once it drains.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
    }
}

std::unique_lock<std::recursive_mutex> WaylandConnection::holdDispatch() const {
    return std::unique_lock(dispatchMutex_);
}

void WaylandConnection::onGlobal(void* data, wl_registry*, std::uint32_t name, const char* interface,
                                 std::uint32_t version) {
    auto* self = static_cast<WaylandConnection*>(data);
    std::lock_guard lock(self->stateMutex_);
    self->globals_.push_back({name, interface ? interface : "", version});
}

void WaylandConnection::onGlobalRemove(void* data, wl_registry*, std::uint32_t name) {
    auto* self = static_cast<WaylandConnection*>(data);
    std::lock_guard lock(self->stateMutex_);
    std::erase_if(self->globals_, [&](const WaylandGlobal& global) { return global.name == name; });
}

void WaylandConnection::fail(std::string reason) {
    {
        std::lock_guard lock(stateMutex_);
        if (reason_.empty()) reason_ = std::move(reason);
    }
    stateChanged_.notify_all();
}

// Each turn checks for a stop, prepares a read (dispatching whatever is already queued), flushes,
// waits on the socket and the wake descriptor, then reads and dispatches. The destructor's wake
// and flush's wake both end the wait.
void WaylandConnection::dispatchLoop() {
    const int fd = wl_display_get_fd(display_);
    while (true) {
        {
            std::lock_guard lock(stateMutex_);
            if (stopping_) return;
        }
        bool prepared = true;
        {
            const auto lock = holdDispatch();
            while (prepared && wl_display_prepare_read(display_) != 0) {
                prepared = wl_display_dispatch_pending(display_) >= 0;
            }
        }
        if (!prepared) {
            failFromDisplayError();
            return;
        }
        bool wantWrite = false;
        // A full socket adds POLLOUT, so the poll returns once it drains and the next turn flushes
        // the rest.
        if (wl_display_flush(display_) < 0 && errno == EAGAIN) wantWrite = true;
        pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0}, {wakeFd_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        // Errors and hang-ups are passed to the read as well, so libwayland records the error that
        // the check below then reports.
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP))) {
            wl_display_read_events(display_);
        } else {
            wl_display_cancel_read(display_);
        }
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            // The descriptor is non-blocking; draining its counter keeps the next poll from
            // returning at once.
            std::uint64_t count = 0;
            [[maybe_unused]] const auto n = ::read(wakeFd_, &count, sizeof count);
        }
        {
            const auto lock = holdDispatch();
            wl_display_dispatch_pending(display_);
        }
        if (wl_display_get_error(display_) != 0) {
            failFromDisplayError();
            return;
        }
    }
}

void WaylandConnection::failFromDisplayError() {
    const int error = wl_display_get_error(display_);
    if (error == EPROTO) {
        const wl_interface* interface = nullptr;
        std::uint32_t id = 0;
        const std::uint32_t code = wl_display_get_protocol_error(display_, &interface, &id);
        fail("The Wayland compositor reported protocol error " + std::to_string(code) + " on " +
             (interface ? interface->name : "an object"));
    } else {
        // When no error code was recorded, EPIPE stands in for a plain loss of the connection;
        // fail keeps only the first reason it is given.
        fail(std::string("The Wayland connection was lost: ") + std::strerror(error ? error : EPIPE));
    }
}

}  // namespace platform::desktop::wayland
