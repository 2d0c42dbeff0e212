#pragma once

#include <cstdint>
#include <string>

namespace platform::desktop {

// Whether this process may post the paste keystroke to other applications: in an X11 session when it can reach
// a display that offers the XTEST extension; in a Wayland session when the session has a road for text
// delivery (DesktopSession), and on the desktop portal's remote desktop once the desktop has let it start.
bool isProcessTrusted();

// What posting the paste keystroke needs, and whether this session has it.
enum class PostingReadiness {
    ready,
    noDisplay,        // no X display to reach: $DISPLAY unset (a Wayland session without XWayland) or not answering
    noXTest,          // the X server does not offer the XTEST extension
    noWaylandRoad,    // a Wayland session with no road for keys: no RemoteDesktop portal, no virtual keyboard in
                      // the compositor, no writable /dev/uinput
    awaitingConsent,  // the road is the desktop portal's remote desktop, and the desktop has not answered yet
                      // whether we may type (its dialog is open, or about to open over a window of ours)
    declined,         // the user said no in that dialog (or closed it), and no other road types
};
PostingReadiness postingReadiness();

// Asks the desktop again whether we may type, where the user said no in its dialog (PostingReadiness::declined);
// elsewhere there is nothing to ask. Call on the main thread.
void requestPostingAccess();

// Whether a key other than a modifier is down. While the key of a global key combination is down (a hotkey
// pressed and not yet let go) the X server sends every key to the combination's owner, so a paste typed then
// would not reach the focused window. False without a display, and in a Wayland session, where no road tells.
bool isNonModifierKeyDown();

// How a paste went.
struct PasteDelivery {
    enum class Result {
        delivered,            // the paste shortcut went out
        awaitingTarget,       // Control-V went out with Control kept down until the focused program has fetched
                              // the clipboard: poll heldPasteTaken(), then endHeldPaste()
        notPosted,            // nothing sent: no road, or the events could not be made or sent
        awaitingConsent,      // nothing sent: the desktop's dialog asking whether we may type is still open
        clipboardUnreachable, // nothing sent: the focused program cannot read our clipboard (GNOME gives it only
                              // from the focused window, and none of ours had the focus when it was written)
    };
    Result result = Result::notPosted;
};

// Delivers the clipboard's contents to the focused window through the session's text-delivery road: the paste
// shortcut (Control-V). On X11 the modifier keys still held (for example from the hotkey that started the
// dictation) are released first, so the target sees Control-V and nothing else. Where the desktop's input method
// may hand V to the program after a let-go Control has reached it (GNOME, through the desktop portal), Control
// stays down until the program has fetched the clipboard. Where other programs cannot read our clipboard
// (GNOME, written without the focus), nothing is sent: typing the text key by key there could not be checked
// (the keyboard's locks and layout group are not told to unfocused programs, and the input method reorders
// modifiers and keys). Main thread.
PasteDelivery deliverPaste();
// The same, saying only whether it was delivered (a held Control is let go at once).
bool postPasteKeystroke();
// Whether a paste holds Control down (after Result::awaitingTarget, until endHeldPaste()).
bool isPasteHeld();
// After Result::awaitingTarget: whether the focused program has fetched the clipboard since the shortcut.
bool heldPasteTaken();
// Lets go of the Control key a paste holds; false when it could not be let go. Nothing to do without a hold.
bool endHeldPaste();

// One synthetic key press or release of a virtual key code, or of a mouse button numbered 0 left, 1 right,
// 2 middle, 3 and up the extra buttons, on the X display. False when it cannot be posted.
bool postKeyEvent(std::uint16_t keyCode, bool down);
bool postMouseButtonEvent(int buttonNumber, bool down);

}  // namespace platform::desktop
