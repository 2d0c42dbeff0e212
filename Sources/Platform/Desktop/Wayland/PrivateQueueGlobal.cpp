/*
 * Binds one global of a connection the toolkit owns, with its registry and the bound proxy on a
 * new event queue. A round trip on that queue alone delivers the announcements to
 * `globalAnnounced`, which binds the first one whose interface name matches. The registry is then
 * destroyed; the bound proxy and the queue go to the caller, or both are destroyed when nothing
 * matched or the round trip failed.
 */
#include "Platform/Desktop/Wayland/PrivateQueueGlobal.hpp"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>

namespace platform::desktop::wayland {

namespace {

struct Wanted {
    const wl_interface* interface;
    std::uint32_t maxVersion;
    void* proxy = nullptr;
};

void globalAnnounced(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    auto* wanted = static_cast<Wanted*>(data);
    // Only the first announcement of the interface is bound; later ones, as with a second output,
    // are ignored.
    if (wanted->proxy || std::strcmp(interface, wanted->interface->name) != 0) return;
    wanted->proxy = wl_registry_bind(registry, name, wanted->interface, std::min(version, wanted->maxVersion));
}

// The registry exists only for the round trip, so withdrawals are ignored.
void globalWithdrawn(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener privateRegistryListener = {globalAnnounced, globalWithdrawn};

}  // namespace

PrivateQueueGlobal PrivateQueueGlobal::bind(wl_display* display, const wl_interface* interface,
                                            std::uint32_t maxVersion) {
    if (!display) return {};
    wl_event_queue* queue = wl_display_create_queue(display);
    // A wrapper sends the registry request with the queue already set, so no announcement reaches the toolkit's.
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    // The registry takes its queue from the wrapper, and the wrapper can go at once.
    wl_registry* registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    Wanted wanted{interface, maxVersion};
    wl_registry_add_listener(registry, &privateRegistryListener, &wanted);
    // Dispatches only the private queue, so only `privateRegistryListener` runs here; a negative
    // result means the connection failed.
    const bool answered = wl_display_roundtrip_queue(display, queue) >= 0;
    // The proxy bound through the registry stays valid after the registry is destroyed.
    wl_registry_destroy(registry);
    if (!answered || !wanted.proxy) {
        if (wanted.proxy) wl_proxy_destroy(static_cast<wl_proxy*>(wanted.proxy));
        wl_event_queue_destroy(queue);
        return {};
    }
    return {queue, wanted.proxy};
}

}  // namespace platform::desktop::wayland
