#pragma once

#include "Platform/Desktop/Wayland/WaylandConnection.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSocketNotifier;
struct wl_compositor;
struct wl_cursor_theme;
struct wl_display;
struct wl_output;
struct wl_pointer;
struct wl_registry;
struct wl_seat;
struct wl_shm;
struct wl_surface;
struct zwlr_layer_shell_v1;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;

namespace platform::desktop::wayland {

// A connection of our own to the compositor for overlay surfaces (the layer shell's), dispatched on the main
// thread through the toolkit's event loop: the toolkit gives every window it shows an ordinary window's role,
// which a surface keeps for life, so overlays are surfaces of this connection instead. It knows the outputs
// (by name, with their scale), routes the pointer's events to the surface under it and sets the cursor image
// there. Main thread only.
class OverlayDisplay {
public:
    // One output of the compositor; `name` is the one the toolkit gives its screen (DP-1, HEADLESS-1).
    struct Output {
        std::uint32_t global = 0;
        wl_output* output = nullptr;
        zxdg_output_v1* described = nullptr;
        std::string name;
        int scale = 1;
    };

    // What the pointer does over a surface, in the surface's own coordinates. During a press the compositor
    // keeps sending motion to the pressed surface, also outside it.
    class PointerTarget {
    public:
        virtual ~PointerTarget() = default;
        virtual void pointerEntered(double x, double y) = 0;
        virtual void pointerMoved(double x, double y) = 0;
        // `button`: the evdev code (BTN_LEFT 0x110 ...).
        virtual void pointerButton(std::uint32_t button, bool pressed) = 0;
        virtual void pointerLeft() = 0;
    };

    // The connection of this process, made on first use; nullptr where there is no Wayland session or its
    // compositor offers no layer shell (GNOME's), with the reason in `whyNot`.
    static OverlayDisplay* shared(std::string* whyNot = nullptr);
    ~OverlayDisplay();
    OverlayDisplay(const OverlayDisplay&) = delete;
    OverlayDisplay& operator=(const OverlayDisplay&) = delete;

    // False once the compositor closed the connection or reported an error.
    bool isConnected() const;

    wl_display* display() const { return display_; }
    wl_compositor* compositor() const { return compositor_; }
    wl_shm* shm() const { return shm_; }
    zwlr_layer_shell_v1* layerShell() const { return layerShell_; }
    // The output of that name; else, with one output alone, that one; else nullptr (the compositor chooses).
    const Output* output(const std::string& name) const;

    void route(wl_surface* surface, PointerTarget* target);
    void unroute(wl_surface* surface);

    // Sets the pointer's image while it is over `surface`, by its name in the cursor theme ("left_ptr",
    // "openhand", ...): the first of the names the theme has. Nothing while the pointer is elsewhere.
    void setCursor(wl_surface* surface, const std::vector<std::string>& names, int scale);

    // Sends what is buffered; and after each round of the event loop.
    void flush();
    // Sends what is buffered and waits, at most `timeout`, until the compositor has answered everything before.
    bool roundtrip(std::chrono::milliseconds timeout = WaylandConnection::answerPatience);

private:
    OverlayDisplay() = default;
    bool connect(std::string& whyNot);
    void dispatch();
    void checkError();
    void addOutput(std::uint32_t global, std::uint32_t version);
    void describe(Output& output);
    void pointerAppeared(bool present);

    static void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                         std::uint32_t version);
    static void onGlobalRemove(void* data, wl_registry* registry, std::uint32_t name);
    static void onSeatCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities);
    static void onPointerEnter(void* data, wl_pointer* pointer, std::uint32_t serial, wl_surface* surface,
                               int x, int y);
    static void onPointerLeave(void* data, wl_pointer* pointer, std::uint32_t serial, wl_surface* surface);
    static void onPointerMotion(void* data, wl_pointer* pointer, std::uint32_t time, int x, int y);
    static void onPointerButton(void* data, wl_pointer* pointer, std::uint32_t serial, std::uint32_t time,
                                std::uint32_t button, std::uint32_t state);

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    zwlr_layer_shell_v1* layerShell_ = nullptr;
    zxdg_output_manager_v1* outputManager_ = nullptr;
    wl_seat* seat_ = nullptr;
    wl_pointer* pointer_ = nullptr;
    std::vector<std::unique_ptr<Output>> outputs_;
    QSocketNotifier* notifier_ = nullptr;
    bool failed_ = false;

    std::map<wl_surface*, PointerTarget*> targets_;
    wl_surface* pointerFocus_ = nullptr;
    std::uint32_t enterSerial_ = 0;
    wl_surface* cursorSurface_ = nullptr;
    std::map<int, wl_cursor_theme*> cursorThemes_;  // by scale
    std::string cursorShown_;
};

}  // namespace platform::desktop::wayland
