#include "Platform/Desktop/Wayland/OverlayDisplay.hpp"

#include "Platform/Log/Log.hpp"

#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <wayland-client.h>
#include <wayland-cursor.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform::desktop::wayland {

namespace {

const platform::Logger& overlayLog() {
    static const platform::Logger log("com.quendel.app", "overlay");
    return log;
}

std::string overlayEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

int cursorSize() {
    const int size = std::atoi(overlayEnvironment("XCURSOR_SIZE").c_str());
    return size > 0 && size <= 256 ? size : 24;
}

void overlaySyncDone(void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }

// Output events the overlays do not need.
void outputGeometry(void*, wl_output*, int, int, int, int, int, const char*, const char*, int) {}
void outputMode(void*, wl_output*, std::uint32_t, int, int, int) {}
void outputDone(void*, wl_output*) {}
void outputScale(void* data, wl_output*, int factor) {
    static_cast<OverlayDisplay::Output*>(data)->scale = std::clamp(factor, 1, 16);
}
void outputName(void* data, wl_output*, const char* name) {
    auto* output = static_cast<OverlayDisplay::Output*>(data);
    // The toolkit takes the description's name where both come; they agree on every compositor.
    if (name && output->name.empty()) output->name = name;
}
void outputDescription(void*, wl_output*, const char*) {}

void describedPosition(void*, zxdg_output_v1*, int, int) {}
void describedSize(void*, zxdg_output_v1*, int, int) {}
void describedDone(void*, zxdg_output_v1*) {}
void describedName(void* data, zxdg_output_v1*, const char* name) {
    if (name) static_cast<OverlayDisplay::Output*>(data)->name = name;
}
void describedDescription(void*, zxdg_output_v1*, const char*) {}

void seatName(void*, wl_seat*, const char*) {}

void pointerAxis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}
void pointerFrame(void*, wl_pointer*) {}
void pointerAxisSource(void*, wl_pointer*, std::uint32_t) {}
void pointerAxisStop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
void pointerAxisDiscrete(void*, wl_pointer*, std::uint32_t, int) {}

}  // namespace

OverlayDisplay* OverlayDisplay::shared(std::string* whyNot) {
    // One connection for the Wayland display the session names, kept until the process ends: the toolkit's
    // windows may come and go, the overlays' connection stays. A display named anew (tests start one compositor
    // after another) gets a connection of its own; the earlier one is left as it is, never destroyed.
    static bool asked = false;
    static std::string connectedTo;
    static std::string reason;
    static OverlayDisplay* display = nullptr;
    const std::string name = overlayEnvironment("WAYLAND_DISPLAY");
    if (!asked || name != connectedTo) {
        asked = true;
        connectedTo = name;
        reason.clear();
        std::unique_ptr<OverlayDisplay> made(new OverlayDisplay());
        display = made->connect(reason) ? made.release() : nullptr;
        if (!display) overlayLog().info("No overlay surfaces: " + reason);
    }
    if (whyNot) *whyNot = display && display->isConnected() ? "" : (display ? "The overlays' connection was lost" : reason);
    return display && display->isConnected() ? display : nullptr;
}

