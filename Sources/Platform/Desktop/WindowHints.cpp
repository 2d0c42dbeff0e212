#include "Platform/Desktop/WindowHints.hpp"

// Qt before Xlib: Xlib's macros (Bool, Status) break Qt's headers.
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace platform::desktop {

namespace {

// The toolkit's own connection: what is sent on it reaches the server in order with the toolkit's requests.
Display* toolkitDisplay() {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) return nullptr;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

std::vector<Atom> atomList(Display* display, Window window, Atom property) {
    std::vector<Atom> atoms;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success &&
        data && type == XA_ATOM && format == 32) {
        const auto* values = reinterpret_cast<const Atom*>(data);
        atoms.assign(values, values + count);
    }
    if (data) XFree(data);
    return atoms;
}

}  // namespace

void keepAsFloatingIndicator(unsigned long window) {
    Display* display = toolkitDisplay();
    if (!display || window == 0) return;
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom desktop = XInternAtom(display, "_NET_WM_DESKTOP", False);
    const Atom skipTaskbar = XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False);
    const Atom skipPager = XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False);
    const unsigned long allDesktops = 0xFFFFFFFFUL;
    // Added to the states the window holds already, as the toolkit adds its own when it maps the window.
    std::vector<Atom> states = atomList(display, window, state);
    for (Atom wanted : {skipTaskbar, skipPager}) {
        if (std::find(states.begin(), states.end(), wanted) == states.end()) states.push_back(wanted);
    }
    XChangeProperty(display, window, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
    XChangeProperty(display, window, desktop, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&allDesktops), 1);
    XFlush(display);
}

bool compositingActive() {
    Display* display = toolkitDisplay();
    if (!display) return true;
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
}

}  // namespace platform::desktop
