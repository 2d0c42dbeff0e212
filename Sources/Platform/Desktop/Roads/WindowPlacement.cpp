// The toolkit's windows placed through the desktop's shell where Wayland lets a program say where they go, and
// blurred behind by the compositor where it offers that.

#include "Platform/Desktop/WindowHints.hpp"
#include "Platform/Desktop/Wayland/KwinBlur.hpp"
#include "Platform/Desktop/Wayland/PlasmaShell.hpp"

#include <QGuiApplication>
#include <QPoint>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>


namespace platform::desktop {

namespace {

void* nativeResource(const char* name, QWindow* window) {
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    return native ? native->nativeResourceForWindow(name, window) : nullptr;
}

// The shell on the toolkit's connection, looked for once. Never destroyed: the toolkit closes its connection
// when the application object goes, before destructors of statics would run, and the process ends then.
wayland::PlasmaShell* plasmaShell(QWindow* window) {
    static wayland::PlasmaShell* const shell =
        wayland::PlasmaShell::bind(static_cast<wl_display*>(nativeResource("display", window))).release();
    return shell;
}

// The compositor's blur on the toolkit's connection, looked for once and kept like the shell.
wayland::KwinBlur* kwinBlur(QWindow* window) {
    static wayland::KwinBlur* const blur =
        wayland::KwinBlur::bind(static_cast<wl_display*>(nativeResource("display", window))).release();
    return blur;
}

bool onWayland() { return QGuiApplication::platformName().startsWith(QStringLiteral("wayland")); }

}  // namespace

bool placeAsIndicator(QWindow* window, const QPoint& topLeft) {
    if (!window || !onWayland()) return false;
    wayland::PlasmaShell* shell = plasmaShell(window);
    auto* surface = static_cast<wl_surface*>(nativeResource("surface", window));
    if (!shell || !surface) return false;
    shell->placeIndicator(surface, topLeft.x(), topLeft.y());
    return true;
}

void releaseIndicator(QWindow* window) {
    if (!window || !onWayland()) return;
    wayland::PlasmaShell* shell = plasmaShell(window);
    auto* surface = static_cast<wl_surface*>(nativeResource("surface", window));
    if (shell && surface) shell->release(surface);
}

bool blurBehind(QWindow* window) {
    if (!window || !onWayland()) return false;
    wayland::KwinBlur* blur = kwinBlur(window);
    auto* surface = static_cast<wl_surface*>(nativeResource("surface", window));
    if (!blur || !surface) return false;
    blur->blurBehind(surface);
    return true;
}

void releaseBlurBehind(QWindow* window) {
    if (!window || !onWayland()) return;
    wayland::KwinBlur* blur = kwinBlur(window);
    auto* surface = static_cast<wl_surface*>(nativeResource("surface", window));
    if (blur && surface) blur->release(surface);
}

}  // namespace platform::desktop
