/*
 * Splits hotkey texts at "+", trims parts, and maps modifier words to their registration bit,
 * event flag and the desktop's key name. Hotkey's parser and its display share these helpers.
 */
#include "Quendel/Core/Hotkeys/HotkeyText.hpp"

#include "Platform/Desktop/KeyCodes.hpp"
#include "Platform/Text/Unicode.hpp"

namespace quendel::hotkeytext {

namespace EventFlag = platform::desktop::EventFlag;
namespace HotKeyModifier = platform::desktop::HotKeyModifier;

std::vector<std::string> parts(std::string_view text) {
    const std::string lowered = platform::text::lowercased(text);
    std::vector<std::string> result;
    std::size_t start = 0;
    // "<=" lets the text after the last "+" be taken, including when the text has no "+".
    while (start <= lowered.size()) {
        const std::size_t plus = lowered.find('+', start);
        const std::size_t end = plus == std::string::npos ? lowered.size() : plus;
        // Empty parts are skipped: "ctrl++d" gives "ctrl" and "d", and "+" alone gives nothing.
        if (end > start) result.emplace_back(lowered.substr(start, end - start));
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    return result;
}

std::string trimmed(std::string_view part) {
    // Only spaces and tabs count as blank, so line breaks and other whitespace stay in the part.
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t begin = 0;
    std::size_t end = part.size();
    while (begin < end && isBlank(part[begin])) ++begin;
    while (end > begin && isBlank(part[end - 1])) --end;
    return std::string(part.substr(begin, end - begin));
}

// The glyph words stay readable because older stored hotkeys may use them; "super" is how the desktop names
// the key the stored texts call "cmd".
std::optional<ModifierWord> modifierWord(std::string_view word) {
    // Words are compared exactly, so callers pass a lower-cased word; parts lower-cases, which
    // lets "Cmd+D" match while only the glyphs match in any case.
    if (word == "cmd" || word == "command" || word == "super" || word == "⌘")
        return ModifierWord{HotKeyModifier::command, EventFlag::command, "Super"};
    if (word == "ctrl" || word == "control" || word == "⌃")
        return ModifierWord{HotKeyModifier::control, EventFlag::control, "Ctrl"};
    if (word == "alt" || word == "opt" || word == "option" || word == "⌥")
        return ModifierWord{HotKeyModifier::option, EventFlag::option, "Alt"};
    if (word == "shift" || word == "⇧") return ModifierWord{HotKeyModifier::shift, EventFlag::shift, "Shift"};
    return std::nullopt;
}

}  // namespace quendel::hotkeytext
