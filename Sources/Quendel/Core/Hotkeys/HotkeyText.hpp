#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The grammar of hotkey texts ("ctrl+alt+cmd+d", "rcmd", "cmd+mouse4"), shared by the three kinds of hotkey.
namespace quendel::hotkeytext {

// The text lower-cased and split at every "+", empty parts dropped (parts are not trimmed).
std::vector<std::string> parts(std::string_view text);

// A part without the spaces and tabs around it (line breaks stay).
std::string trimmed(std::string_view part);

// A modifier word ("cmd", "command", "super", "⌘", ...): its bit in a registered combination, its event flag
// and the key's name on the desktop ("Super").
struct ModifierWord {
    std::uint32_t hotKeyBit;
    std::uint64_t eventFlag;
    std::string_view keyName;
};
std::optional<ModifierWord> modifierWord(std::string_view word);

}  // namespace quendel::hotkeytext
