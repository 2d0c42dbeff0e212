#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

struct wl_callback;
struct wl_display;
struct wl_interface;
struct wl_registry;

namespace platform::desktop::wayland {

// A global object the compositor announces, with the highest version it speaks.
struct WaylandGlobal {
    std::uint32_t name = 0;
    std::string interface;
    std::uint32_t version = 0;

    bool operator==(const WaylandGlobal&) const = default;
};

// One connection to a Wayland compositor with its registry of globals. Events are dispatched on a thread of the
// connection's own, so listeners run there; requests may be sent from any thread. A listener must be added
// while dispatch is held (holdDispatch()), or events that arrive between making an object and adding its
// listener would be lost.
class WaylandConnection {
public:
    // How long a request's answer is waited for. A busy machine can keep a compositor from answering for
    // seconds; one that takes longer than this is taken as hung.
    static constexpr std::chrono::milliseconds answerPatience{10000};

    // Connects to `displayName` (a socket name under XDG_RUNTIME_DIR, or an absolute path), or without one to
    // the display WAYLAND_DISPLAY names, and waits up to `timeout` for the compositor's first answer (its
    // globals). Never throws: a failed connection is unavailable with a reason. A compositor that has not
    // answered by then is not given up: the connection becomes usable when the answer comes (whenAnswered()).
    explicit WaylandConnection(std::optional<std::string> displayName = std::nullopt,
                               std::chrono::milliseconds timeout = answerPatience);
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    // Connected, answered, and the compositor has not closed the connection or reported a protocol error.
    bool isConnected() const;
    // Connected, but the compositor has not answered yet: the connection may still become usable.
    bool awaitsFirstAnswer() const;
    // Runs `then` on the connection's thread when a compositor that had not answered in time answers after all,
    // at once on the calling thread where it has answered already; never when the connection fails.
    void whenAnswered(std::function<void()> then);
    // Why the connection is not (or no longer) usable; empty while it is.
    std::string unavailableReason() const;

    std::vector<WaylandGlobal> globals() const;
    std::optional<WaylandGlobal> global(const std::string& interface) const;

    // Why a road that needs these globals (interface, and what it is in words) cannot work on this
    // connection: the connection's own reason, or the first global the compositor lacks. Empty when all are there.
    std::string missingGlobalsReason(
        std::initializer_list<std::pair<const wl_interface*, std::string_view>> needed) const;

    // Binds the first global of the interface at the lower of its version and `maxVersion`; nullptr when the
    // compositor does not offer it. The caller owns the returned proxy.
    void* bind(const wl_interface* interface, std::uint32_t maxVersion);

    // Sends what is buffered and waits until the compositor has handled it and its answers were dispatched.
    // False on timeout or when the connection failed.
    bool roundtrip(std::chrono::milliseconds timeout = answerPatience);
    // Sends buffered requests without waiting for answers.
    void flush();

    // While the returned lock lives no event is dispatched (recursive: a listener may take it too).
    std::unique_lock<std::recursive_mutex> holdDispatch() const;

    wl_display* display() const { return display_; }

private:
    static void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                         std::uint32_t version);
    static void onGlobalRemove(void* data, wl_registry* registry, std::uint32_t name);
    static void onSyncDone(void* data, wl_callback* callback, std::uint32_t);
    static void onFirstAnswer(void* data, wl_callback* callback, std::uint32_t);
    void dispatchLoop();
    void fail(std::string reason);
    void failFromDisplayError();

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    int wakeFd_ = -1;
    std::thread thread_;

    mutable std::recursive_mutex dispatchMutex_;
    mutable std::mutex stateMutex_;
    std::condition_variable stateChanged_;
    std::vector<WaylandGlobal> globals_;
    std::string reason_;
    std::string lateReason_;  // why the connection is not usable while the compositor has not answered
    bool stopping_ = false;
    std::uint64_t syncsDone_ = 0;
    wl_callback* firstAnswer_ = nullptr;  // the registry's listing, until the compositor answers it
    bool answered_ = false;
    std::vector<std::function<void()>> whenAnswered_;
};

}  // namespace platform::desktop::wayland
