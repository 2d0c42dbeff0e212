#pragma once

// Internal to the desktop stand-in: opening X connections that survive their server going away, trapping
// protocol errors of one request, and finding keys in the keyboard map.

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>

namespace platform::desktop::x11 {

// The display name to use: the given one, else $DISPLAY; empty when neither is set.
std::string resolveDisplayName(const std::string& name);

// Opens a connection whose protocol errors are recorded rather than ending the process, and whose loss is
// noted (isBroken) rather than ending the process either. Nullptr when the display cannot be opened.
Display* openDisplay(const std::string& name);
void closeDisplay(Display* display);
bool isBroken(Display* display);
// False when the connection is known lost or its server has hung up (checked without talking to it).
bool isAlive(Display* display);
// Puts our handlers back on top (a toolkit that connected after us may have replaced them); call before
// talking to a connection whose server may have gone.
void installHandlers();

// Collects the protocol errors of the requests made during its life (finish() waits for the server's answers).
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    // The first error code seen (0: none), after a round trip to the server.
    int finish();

private:
    Display* display_;
};

// The hardware key that gives the virtual key code's keysym at its base level (or at any level, failing
// that); 0 when the keyboard map has none.
KeyCode keycodeForVirtualKey(Display* display, std::uint16_t virtualKey);

// The keysym of a hardware key at its base level.
KeySym baseKeysym(Display* display, KeyCode keycode);

}  // namespace platform::desktop::x11
