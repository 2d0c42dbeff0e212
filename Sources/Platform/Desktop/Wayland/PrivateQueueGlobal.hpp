#pragma once

#include <cstdint>

struct wl_display;
struct wl_event_queue;
struct wl_interface;

namespace platform::desktop::wayland {

// A global of a connection the toolkit owns, bound on an event queue of its own so that the toolkit's
// dispatching never sees its events.
struct PrivateQueueGlobal {
    wl_event_queue* queue = nullptr;
    void* proxy = nullptr;  // the bound global, at the lower of its version and `maxVersion`

    // Both null when the compositor offers no such global or the connection fails.
    static PrivateQueueGlobal bind(wl_display* display, const wl_interface* interface, std::uint32_t maxVersion);
};

}  // namespace platform::desktop::wayland
