#pragma once

#include "Quendel/Core/Hotkeys/Hotkey.hpp"
#include "Quendel/Core/Hotkeys/ModifierHotkey.hpp"
#include "Quendel/Core/Hotkeys/MouseHotkey.hpp"

#include <functional>
#include <memory>
#include <string>

namespace quendel {

// One hotkey from its text, of whichever kind the text names: an extra mouse button, a lone modifier side, or
// a key combination. Dropping the binding unregisters it.
class HotkeyBinding {
public:
    HotkeyBinding(const std::string& text, std::function<void()> onFire, std::function<void()> onRelease = {});

    // Whether the text names an extra mouse button or a lone modifier side: kinds that are heard through an
    // input monitor, not bound as a key combination.
    static bool needsInputMonitor(const std::string& text);

    // Whether the hotkey is active; false for a text that does not parse or a registration that was refused.
    bool isBound() const { return isBound_; }

    const std::shared_ptr<Hotkey>& key() const { return key_; }
    const std::shared_ptr<MouseHotkey>& mouse() const { return mouse_; }
    const std::shared_ptr<ModifierHotkey>& modifier() const { return modifier_; }

private:
    std::shared_ptr<Hotkey> key_;
    std::shared_ptr<MouseHotkey> mouse_;
    std::shared_ptr<ModifierHotkey> modifier_;
    bool isBound_ = false;
};

}  // namespace quendel
