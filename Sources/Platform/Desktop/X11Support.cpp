#include "Platform/Desktop/X11Support.hpp"

#include "Platform/Desktop/KeyCodes.hpp"

#include <X11/XKBlib.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace platform::desktop::x11 {

namespace {

struct DisplayState {
    int firstError = 0;
    bool broken = false;
};

std::mutex registryMutex;
// Never destroyed: connections held by other statics are closed at exit, after this file's statics are gone.
std::map<Display*, DisplayState>& registry() {
    static auto* displays = new std::map<Display*, DisplayState>();
    return *displays;
}
XErrorHandler previousErrorHandler = nullptr;
XIOErrorHandler previousIOErrorHandler = nullptr;

// Errors on our own connections are recorded for the ErrorTrap that is waiting for them; Xlib's default
// handler would end the process.
int recordError(Display* display, XErrorEvent* event) {
    {
        std::lock_guard lock(registryMutex);
        auto found = registry().find(display);
        if (found != registry().end()) {
            if (found->second.firstError == 0) found->second.firstError = event->error_code;
            return 0;
        }
    }
    return previousErrorHandler ? previousErrorHandler(display, event) : 0;
}

bool isOurs(Display* display) {
    std::lock_guard lock(registryMutex);
    return registry().count(display) > 0;
}

// Xlib's own handler ends the process when a connection is lost. For our connections, returning lets the
// exit handler below mark the display broken instead; the server going away must not take us with it.
int connectionError(Display* display) {
    if (isOurs(display) || !previousIOErrorHandler) return 0;
    return previousIOErrorHandler(display);
}

void connectionLost(Display* display, void*) {
    std::lock_guard lock(registryMutex);
    auto found = registry().find(display);
    if (found != registry().end()) found->second.broken = true;
}

}  // namespace

std::string resolveDisplayName(const std::string& name) {
    if (!name.empty()) return name;
    const char* environment = std::getenv("DISPLAY");
    return environment ? environment : "";
}

void installHandlers() {
    static std::once_flag installed;
    std::call_once(installed, [] { previousErrorHandler = XSetErrorHandler(recordError); });
    // Qt installs its own handler when it connects; ours goes back on top and passes other connections on.
    const XIOErrorHandler current = XSetIOErrorHandler(connectionError);
    if (current != connectionError) previousIOErrorHandler = current;
}

bool isAlive(Display* display) {
    if (!display || isBroken(display)) return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    if (::poll(&fd, 1, 0) <= 0) return true;
    if (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
    char byte = 0;
    return ::recv(fd.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
}

Display* openDisplay(const std::string& name) {
    installHandlers();
    const std::string resolved = resolveDisplayName(name);
    if (resolved.empty()) return nullptr;
    Display* display = XOpenDisplay(resolved.c_str());
    if (!display) return nullptr;
    {
        std::lock_guard lock(registryMutex);
        registry()[display] = DisplayState{};
    }
    XSetIOErrorExitHandler(display, connectionLost, nullptr);
    return display;
}

void closeDisplay(Display* display) {
    if (!display) return;
    if (isAlive(display)) {
        XCloseDisplay(display);
    } else {
        // Xlib cannot close a connection it lost (it would wait on it for ever): drop the socket and leave the
        // small structure behind.
        ::close(ConnectionNumber(display));
    }
    std::lock_guard lock(registryMutex);
    registry().erase(display);
}

bool isBroken(Display* display) {
    std::lock_guard lock(registryMutex);
    auto found = registry().find(display);
    return found == registry().end() || found->second.broken;
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
    XSync(display_, False);  // earlier requests' errors are not ours
    std::lock_guard lock(registryMutex);
    registry()[display_].firstError = 0;
}

int ErrorTrap::finish() {
    XSync(display_, False);
    std::lock_guard lock(registryMutex);
    return registry()[display_].firstError;
}

KeySym baseKeysym(Display* display, KeyCode keycode) { return XkbKeycodeToKeysym(display, keycode, 0, 0); }

KeyCode keycodeForVirtualKey(Display* display, std::uint16_t virtualKey) {
    int minimum = 0;
    int maximum = 0;
    XDisplayKeycodes(display, &minimum, &maximum);
    for (std::uint32_t keysym : keysymsForKeyCode(virtualKey)) {
        for (int keycode = minimum; keycode <= maximum; ++keycode)
            if (baseKeysym(display, static_cast<KeyCode>(keycode)) == keysym) return static_cast<KeyCode>(keycode);
    }
    for (std::uint32_t keysym : keysymsForKeyCode(virtualKey)) {
        if (KeyCode keycode = XKeysymToKeycode(display, keysym)) return keycode;
    }
    return 0;
}

}  // namespace platform::desktop::x11
