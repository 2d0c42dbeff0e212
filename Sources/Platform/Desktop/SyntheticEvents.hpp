#pragma once

#include <cstdint>

namespace platform::desktop {

// Whether this process may post synthetic input to other applications: on X11, when it can reach a display
// that offers the XTEST extension (a Wayland session without XWayland cannot).
bool isProcessTrusted();

// Whether a key other than a modifier is down. While the key of a global key combination is down (a hotkey
// pressed and not yet let go) the X server sends every key to the combination's owner, so a paste typed then
// would not reach the focused window. False without a display.
bool isNonModifierKeyDown();

// Types the paste shortcut (Control-V) into the focused window. Modifier keys still held (for example from the
// hotkey that started the dictation) are released first, so the target sees Control-V and nothing else.
// False, with nothing posted, when the events cannot be made (no display, no XTEST, no V key in the map).
bool postPasteKeystroke();

// One synthetic key press or release of a virtual key code, or of a mouse button numbered 0 left, 1 right,
// 2 middle, 3 and up the extra buttons. False when it cannot be posted.
bool postKeyEvent(std::uint16_t keyCode, bool down);
bool postMouseButtonEvent(int buttonNumber, bool down);

}  // namespace platform::desktop
