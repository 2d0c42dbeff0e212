#include "Platform/Desktop/Wayland/LayerSurface.hpp"

#include "Platform/Desktop/Wayland/ShmBuffer.hpp"

#include "wlr-layer-shell-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>

namespace platform::desktop::wayland {

namespace {

// A drag wants one picture on screen and the next being drawn; a third covers a compositor slow to release.
constexpr std::size_t mostBuffers = 3;

// How a surface is held on one axis: by the far edge (right, bottom) when it reaches it from inside, else by
// the near one (left, top), with its distance from that edge.
struct EdgeHold {
    bool far;
    int margin;
};

EdgeHold edgeHold(int position, int length, int outputLength) {
    if (outputLength > 0 && position > 0 && position + length >= outputLength) {
        return {true, outputLength - (position + length)};
    }
    return {false, position};
}

}  // namespace

LayerSurface::LayerSurface(OverlayDisplay& display, const OverlayDisplay::Output* output, Layer layer,
                           const std::string& role, bool passesClicks, const Placement& placement, int scale,
                           OverlayDisplay::PointerTarget* pointer, Events events)
    : display_(display), output_(output), placement_(placement), scale_(std::max(1, scale)),
      events_(std::move(events)) {
    surface_ = wl_compositor_create_surface(display_.compositor());
    if (pointer) display_.route(surface_, pointer);
    if (passesClicks) {
        // An empty input region: the pointer's events go to whatever lies below.
        wl_region* nothing = wl_compositor_create_region(display_.compositor());
        wl_surface_set_input_region(surface_, nothing);
        wl_region_destroy(nothing);
    }
    layer_ = zwlr_layer_shell_v1_get_layer_surface(
        display_.layerShell(), surface_, output_ ? output_->output : nullptr,
        layer == Layer::overlay ? ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY : ZWLR_LAYER_SHELL_V1_LAYER_TOP, role.c_str());
    static const zwlr_layer_surface_v1_listener listener = {.configure = &LayerSurface::onConfigure,
                                                            .closed = &LayerSurface::onClosed};
    zwlr_layer_surface_v1_add_listener(layer_, &listener, this);
    // Never the keyboard's: what is typed keeps going to the window that had it.
    zwlr_layer_surface_v1_set_keyboard_interactivity(layer_, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    // Placed from the output's very edges, over any panel that keeps a zone for itself: the places the
    // application computes are the output's.
    zwlr_layer_surface_v1_set_exclusive_zone(layer_, -1);
    sayPlace();
    wl_surface_set_buffer_scale(surface_, scale_);
    // The first commit carries no picture: the compositor answers it with a configure.
    wl_surface_commit(surface_);
    display_.flush();
}

LayerSurface::~LayerSurface() {
    display_.unroute(surface_);
    if (frame_) wl_callback_destroy(frame_);
    for (const auto& pending : pendingOrigins_) wl_callback_destroy(pending.callback);
    zwlr_layer_surface_v1_destroy(layer_);
    wl_surface_destroy(surface_);
    buffers_.clear();
    display_.flush();
}

int LayerSurface::width() const {
    if (!placement_.fill) return placement_.width;
    return configuredWidth_ > 0 ? configuredWidth_ : placement_.outputWidth;
}

int LayerSurface::height() const {
    if (!placement_.fill) return placement_.height;
    return configuredHeight_ > 0 ? configuredHeight_ : placement_.outputHeight;
}

void LayerSurface::place(const Placement& placement) {
    if (placement == placement_) return;
    placement_ = placement;
    sayPlace();
}

void LayerSurface::sayPlace() {
    const Placement& p = placement_;
    if (p.fill) {
        zwlr_layer_surface_v1_set_anchor(layer_, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                                     ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT |
                                                     ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
        zwlr_layer_surface_v1_set_size(layer_, 0, 0);
        zwlr_layer_surface_v1_set_margin(layer_, 0, 0, 0, 0);
        return;
    }
    // Held by the edges it lies against (right, bottom), else by the top and left ones: a change of the
    // output's size keeps a panel at the bottom edge there.
    const auto horizontal = edgeHold(p.x, p.width, p.outputWidth);
    const auto vertical = edgeHold(p.y, p.height, p.outputHeight);
    const std::uint32_t anchor =
        (horizontal.far ? ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT : ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT) |
        (vertical.far ? ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM : ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP);
    const int top = vertical.far ? 0 : vertical.margin, bottom = vertical.far ? vertical.margin : 0;
    const int left = horizontal.far ? 0 : horizontal.margin, right = horizontal.far ? horizontal.margin : 0;
    zwlr_layer_surface_v1_set_size(layer_, std::uint32_t(std::max(1, p.width)), std::uint32_t(std::max(1, p.height)));
    zwlr_layer_surface_v1_set_anchor(layer_, anchor);
    zwlr_layer_surface_v1_set_margin(layer_, top, right, bottom, left);
}

ShmBuffer* LayerSurface::freeBuffer() {
    const int pixelWidth = width() * scale_, pixelHeight = height() * scale_;
    for (const auto& buffer : buffers_) {
        if (!buffer->busy() && buffer->width() == pixelWidth && buffer->height() == pixelHeight) return buffer.get();
    }
    // Free ones of another size give way to one of this size.
    std::erase_if(buffers_, [&](const std::unique_ptr<ShmBuffer>& buffer) {
        return !buffer->busy() && (buffer->width() != pixelWidth || buffer->height() != pixelHeight);
    });
    if (buffers_.size() >= mostBuffers) return nullptr;
    auto made = ShmBuffer::make(display_.shm(), pixelWidth, pixelHeight);
    if (!made) return nullptr;
    buffers_.push_back(std::move(made));
    return buffers_.back().get();
}

void LayerSurface::present(ShmBuffer* buffer) {
    if (!buffer || !configured_) return;
    wl_surface_attach(surface_, buffer->buffer(), 0, 0);
    wl_surface_damage_buffer(surface_, 0, 0, buffer->width(), buffer->height());
    buffer->markBusy();
    if (!frame_) {
        static const wl_callback_listener listener = {.done = &LayerSurface::onFrame};
        frame_ = wl_surface_frame(surface_);
        wl_callback_add_listener(frame_, &listener, this);
    }
    commit();
    mapped_ = true;
}

void LayerSurface::takePointerWithin(int x, int y, int width, int height) {
    wl_region* area = wl_compositor_create_region(display_.compositor());
    wl_region_add(area, x, y, width, height);
    wl_surface_set_input_region(surface_, area);
    wl_region_destroy(area);
}

void LayerSurface::commitPlace() {
    if (configured_) commit();
}

void LayerSurface::commit() {
    const std::pair<int, int> origin = placement_.fill ? std::pair{0, 0} : std::pair{placement_.x, placement_.y};
    const bool moved = origin != committedOrigin_;
    committedOrigin_ = origin;
    wl_surface_commit(surface_);
    if (!mapped_) {
        // Nothing arrives for the surface before it has its first picture.
        eventOrigin_ = origin;
    } else if (moved) {
        // The compositor handles requests in order: once it answers this, the move is in force for the
        // pointer's events it sends after.
        static const wl_callback_listener listener = {.done = &LayerSurface::onPlaced};
        wl_callback* placed = wl_display_sync(display_.display());
        wl_callback_add_listener(placed, &listener, this);
        pendingOrigins_.push_back({placed, origin});
    }
    display_.flush();
}

void LayerSurface::onConfigure(void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial, std::uint32_t width,
                               std::uint32_t height) {
    auto* self = static_cast<LayerSurface*>(data);
    zwlr_layer_surface_v1_ack_configure(layer, serial);
    self->configuredWidth_ = int(std::min<std::uint32_t>(width, ShmBuffer::largestSide));
    self->configuredHeight_ = int(std::min<std::uint32_t>(height, ShmBuffer::largestSide));
    self->configured_ = true;
    if (self->events_.configured) self->events_.configured();
}

void LayerSurface::onClosed(void* data, zwlr_layer_surface_v1*) {
    auto* self = static_cast<LayerSurface*>(data);
    if (self->events_.closed) self->events_.closed();
}

void LayerSurface::onFrame(void* data, wl_callback* callback, std::uint32_t) {
    auto* self = static_cast<LayerSurface*>(data);
    wl_callback_destroy(callback);
    self->frame_ = nullptr;
    self->shown_ = true;
    if (self->events_.frameDone) self->events_.frameDone();
}

void LayerSurface::onPlaced(void* data, wl_callback* callback, std::uint32_t) {
    auto* self = static_cast<LayerSurface*>(data);
    const auto found = std::find_if(self->pendingOrigins_.begin(), self->pendingOrigins_.end(),
                                    [&](const PendingOrigin& pending) { return pending.callback == callback; });
    if (found != self->pendingOrigins_.end()) {
        self->eventOrigin_ = found->origin;
        self->pendingOrigins_.erase(found);
    }
    wl_callback_destroy(callback);
}

}  // namespace platform::desktop::wayland
