#pragma once

#include "Quendel/Core/Hotkeys/Hotkey.hpp"
#include "Quendel/Core/Hotkeys/InputMonitor.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quendel {

// One modifier key of one side held alone ("rcmd", "lalt", ...), watched without grabbing it, so it keeps
// working as a modifier everywhere. The press and release callbacks run on the main queue.
class ModifierHotkey {
public:
    using Callback = std::function<void()>;

    struct Side {
        std::uint16_t keyCode = 0;  // the virtual key code of the physical key
        std::uint64_t flag = 0;     // the device-independent flag it sets
        bool operator==(const Side&) const = default;
    };

    // Nothing when the text is not a side name or the desktop offers no input monitor.
    static std::shared_ptr<ModifierHotkey> make(const std::string& text, Callback onFire, Callback onRelease = {});
    ModifierHotkey(const ModifierHotkey&) = delete;
    ModifierHotkey& operator=(const ModifierHotkey&) = delete;

    // Side names with their keys, in table order.
    static const std::vector<std::pair<std::string, Side>>& sides();
    static std::optional<Side> side(std::string_view name);
    // Side name to the label shown for it, in the current interface language.
    static std::map<std::string, std::string> labels();
    // The side name of a modifier key's press or release, or nothing.
    static std::optional<std::string> sideName(const KeyEvent& event);

private:
    struct State;
    explicit ModifierHotkey(std::shared_ptr<State> state);

    std::vector<std::unique_ptr<InputMonitor>> monitors_;
    std::shared_ptr<State> state_;
};

}  // namespace quendel
