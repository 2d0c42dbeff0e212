#pragma once

#include "Quendel/Core/PostProcessing/RichTranscript.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quendel {

// Putting finished text into whatever application is in front.
struct Paste {
    // Types the paste shortcut into the frontmost application. Throws QuendelError (input) when this process
    // may not post input (no X display with XTEST), the key events cannot be made, the desktop's dialog asking
    // whether we may type is still open, or the focused program cannot read our clipboard (GNOME, written
    // while no window of ours had the focus); nothing is posted then. The shortcut may keep Control down until
    // its target has fetched the clipboard (platform::desktop::isPasteHeld()): the caller waits and lets go.
    static void sendPaste();

    // The one clipboard item used when a result is left on the clipboard: the rich text (when given) with the
    // plain text, else the plain text alone.
    static std::vector<PasteboardItem> items(const std::optional<RichText>& rich, const std::string& plain);
};

}  // namespace quendel