OverlayDisplay::~OverlayDisplay() {
    delete notifier_;
    for (auto& [scale, theme] : cursorThemes_) wl_cursor_theme_destroy(theme);
    if (cursorSurface_) wl_surface_destroy(cursorSurface_);
    for (const auto& output : outputs_) {
        if (output->described) zxdg_output_v1_destroy(output->described);
        if (output->output) wl_output_destroy(output->output);
    }
    if (pointer_) wl_pointer_destroy(pointer_);
    if (seat_) wl_seat_destroy(seat_);
    if (outputManager_) zxdg_output_manager_v1_destroy(outputManager_);
    if (layerShell_) zwlr_layer_shell_v1_destroy(layerShell_);
    if (shm_) wl_shm_destroy(shm_);
    if (compositor_) wl_compositor_destroy(compositor_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
}

bool OverlayDisplay::connect(std::string& whyNot) {
    const std::string name = overlayEnvironment("WAYLAND_DISPLAY");
    if (name.empty()) {
        whyNot = "this is not a Wayland session";
        return false;
    }
    display_ = wl_display_connect(name.c_str());
    if (!display_) {
        whyNot = "cannot connect to the Wayland display \"" + name + "\": " + std::strerror(errno);
        return false;
    }
    static const wl_registry_listener listener = {.global = &OverlayDisplay::onGlobal,
                                                  .global_remove = &OverlayDisplay::onGlobalRemove};
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &listener, this);
    // The globals, then what the outputs and the seat say of themselves.
    if (!roundtrip() || !roundtrip()) {
        whyNot = "the Wayland compositor did not answer";
        return false;
    }
    if (!layerShell_) {
        whyNot = "the Wayland compositor offers no layer shell (zwlr_layer_shell_v1)";
        return false;
    }
    if (!compositor_ || !shm_) {
        whyNot = "the Wayland compositor offers no surfaces or shared memory";
        return false;
    }
    notifier_ = new QSocketNotifier(wl_display_get_fd(display_), QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { dispatch(); });
    // Requests made while handling the toolkit's events go out before it sleeps.
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, notifier_, [this] { flush(); });
    }
    return true;
}

bool OverlayDisplay::isConnected() const { return display_ && !failed_; }

void OverlayDisplay::onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                              std::uint32_t version) {
    auto* self = static_cast<OverlayDisplay*>(data);
    const auto bind = [&](const wl_interface* wanted, std::uint32_t highest) {
        return wl_registry_bind(registry, name, wanted, std::min(version, highest));
    };
    const std::string_view kind(interface ? interface : "");
    if (kind == wl_compositor_interface.name && !self->compositor_) {
        // Version 4 lets damage be said in buffer pixels.
        if (version < 4) return;
        self->compositor_ = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
    } else if (kind == wl_shm_interface.name && !self->shm_) {
        self->shm_ = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
    } else if (kind == zwlr_layer_shell_v1_interface.name && !self->layerShell_) {
        self->layerShell_ = static_cast<zwlr_layer_shell_v1*>(bind(&zwlr_layer_shell_v1_interface, 4));
    } else if (kind == zxdg_output_manager_v1_interface.name && !self->outputManager_) {
        // Version 2 brings the outputs' names.
        if (version < 2) return;
        self->outputManager_ = static_cast<zxdg_output_manager_v1*>(bind(&zxdg_output_manager_v1_interface, 3));
        for (const auto& output : self->outputs_) self->describe(*output);
    } else if (kind == wl_seat_interface.name && !self->seat_) {
        static const wl_seat_listener seatListener = {.capabilities = &OverlayDisplay::onSeatCapabilities,
                                                      .name = &seatName};
        self->seat_ = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
        wl_seat_add_listener(self->seat_, &seatListener, self);
    } else if (kind == wl_output_interface.name) {
        self->addOutput(name, version);
    }
}

void OverlayDisplay::addOutput(std::uint32_t global, std::uint32_t version) {
    static const wl_output_listener listener = {.geometry = &outputGeometry,
                                                .mode = &outputMode,
                                                .done = &outputDone,
                                                .scale = &outputScale,
                                                .name = &outputName,
                                                .description = &outputDescription};
    auto output = std::make_unique<Output>();
    output->global = global;
    // Version 2 brings the scale, 4 the name.
    output->output =
        static_cast<wl_output*>(wl_registry_bind(registry_, global, &wl_output_interface, std::min(version, 4u)));
    wl_output_add_listener(output->output, &listener, output.get());
    describe(*output);
    outputs_.push_back(std::move(output));
}

void OverlayDisplay::describe(Output& output) {
    if (!outputManager_ || output.described) return;
    static const zxdg_output_v1_listener listener = {.logical_position = &describedPosition,
                                                     .logical_size = &describedSize,
                                                     .done = &describedDone,
                                                     .name = &describedName,
                                                     .description = &describedDescription};
    output.described = zxdg_output_manager_v1_get_xdg_output(outputManager_, output.output);
    zxdg_output_v1_add_listener(output.described, &listener, &output);
}

