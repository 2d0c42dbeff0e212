#include "Platform/Desktop/Wayland/ForeignExporter.hpp"

#include "Platform/Desktop/Wayland/PrivateQueueGlobal.hpp"

#include "xdg-foreign-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>

namespace platform::desktop::wayland {

namespace {

// The longest handle kept; the compositor's are short random strings.
constexpr std::size_t longestHandle = 256;

}  // namespace

std::unique_ptr<ForeignExporter> ForeignExporter::bind(wl_display* display) {
    const auto bound = PrivateQueueGlobal::bind(display, &zxdg_exporter_v1_interface, 1);
    if (!bound.proxy) return nullptr;
    return std::unique_ptr<ForeignExporter>(
        new ForeignExporter(display, bound.queue, static_cast<zxdg_exporter_v1*>(bound.proxy)));
}

ForeignExporter::ForeignExporter(wl_display* display, wl_event_queue* queue, zxdg_exporter_v1* exporter)
    : display_(display), queue_(queue), exporter_(exporter) {}

ForeignExporter::~ForeignExporter() {
    if (current_) zxdg_exported_v1_destroy(current_->object);
    zxdg_exporter_v1_destroy(exporter_);
    wl_display_flush(display_);
    wl_event_queue_destroy(queue_);
}

void ForeignExporter::onHandle(void* data, zxdg_exported_v1*, const char* handle) {
    auto* exported = static_cast<Exported*>(data);
    const std::string text = handle ? handle : "";
    // A handle travels on in a D-Bus string after "wayland:": anything but a short line of printable ASCII (mutter
    // draws from all of it, the space included) is not one.
    const bool printable = std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c < 0x7f; });
    exported->handle = printable && text.size() <= longestHandle ? text : std::string();
}

std::string ForeignExporter::handle(wl_surface* surface) {
    static const zxdg_exported_v1_listener listener = {onHandle};
    if (current_) zxdg_exported_v1_destroy(current_->object);
    current_.reset();
    if (!surface) return {};
    current_ = std::make_unique<Exported>();
    current_->object = zxdg_exporter_v1_export(exporter_, surface);
    zxdg_exported_v1_add_listener(current_->object, &listener, current_.get());
    // The handle comes with the compositor's answer to the export.
    if (wl_display_roundtrip_queue(display_, queue_) < 0) return {};
    return current_->handle;
}

}  // namespace platform::desktop::wayland
