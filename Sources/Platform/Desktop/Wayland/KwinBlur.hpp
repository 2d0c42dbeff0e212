#pragma once

#include <map>
#include <memory>

struct wl_display;
struct wl_event_queue;
struct wl_surface;
struct org_kde_kwin_blur_manager;
struct org_kde_kwin_blur;

namespace platform::desktop::wayland {

// KWin's blur behind windows on a connection the toolkit owns: the compositor blurs what lies below a surface
// that asks for it, which no program can do itself on Wayland (it cannot read the screen). Its objects live on
// an event queue of their own, so the toolkit's dispatching never sees them. Main thread only.
class KwinBlur {
public:
    // The blur on this connection; nullptr when the compositor offers none (any desktop but KDE Plasma, or
    // KDE Plasma with its blur effect off).
    static std::unique_ptr<KwinBlur> bind(wl_display* display);
    ~KwinBlur();
    KwinBlur(const KwinBlur&) = delete;
    KwinBlur& operator=(const KwinBlur&) = delete;

    // Asks for the whole surface to be blurred behind, from its next commit on.
    void blurBehind(wl_surface* surface);
    // Takes the request back and lets go of it; call before the surface goes.
    void release(wl_surface* surface);

private:
    KwinBlur(wl_display* display, wl_event_queue* queue, org_kde_kwin_blur_manager* manager);

    wl_display* display_;
    wl_event_queue* queue_;
    org_kde_kwin_blur_manager* manager_;
    std::map<wl_surface*, org_kde_kwin_blur*> blurs_;
};

}  // namespace platform::desktop::wayland
