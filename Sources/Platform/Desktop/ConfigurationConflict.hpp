#pragma once

#include <string>

namespace platform::desktop {

// Why a desktop that binds key combinations for us left one to its own configuration (sway's): that
// configuration binds it already, or cannot be read whole to tell that it does not. Another road (the input
// devices) would hear the keys beside the desktop's own binding, so the way out is another combination or a
// change of that configuration.
struct ConfigurationConflict {
    enum class Kind { bindsKeys, unreadable };
    Kind kind = Kind::bindsKeys;
    std::string subject;  // the combination as people write it ("Ctrl+Alt+Super+G"), or what could not be read

    bool operator==(const ConfigurationConflict&) const = default;
};

}  // namespace platform::desktop
