#pragma once

#include <map>
#include <memory>

struct wl_display;
struct wl_event_queue;
struct wl_surface;
struct org_kde_plasma_shell;
struct org_kde_plasma_surface;

namespace platform::desktop::wayland {

// KDE Plasma's shell extension on a connection the toolkit owns: it lets a program say what a window's surface is
// (here an on-screen display: kept above other windows, out of the taskbar and the window switcher) and where it
// goes, which plain Wayland windows cannot. Its objects live on an event queue of their own, so the toolkit's
// dispatching never sees them. Main thread only.
class PlasmaShell {
public:
    // The shell on this connection; nullptr when the compositor offers none (any desktop but KDE Plasma).
    static std::unique_ptr<PlasmaShell> bind(wl_display* display);
    ~PlasmaShell();
    PlasmaShell(const PlasmaShell&) = delete;
    PlasmaShell& operator=(const PlasmaShell&) = delete;

    // Makes the surface an on-screen display at (x, y) in the compositor's logical coordinates, or moves it there.
    void placeIndicator(wl_surface* surface, int x, int y);
    // Lets go of what was said of the surface; call before the surface goes.
    void release(wl_surface* surface);

private:
    PlasmaShell(wl_display* display, wl_event_queue* queue, org_kde_plasma_shell* shell);

    wl_display* display_;
    wl_event_queue* queue_;
    org_kde_plasma_shell* shell_;
    std::map<wl_surface*, org_kde_plasma_surface*> surfaces_;
};

}  // namespace platform::desktop::wayland
