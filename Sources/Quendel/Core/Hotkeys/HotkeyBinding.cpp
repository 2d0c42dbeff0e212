#include "Quendel/Core/Hotkeys/HotkeyBinding.hpp"

#include "Platform/Text/Unicode.hpp"

namespace quendel {

HotkeyBinding::HotkeyBinding(const std::string& spec, std::function<void()> onFire, std::function<void()> onRelease) {
    // A mouse spec or a side name that fails is not tried as another kind.
    if (MouseHotkey::isMouseSpec(spec)) {
        mouse_ = MouseHotkey::make(spec, std::move(onFire), std::move(onRelease));
        isBound_ = mouse_ != nullptr;
    } else if (ModifierHotkey::side(platform::text::lowercased(spec))) {
        modifier_ = ModifierHotkey::make(spec, std::move(onFire), std::move(onRelease));
        isBound_ = modifier_ != nullptr;
    } else {
        key_ = Hotkey::make(spec, std::move(onFire), std::move(onRelease));
        isBound_ = key_ != nullptr;
    }
}

}  // namespace quendel
