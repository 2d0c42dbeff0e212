#pragma once

#include "Quendel/Core/PostProcessing/RichTranscript.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quendel {

// Putting finished text into whatever application is in front.
struct Paste {
    // Types the paste shortcut into the frontmost application. Throws QuendelError (input) when this process
    // may not post input (no X display with XTEST), the key events cannot be made, or the desktop's dialog
    // asking whether we may type is still open; nothing is posted then. Where the text had to be typed key by
    // key, also throws, once it is typed, naming the characters the keyboard layout lacks.
    static void sendPaste();

    // The one clipboard item used when a result is left on the clipboard: the rich text (when given) with the
    // plain text, else the plain text alone.
    static std::vector<PasteboardItem> items(const std::optional<RichText>& rich, const std::string& plain);
};

}  // namespace quendel
