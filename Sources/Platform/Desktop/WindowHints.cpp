#include "Platform/Desktop/WindowHints.hpp"

// Qt before Xlib: Xlib's macros (Bool, Status) break Qt's headers.
#include <QGuiApplication>

#include "Platform/Desktop/X11Support.hpp"

#include <X11/Xatom.h>

namespace platform::desktop {

void keepOnAllDesktops(unsigned long window) {
    if (window == 0 || QGuiApplication::platformName() != QStringLiteral("xcb")) return;
    Display* display = x11::openDisplay("");
    if (!display) return;
    {
        x11::ErrorTrap trap(display);
        const Atom desktop = XInternAtom(display, "_NET_WM_DESKTOP", False);
        const unsigned long all = 0xFFFFFFFFUL;
        // The property for a window not mapped yet, the message for one the window manager already manages.
        XChangeProperty(display, window, desktop, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&all), 1);
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = window;
        message.xclient.message_type = desktop;
        message.xclient.format = 32;
        message.xclient.data.l[0] = static_cast<long>(all);
        message.xclient.data.l[1] = 1;  // from an application
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &message);
        trap.finish();
    }
    x11::closeDisplay(display);
}

}  // namespace platform::desktop
