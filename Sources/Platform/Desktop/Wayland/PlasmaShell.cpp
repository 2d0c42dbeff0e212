/*
 * Marks surfaces of the toolkit's connection as Plasma on-screen displays and places them. `bind`
 * gets the shell on a private queue. `placeIndicator` makes one plasma surface per wl_surface the
 * first time and only moves it after that. `release` and the destructor destroy those objects and
 * flush at once, since the toolkit may not send anything soon.
 */
#include "Platform/Desktop/Wayland/PlasmaShell.hpp"

#include "Platform/Desktop/Wayland/PrivateQueueGlobal.hpp"

#include "plasma-shell-client-protocol.h"

#include <wayland-client.h>

namespace platform::desktop::wayland {

namespace {

// Version 5 brings the skip-switcher request; older shells get what they know.
constexpr std::uint32_t plasmaShellVersion = 5;

}  // namespace

std::unique_ptr<PlasmaShell> PlasmaShell::bind(wl_display* display) {
    const auto bound = PrivateQueueGlobal::bind(display, &org_kde_plasma_shell_interface, plasmaShellVersion);
    if (!bound.proxy) return nullptr;
    return std::unique_ptr<PlasmaShell>(
        new PlasmaShell(display, bound.queue, static_cast<org_kde_plasma_shell*>(bound.proxy)));
}

PlasmaShell::PlasmaShell(wl_display* display, wl_event_queue* queue, org_kde_plasma_shell* shell)
    : display_(display), queue_(queue), shell_(shell) {}

PlasmaShell::~PlasmaShell() {
    // Surfaces are destroyed before the shell that made them.
    for (const auto& [surface, plasma] : surfaces_) org_kde_plasma_surface_destroy(plasma);
    org_kde_plasma_shell_destroy(shell_);
    wl_display_flush(display_);
    // The queue goes last, after every object on it has been destroyed and the requests flushed.
    wl_event_queue_destroy(queue_);
}

void PlasmaShell::placeIndicator(wl_surface* surface, int x, int y) {
    if (!surface) return;
    auto found = surfaces_.find(surface);
    if (found == surfaces_.end()) {
        org_kde_plasma_surface* plasma = org_kde_plasma_shell_get_surface(shell_, surface);
        org_kde_plasma_surface_set_role(plasma, ORG_KDE_PLASMA_SURFACE_ROLE_ONSCREENDISPLAY);
        org_kde_plasma_surface_set_skip_taskbar(plasma, 1);
        // The shell is bound at the lower of the compositor's version and 5, so an older one never
        // gets this request.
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
    // A surface never placed has nothing to release.
    if (found == surfaces_.end()) return;
    org_kde_plasma_surface_destroy(found->second);
    surfaces_.erase(found);
    wl_display_flush(display_);
}

}  // namespace platform::desktop::wayland
