/*
 * Binds KWin's blur manager on a private event queue and keeps one blur object per surface in
 * blurs_. blurBehind() creates these objects and release() removes them. Each change is flushed at
 * once, since libwayland holds requests until a flush.
 */
#include "Platform/Desktop/Wayland/KwinBlur.hpp"

#include "Platform/Desktop/Wayland/PrivateQueueGlobal.hpp"

#include "blur-client-protocol.h"

#include <wayland-client.h>

namespace platform::desktop::wayland {

std::unique_ptr<KwinBlur> KwinBlur::bind(wl_display* display) {
    const auto bound = PrivateQueueGlobal::bind(display, &org_kde_kwin_blur_manager_interface, 1);
    if (!bound.proxy) return nullptr;
    return std::unique_ptr<KwinBlur>(
        new KwinBlur(display, bound.queue, static_cast<org_kde_kwin_blur_manager*>(bound.proxy)));
}

KwinBlur::KwinBlur(wl_display* display, wl_event_queue* queue, org_kde_kwin_blur_manager* manager)
    : display_(display), queue_(queue), manager_(manager) {}

KwinBlur::~KwinBlur() {
    for (const auto& [surface, blur] : blurs_) org_kde_kwin_blur_release(blur);
    // The manager has no destructor request: the proxy alone goes.
    org_kde_kwin_blur_manager_destroy(manager_);
    wl_display_flush(display_);
    // The queue goes last, once the proxies bound on it have been destroyed.
    wl_event_queue_destroy(queue_);
}

void KwinBlur::blurBehind(wl_surface* surface) {
    // A surface already in blurs_ is left as it is, so each surface has at most one blur object.
    if (!surface || blurs_.count(surface)) return;
    org_kde_kwin_blur* blur = org_kde_kwin_blur_manager_create(manager_, surface);
    org_kde_kwin_blur_set_region(blur, nullptr);  // no region: the whole surface
    org_kde_kwin_blur_commit(blur);
    blurs_.emplace(surface, blur);
    wl_display_flush(display_);
}

void KwinBlur::release(wl_surface* surface) {
    const auto found = blurs_.find(surface);
    if (found == blurs_.end()) return;
    // Released alone, the blur would stay set on the surface; unset takes it off.
    org_kde_kwin_blur_manager_unset(manager_, surface);
    org_kde_kwin_blur_release(found->second);
    blurs_.erase(found);
    wl_display_flush(display_);
}

}  // namespace platform::desktop::wayland
