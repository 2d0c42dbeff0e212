#pragma once

#include "Platform/Desktop/Wayland/OverlayDisplay.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct wl_callback;
struct wl_surface;
struct zwlr_layer_surface_v1;

namespace platform::desktop::wayland {

class ShmBuffer;

// A surface of the overlay connection in a layer of one output: placed by anchors and margins, above ordinary
// windows, never given the keyboard focus, its pictures in shared memory. It lives from mapping to unmapping
// (or to the compositor's closing it, after which a new one is made). Main thread only.
class LayerSurface {
public:
    // The compositor's layers used here: `top` lies above ordinary windows, `overlay` above those too (and
    // above full-screen windows).
    enum class Layer { top, overlay };

    // Where the surface goes, in the output's logical coordinates (the toolkit's, less the screen's corner).
    struct Placement {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        int outputWidth = 0;
        int outputHeight = 0;
        bool fill = false;  // the whole output, whatever the rectangle says
        bool operator==(const Placement&) const = default;
    };

    struct Events {
        // The compositor configured the surface (again): a picture of pictureSize() may go.
        std::function<void()> configured;
        // The last picture is on the screen: the next may go.
        std::function<void()> frameDone;
        // The compositor will not show the surface again (its output went away, say).
        std::function<void()> closed;
    };

    // Maps a surface in `layer` of `output` (nullptr: the compositor chooses) at `placement`: passing every
    // click through to what lies below when `passesClicks`. `role` names it for the compositor.
    LayerSurface(OverlayDisplay& display, const OverlayDisplay::Output* output, Layer layer, const std::string& role,
                 bool passesClicks, const Placement& placement, int scale, OverlayDisplay::PointerTarget* pointer,
                 Events events);
    ~LayerSurface();
    LayerSurface(const LayerSurface&) = delete;
    LayerSurface& operator=(const LayerSurface&) = delete;

    const OverlayDisplay::Output* output() const { return output_; }
    wl_surface* surface() const { return surface_; }
    int scale() const { return scale_; }
    bool isConfigured() const { return configured_; }
    // A frame was asked for and has not come yet: a new picture would only wait.
    bool awaitsFrame() const { return frame_ != nullptr; }
    // The compositor has shown a picture of it.
    bool hasShown() const { return shown_; }
    // The surface's size in logical coordinates and in pixels of its pictures.
    int width() const;
    int height() const;

    // Says a new place (with the next commit).
    void place(const Placement& placement);
    // A buffer of the current size, free to draw in; nullptr when none can be had.
    ShmBuffer* freeBuffer();
    // Shows the picture drawn in `buffer` with the place last said, and asks for the next frame.
    void present(ShmBuffer* buffer);
    // Applies a new place without a new picture (the size unchanged).
    void commitPlace();
    // Where the surface takes the pointer, in its own coordinates (with the next commit); elsewhere the
    // pointer's events go to what lies below.
    void takePointerWithin(int x, int y, int width, int height);

    // The surface's top-left corner, in output coordinates, for the pointer events arriving now: a move takes
    // effect for them once the compositor has answered the commit that asked for it.
    std::pair<int, int> eventOrigin() const { return eventOrigin_; }

private:
    static void onConfigure(void* data, zwlr_layer_surface_v1* surface, std::uint32_t serial, std::uint32_t width,
                            std::uint32_t height);
    static void onClosed(void* data, zwlr_layer_surface_v1* surface);
    static void onFrame(void* data, wl_callback* callback, std::uint32_t time);
    static void onPlaced(void* data, wl_callback* callback, std::uint32_t serial);
    void sayPlace();
    void commit();

    OverlayDisplay& display_;
    const OverlayDisplay::Output* output_;
    wl_surface* surface_ = nullptr;
    zwlr_layer_surface_v1* layer_ = nullptr;
    Placement placement_;
    int scale_ = 1;
    Events events_;
    bool configured_ = false;
    bool mapped_ = false;
    bool shown_ = false;
    int configuredWidth_ = 0;
    int configuredHeight_ = 0;
    wl_callback* frame_ = nullptr;
    std::vector<std::unique_ptr<ShmBuffer>> buffers_;
    struct PendingOrigin {
        wl_callback* callback;
        std::pair<int, int> origin;
    };
    std::deque<PendingOrigin> pendingOrigins_;
    std::pair<int, int> committedOrigin_{0, 0};
    std::pair<int, int> eventOrigin_{0, 0};
};

}  // namespace platform::desktop::wayland
