#pragma once

#include <memory>
#include <string>

struct wl_display;
struct wl_event_queue;
struct wl_surface;
struct zxdg_exported_v1;
struct zxdg_exporter_v1;

namespace platform::desktop::wayland {

// Hands a toplevel surface of the toolkit's connection to another program as the parent of its window (the
// xdg-foreign protocol, version 1: the one GNOME 43's portal imports), so that a dialog the program shows for us
// stays above our window. Bound on a queue of its own; main thread only.
class ForeignExporter {
public:
    // Nullptr where the compositor offers no exporter.
    static std::unique_ptr<ForeignExporter> bind(wl_display* display);
    ~ForeignExporter();
    ForeignExporter(const ForeignExporter&) = delete;
    ForeignExporter& operator=(const ForeignExporter&) = delete;

    // A new handle another program imports the surface by; empty when the compositor gave none. The handle
    // lasts until the next one is asked for (the importer's relation to the surface ends with it).
    std::string handle(wl_surface* surface);

private:
    ForeignExporter(wl_display* display, wl_event_queue* queue, zxdg_exporter_v1* exporter);

    struct Exported {
        zxdg_exported_v1* object = nullptr;
        std::string handle;
    };
    static void onHandle(void* data, zxdg_exported_v1* exported, const char* handle);

    wl_display* display_;
    wl_event_queue* queue_;
    zxdg_exporter_v1* exporter_;
    std::unique_ptr<Exported> current_;
};

}  // namespace platform::desktop::wayland
