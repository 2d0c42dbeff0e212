#pragma once

#include <cstdint>
#include <optional>

namespace platform::desktop {

// What the application's windows saw of the modifier keys while one of them held the keyboard focus: on GNOME
// the panel, which the desktop gives the focus while a dictation runs, sees the modifiers of the dictation's
// shortcut go down and up (the shell keeps the other key), which tells a new press of the shortcut from the
// commands GNOME still runs for the key repeats of a press held earlier. Main thread.

// A point in what was seen, to ask about later. The first call starts the watching.
std::uint64_t ownWindowsKeyboardMark();

// Since `mark`: true when a window of ours with the focus saw one of `modifiers` (HotKeyModifier bits) go down
// while none of them was down; false when a window of ours has held the focus all along since the mark (or got
// it, once, with the modifiers still held) and saw no such press; nothing when it cannot be told (no focus, the
// focus lost and found again, a mark from before the watching or too old to be remembered).
std::optional<bool> ownWindowsSawPressSince(std::uint64_t mark, std::uint32_t modifiers);

}  // namespace platform::desktop
