// The toolkit's windows seen from the display server: which has the focus, and how another program names one
// as the parent of its dialog.

#include "Platform/Desktop/ToolkitWindows.hpp"

#include "Platform/Desktop/Wayland/ForeignExporter.hpp"
#include "Platform/Desktop/Wayland/ToolkitSelection.hpp"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include <poll.h>

#include <algorithm>
#include <cstdio>

namespace platform::desktop {

namespace {

bool hasApplication() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

bool toolkitOnWayland() { return hasApplication() && QGuiApplication::platformName().startsWith(QStringLiteral("wayland")); }
bool toolkitOnX11() { return hasApplication() && QGuiApplication::platformName() == QStringLiteral("xcb"); }

void* windowResource(const char* name, QWindow* window) {
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    return native ? native->nativeResourceForWindow(name, window) : nullptr;
}

wl_display* toolkitWaylandDisplay() {
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    return native ? static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display")) : nullptr;
}

// The exporter on the toolkit's connection, looked for once for each application object (tests make several,
// one after another, each with a connection of its own). Never destroyed: the toolkit closes its connection
// when the application object goes, before destructors of statics would run.
wayland::ForeignExporter* exporter() {
    static QPointer<QObject> boundFor;  // goes with the application object the exporter was bound for
    static wayland::ForeignExporter* bound = nullptr;
    if (!boundFor) {
        boundFor = new QObject(QCoreApplication::instance());
        bound = wayland::ForeignExporter::bind(toolkitWaylandDisplay()).release();
    }
    return bound;
}

// The shown window to parent a dialog to: the focused one, else the first shown toplevel.
QWindow* shownWindow() {
    if (QWindow* focused = QGuiApplication::focusWindow(); focused && focused->isExposed()) return focused;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && window->isExposed() && window->type() != Qt::Popup && window->type() != Qt::ToolTip)
            return window;
    }
    return nullptr;
}

}  // namespace

bool ownWindowHasKeyboardFocus() {
    if (!hasApplication()) return false;
    const QWindow* focused = QGuiApplication::focusWindow();
    return focused && focused->isVisible();
}

bool ownWindowSeesModifiersHeld() {
    if (!toolkitOnWayland() || !ownWindowHasKeyboardFocus()) return false;
    constexpr Qt::KeyboardModifiers held = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    return (QGuiApplication::queryKeyboardModifiers() & held) != Qt::NoModifier;
}

bool displayServerCaughtUp(std::chrono::milliseconds patience) {
    if (!toolkitOnWayland()) return true;
    wl_display* display = toolkitWaylandDisplay();
    if (!display) return true;
    // A sync request on a queue of our own: the toolkit's dispatching never sees its answer.
    wl_event_queue* queue = wl_display_create_queue(display);
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    wl_callback* callback = wl_display_sync(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    bool done = false;
    static const wl_callback_listener listener = {[](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback_add_listener(callback, &listener, &done);
    wl_display_flush(display);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        // Dispatching a queue of our own reads the socket alongside the toolkit, which gets its events as usual.
        if (wl_display_dispatch_queue_pending(display, queue) < 0) break;
        if (done) break;
        if (wl_display_prepare_read_queue(display, queue) != 0) continue;
        wl_display_flush(display);
        const int remaining = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        pollfd readable{wl_display_get_fd(display), POLLIN, 0};
        if (::poll(&readable, 1, std::max(remaining, 0)) > 0) {
            if (wl_display_read_events(display) < 0) break;
        } else {
            wl_display_cancel_read(display);
        }
    }
    wl_callback_destroy(callback);
    wl_event_queue_destroy(queue);
    return done;
}

bool wouldEverShowWindows() { return toolkitOnWayland() || toolkitOnX11(); }

std::shared_ptr<wayland::ToolkitSelection> toolkitSelection() {
    // Held by a child of the application object: it stops its thread when the application object goes, before
    // the toolkit closes the connection the thread reads.
    class Holder : public QObject {
    public:
        explicit Holder(QObject* parent, wl_display* display)
            : QObject(parent), selection(std::make_shared<wayland::ToolkitSelection>(display)) {}
        std::shared_ptr<wayland::ToolkitSelection> selection;
    };
    static QPointer<Holder> holder;
    if (!toolkitOnWayland()) return nullptr;
    if (!holder) holder = new Holder(QCoreApplication::instance(), toolkitWaylandDisplay());
    return holder->selection;
}

std::optional<std::string> parentWindowHandle() {
    if (!wouldEverShowWindows()) return std::nullopt;
    QWindow* window = shownWindow();
    if (!window) return std::nullopt;
    if (toolkitOnX11()) {
        char handle[32];
        std::snprintf(handle, sizeof handle, "x11:%llx", static_cast<unsigned long long>(window->winId()));
        return std::string(handle);
    }
    wayland::ForeignExporter* foreign = exporter();
    auto* surface = static_cast<wl_surface*>(windowResource("surface", window));
    if (!foreign || !surface) return std::string();
    const std::string handle = foreign->handle(surface);
    return handle.empty() ? std::string() : "wayland:" + handle;
}

}  // namespace platform::desktop

