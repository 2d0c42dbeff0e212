/*
 * Makes one hotkey of the kind its text names and keeps it, together with whether it was bound.
 * Mouse texts are checked first, then exact modifier side names, and any other text is tried as a
 * key combination.
 */
#include "Quendel/Core/Hotkeys/HotkeyBinding.hpp"

#include "Platform/Text/Unicode.hpp"

namespace quendel {

bool HotkeyBinding::needsInputMonitor(const std::string& text) {
    // The side lookup is on the whole lower-cased text, so "rcmd" matches but "ctrl+rcmd" does
    // not.
    return MouseHotkey::isMouseHotkey(text) || ModifierHotkey::side(platform::text::lowercased(text)).has_value();
}

HotkeyBinding::HotkeyBinding(const std::string& text, std::function<void()> onFire, std::function<void()> onRelease) {
    // A mouse hotkey or a side name that fails is not tried as another kind.
    if (MouseHotkey::isMouseHotkey(text)) {
        mouse_ = MouseHotkey::make(text, std::move(onFire), std::move(onRelease));
        // isBound_ stays false when make returns nothing; all three pointers are then empty.
        isBound_ = mouse_ != nullptr;
    } else if (ModifierHotkey::side(platform::text::lowercased(text))) {
        modifier_ = ModifierHotkey::make(text, std::move(onFire), std::move(onRelease));
        isBound_ = modifier_ != nullptr;
    } else {
        key_ = Hotkey::make(text, std::move(onFire), std::move(onRelease));
        isBound_ = key_ != nullptr;
    }
}

}  // namespace quendel
