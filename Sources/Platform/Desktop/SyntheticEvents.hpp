#pragma once

#include <cstdint>
#include <string>

namespace platform::desktop {

// Whether this process may post the paste keystroke to other applications: in an X11 session when it can reach
// a display that offers the XTEST extension; in a Wayland session when the session has a road for text
// delivery (DesktopSession).
bool isProcessTrusted();

// What posting the paste keystroke needs, and whether this session has it.
enum class PostingReadiness {
    ready,
    noDisplay,      // no X display to reach: $DISPLAY unset (a Wayland session without XWayland) or not answering
    noXTest,        // the X server does not offer the XTEST extension
    noWaylandRoad,  // a Wayland session with no road for keys: no RemoteDesktop portal, no virtual keyboard in
                    // the compositor, no writable /dev/uinput
};
PostingReadiness postingReadiness();

// Whether a key other than a modifier is down. While the key of a global key combination is down (a hotkey
// pressed and not yet let go) the X server sends every key to the combination's owner, so a paste typed then
// would not reach the focused window. False without a display, and in a Wayland session, where no road tells.
bool isNonModifierKeyDown();

// How a paste went.
struct PasteDelivery {
    enum class Result {
        delivered,        // typed; `untyped` names what was left out
        notPosted,        // nothing typed: no road, or the events could not be made or sent
        awaitingConsent,  // nothing typed: the desktop's dialog asking whether we may type is still open
    };
    Result result = Result::notPosted;
    // Characters the text was typed without, where it had to be typed key by key and the keyboard layout lacks
    // them (UTF-8, each once).
    std::string untyped;
};

// Delivers the clipboard's contents to the focused window through the session's text-delivery road: the paste
// shortcut (Control-V), or, where other programs cannot read our clipboard (GNOME, unless a window of ours had
// the focus when it was written), its text typed key by key as the keyboard layout allows. On X11 the modifier
// keys still held (for example from the hotkey that started the dictation) are released first, so the target
// sees Control-V and nothing else. Main thread.
PasteDelivery deliverPaste();
// The same, saying only whether it was delivered.
bool postPasteKeystroke();

// One synthetic key press or release of a virtual key code, or of a mouse button numbered 0 left, 1 right,
// 2 middle, 3 and up the extra buttons, on the X display. False when it cannot be posted.
bool postKeyEvent(std::uint16_t keyCode, bool down);
bool postMouseButtonEvent(int buttonNumber, bool down);

}  // namespace platform::desktop
