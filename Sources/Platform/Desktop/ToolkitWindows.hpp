#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace platform::desktop {

namespace wayland {
class ToolkitSelection;
}

// The application's own windows as the desktop sees them. Main thread only.

// Whether a shown window of this process holds the keyboard focus (the toolkit's focus window). False without a
// graphical application.
bool ownWindowHasKeyboardFocus();

// Whether, in a Wayland session, a window of ours holds the keyboard focus while the compositor reports a
// modifier (Shift, Control, Alt, Super) held to it: the keys of a hotkey still down, which a paste typed through
// the compositor now would carry along. False elsewhere: nothing tells, or (X11) the paste lets them go itself.
bool ownWindowSeesModifiersHeld();

// Waits until the display server has handled everything the toolkit's windows sent so far (on Wayland a round
// trip on the toolkit's connection: a hidden window is then gone from the compositor and the focus has moved
// on). False when it did not answer within `patience`; true at once where there is nothing to wait for.
bool displayServerCaughtUp(std::chrono::milliseconds patience = std::chrono::seconds(2));

// The parent-window handle under which another program (a desktop portal's dialog) shows a window for ours:
// "wayland:<handle>" for a shown window exported to other programs, "x11:<window id in hex>" on X11, or empty
// where the display server cannot name it. Nothing while no window of ours is shown; also nothing, at once,
// without a graphical application or on a platform that shows nothing (the offscreen one), where no window will
// ever be shown: see `wouldEverShowWindows`.
std::optional<std::string> parentWindowHandle();
bool wouldEverShowWindows();

// The clipboard set from the toolkit's own Wayland connection, one for each application object (it goes with
// it); null where the toolkit does not run on Wayland.
std::shared_ptr<wayland::ToolkitSelection> toolkitSelection();

}  // namespace platform::desktop