void OverlayDisplay::onGlobalRemove(void* data, wl_registry*, std::uint32_t name) {
    auto* self = static_cast<OverlayDisplay*>(data);
    // The layer surfaces on a removed output are closed by the compositor and made anew on another.
    std::erase_if(self->outputs_, [&](const std::unique_ptr<Output>& output) {
        if (output->global != name) return false;
        if (output->described) zxdg_output_v1_destroy(output->described);
        wl_output_destroy(output->output);
        return true;
    });
}

const OverlayDisplay::Output* OverlayDisplay::output(const std::string& name) const {
    for (const auto& output : outputs_) {
        if (!name.empty() && output->name == name) return output.get();
    }
    return outputs_.size() == 1 ? outputs_.front().get() : nullptr;
}

void OverlayDisplay::onSeatCapabilities(void* data, wl_seat*, std::uint32_t capabilities) {
    static_cast<OverlayDisplay*>(data)->pointerAppeared((capabilities & WL_SEAT_CAPABILITY_POINTER) != 0);
}

void OverlayDisplay::pointerAppeared(bool present) {
    if (present == (pointer_ != nullptr)) return;
    if (!present) {
        if (pointerFocus_) {
            if (const auto found = targets_.find(pointerFocus_); found != targets_.end()) found->second->pointerLeft();
        }
        pointerFocus_ = nullptr;
        wl_pointer_release(pointer_);
        pointer_ = nullptr;
        return;
    }
    static const wl_pointer_listener listener = {.enter = &OverlayDisplay::onPointerEnter,
                                                 .leave = &OverlayDisplay::onPointerLeave,
                                                 .motion = &OverlayDisplay::onPointerMotion,
                                                 .button = &OverlayDisplay::onPointerButton,
                                                 .axis = &pointerAxis,
                                                 .frame = &pointerFrame,
                                                 .axis_source = &pointerAxisSource,
                                                 .axis_stop = &pointerAxisStop,
                                                 .axis_discrete = &pointerAxisDiscrete,
                                                 .axis_value120 = nullptr};
    pointer_ = wl_seat_get_pointer(seat_);
    wl_pointer_add_listener(pointer_, &listener, this);
}

void OverlayDisplay::route(wl_surface* surface, PointerTarget* target) { targets_[surface] = target; }

void OverlayDisplay::unroute(wl_surface* surface) {
    targets_.erase(surface);
    if (pointerFocus_ == surface) pointerFocus_ = nullptr;
}

void OverlayDisplay::onPointerEnter(void* data, wl_pointer*, std::uint32_t serial, wl_surface* surface, int x,
                                    int y) {
    auto* self = static_cast<OverlayDisplay*>(data);
    self->pointerFocus_ = surface;
    self->enterSerial_ = serial;
    // The compositor shows its own image until the surface sets one.
    self->cursorShown_.clear();
    if (const auto found = self->targets_.find(surface); found != self->targets_.end()) {
        found->second->pointerEntered(wl_fixed_to_double(x), wl_fixed_to_double(y));
    }
}

void OverlayDisplay::onPointerLeave(void* data, wl_pointer*, std::uint32_t, wl_surface* surface) {
    auto* self = static_cast<OverlayDisplay*>(data);
    if (self->pointerFocus_ == surface) self->pointerFocus_ = nullptr;
    if (const auto found = self->targets_.find(surface); found != self->targets_.end()) found->second->pointerLeft();
}

void OverlayDisplay::onPointerMotion(void* data, wl_pointer*, std::uint32_t, int x, int y) {
    auto* self = static_cast<OverlayDisplay*>(data);
    if (const auto found = self->targets_.find(self->pointerFocus_); found != self->targets_.end()) {
        found->second->pointerMoved(wl_fixed_to_double(x), wl_fixed_to_double(y));
    }
}

void OverlayDisplay::onPointerButton(void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button,
                                     std::uint32_t state) {
    auto* self = static_cast<OverlayDisplay*>(data);
    if (const auto found = self->targets_.find(self->pointerFocus_); found != self->targets_.end()) {
        found->second->pointerButton(button, state == WL_POINTER_BUTTON_STATE_PRESSED);
    }
}

