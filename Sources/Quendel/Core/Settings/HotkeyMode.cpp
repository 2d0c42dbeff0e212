/*
 * Converts HotkeyMode to its stored name and localized texts. Each function tests only for hold,
 * so any other value is treated as toggle. Parsing looks the name up among allHotkeyModes.
 */
#include "Quendel/Core/Settings/HotkeyMode.hpp"

#include "Quendel/Localization/Localization.hpp"

namespace quendel {

std::string_view rawValue(HotkeyMode mode) { return mode == HotkeyMode::hold ? "hold" : "toggle"; }

template <>
std::optional<HotkeyMode> fromRawValue<HotkeyMode>(std::string_view raw) {
    return caseWithRawValue(allHotkeyModes, raw);
}

std::string title(HotkeyMode mode) {
    return L(mode == HotkeyMode::hold ? Phrase::hotkeyModeHold : Phrase::hotkeyModeToggle);
}

std::string explanation(HotkeyMode mode) {
    return L(mode == HotkeyMode::hold ? Phrase::hotkeyModeHoldHint : Phrase::hotkeyModeToggleHint);
}

}  // namespace quendel
