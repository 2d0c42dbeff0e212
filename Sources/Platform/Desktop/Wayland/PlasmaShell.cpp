#include "Platform/Desktop/Wayland/PlasmaShell.hpp"

#include "plasma-shell-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>

namespace platform::desktop::wayland {

namespace {

// Version 5 brings the skip-switcher request; older shells get what they know.
constexpr std::uint32_t plasmaShellVersion = 5;

struct Found {
    wl_registry* registry = nullptr;
    org_kde_plasma_shell* shell = nullptr;
};

void announced(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto* found = static_cast<Found*>(data);
    if (found->shell || std::strcmp(interface, org_kde_plasma_shell_interface.name) != 0) return;
    found->shell = static_cast<org_kde_plasma_shell*>(
        wl_registry_bind(registry, name, &org_kde_plasma_shell_interface, std::min(version, plasmaShellVersion)));
}

void withdrawn(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener = {announced, withdrawn};

}  // namespace

std::unique_ptr<PlasmaShell> PlasmaShell::bind(wl_display* display) {
    if (!display) return nullptr;
    wl_event_queue* queue = wl_display_create_queue(display);
    // A wrapper sends the registry request with the queue already set, so no announcement reaches the toolkit's.
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    Found found;
    found.registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(found.registry, &registryListener, &found);
    const bool answered = wl_display_roundtrip_queue(display, queue) >= 0;
    wl_registry_destroy(found.registry);
    if (!answered || !found.shell) {
        if (found.shell) org_kde_plasma_shell_destroy(found.shell);
        wl_event_queue_destroy(queue);
        return nullptr;
    }
    return std::unique_ptr<PlasmaShell>(new PlasmaShell(display, queue, found.shell));
}

PlasmaShell::PlasmaShell(wl_display* display, wl_event_queue* queue, org_kde_plasma_shell* shell)
    : display_(display), queue_(queue), shell_(shell) {}

PlasmaShell::~PlasmaShell() {
    for (const auto& [surface, plasma] : surfaces_) org_kde_plasma_surface_destroy(plasma);
    org_kde_plasma_shell_destroy(shell_);
    wl_display_flush(display_);
    wl_event_queue_destroy(queue_);
}

void PlasmaShell::placeIndicator(wl_surface* surface, int x, int y) {
    if (!surface) return;
    auto found = surfaces_.find(surface);
    if (found == surfaces_.end()) {
        org_kde_plasma_surface* plasma = org_kde_plasma_shell_get_surface(shell_, surface);
        org_kde_plasma_surface_set_role(plasma, ORG_KDE_PLASMA_SURFACE_ROLE_ONSCREENDISPLAY);
        org_kde_plasma_surface_set_skip_taskbar(plasma, 1);
        if (org_kde_plasma_surface_get_version(plasma) >= ORG_KDE_PLASMA_SURFACE_SET_SKIP_SWITCHER_SINCE_VERSION) {
            org_kde_plasma_surface_set_skip_switcher(plasma, 1);
        }
        found = surfaces_.emplace(surface, plasma).first;
    }
    org_kde_plasma_surface_set_position(found->second, x, y);
    // Said now: the toolkit may not send anything for a while.
    wl_display_flush(display_);
}

void PlasmaShell::release(wl_surface* surface) {
    const auto found = surfaces_.find(surface);
    if (found == surfaces_.end()) return;
    org_kde_plasma_surface_destroy(found->second);
    surfaces_.erase(found);
    wl_display_flush(display_);
}

}  // namespace platform::desktop::wayland