void OverlayDisplay::setCursor(wl_surface* surface, const std::vector<std::string>& names, int scale) {
    if (!pointer_ || !surface || surface != pointerFocus_ || names.empty()) return;
    if (cursorShown_ == names.front()) return;
    wl_cursor_theme*& theme = cursorThemes_[scale];
    if (!theme) {
        const std::string themeName = overlayEnvironment("XCURSOR_THEME");
        theme = wl_cursor_theme_load(themeName.empty() ? nullptr : themeName.c_str(), cursorSize() * scale, shm_);
    }
    if (!theme) return;
    wl_cursor* cursor = nullptr;
    for (const std::string& name : names) {
        if ((cursor = wl_cursor_theme_get_cursor(theme, name.c_str()))) break;
    }
    if (!cursor || cursor->image_count == 0) return;
    wl_cursor_image* image = cursor->images[0];
    wl_buffer* buffer = wl_cursor_image_get_buffer(image);
    if (!buffer) return;
    if (!cursorSurface_) cursorSurface_ = wl_compositor_create_surface(compositor_);
    wl_surface_set_buffer_scale(cursorSurface_, scale);
    wl_surface_attach(cursorSurface_, buffer, 0, 0);
    wl_surface_damage_buffer(cursorSurface_, 0, 0, int(image->width), int(image->height));
    wl_surface_commit(cursorSurface_);
    wl_pointer_set_cursor(pointer_, enterSerial_, cursorSurface_, int(image->hotspot_x) / scale,
                          int(image->hotspot_y) / scale);
    cursorShown_ = names.front();
    flush();
}

void OverlayDisplay::flush() {
    if (!isConnected()) return;
    // A full socket (EAGAIN) keeps the rest for the next try; anything else is an error the next read reports.
    wl_display_flush(display_);
}

void OverlayDisplay::dispatch() {
    if (!isConnected()) return;
    while (wl_display_prepare_read(display_) != 0) {
        if (wl_display_dispatch_pending(display_) < 0) break;
    }
    wl_display_flush(display_);
    // The notifier said the socket is readable: the read does not block.
    wl_display_read_events(display_);
    wl_display_dispatch_pending(display_);
    checkError();
}

bool OverlayDisplay::roundtrip(std::chrono::milliseconds timeout) {
    if (!isConnected()) return false;
    static const wl_callback_listener listener = {.done = &overlaySyncDone};
    bool done = false;
    wl_callback* callback = wl_display_sync(display_);
    wl_callback_add_listener(callback, &listener, &done);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const int fd = wl_display_get_fd(display_);
    while (!done && !failed_) {
        while (wl_display_prepare_read(display_) != 0) {
            if (wl_display_dispatch_pending(display_) < 0) break;
        }
        if (done) {
            wl_display_cancel_read(display_);
            break;
        }
        const bool pending = wl_display_flush(display_) < 0 && errno == EAGAIN;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, short(POLLIN | (pending ? POLLOUT : 0)), 0};
        if (left.count() <= 0 || ::poll(&ready, 1, int(left.count())) <= 0) {
            wl_display_cancel_read(display_);
            if (std::chrono::steady_clock::now() >= deadline) break;
            continue;
        }
        if (ready.revents & (POLLIN | POLLERR | POLLHUP)) {
            wl_display_read_events(display_);
        } else {
            wl_display_cancel_read(display_);
        }
        wl_display_dispatch_pending(display_);
        checkError();
    }
    wl_callback_destroy(callback);
    return done;
}

void OverlayDisplay::checkError() {
    if (failed_ || wl_display_get_error(display_) == 0) return;
    failed_ = true;
    if (notifier_) notifier_->setEnabled(false);
    const int error = wl_display_get_error(display_);
    const wl_interface* interface = nullptr;
    std::uint32_t id = 0;
    const std::uint32_t code = error == EPROTO ? wl_display_get_protocol_error(display_, &interface, &id) : 0;
    overlayLog().error(error == EPROTO ? "The compositor reported protocol error " + std::to_string(code) + " on " +
                                             (interface ? interface->name : "an object") + " of the overlays"
                                       : std::string("The overlays' Wayland connection was lost: ") +
                                             std::strerror(error));
}

}  // namespace platform::desktop::wayland
