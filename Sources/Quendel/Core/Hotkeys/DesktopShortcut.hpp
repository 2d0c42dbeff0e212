#pragma once

#include "Platform/Desktop/PortalHotkeys.hpp"

#include <optional>
#include <string>

namespace quendel {

// The dictation hotkey as GNOME's own custom shortcut running this program's dictation command. Blocking (each
// call runs GNOME's settings tool): call off the main thread.
struct DesktopShortcut {
    // How the desktop holds ours: bound only when it lists our command with keys.
    static platform::desktop::PortalHotkeys::Binding binding();
    // Writes ours with the keys of `hotkeyText` and reads it back: nothing when the desktop lists it so, else
    // what failed.
    static std::optional<std::string> install(const std::string& hotkeyText);
};

}  // namespace quendel
