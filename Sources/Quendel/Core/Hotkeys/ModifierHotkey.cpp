/*
 * Makes a hotkey from a lone modifier key on one side, such as "rcmd" or "fn", by watching the
 * desktop's modifier-change events. The State holds the side, both callbacks and whether the key
 * is held. The hotkey owns it, and the monitor reaches it only through a weak pointer, so events
 * stop reaching it once the hotkey is dropped. make looks up the side name, creates the State and
 * installs the monitor. A name not in the table, or a desktop that offers no monitor, yields
 * nothing.
 */
#include "Quendel/Core/Hotkeys/ModifierHotkey.hpp"

#include "Platform/Desktop/GlobalEvents.hpp"
#include "Platform/Desktop/KeyCodes.hpp"
#include "Platform/Text/Unicode.hpp"
#include "Quendel/Localization/Localization.hpp"

namespace quendel {

namespace EventFlag = platform::desktop::EventFlag;
namespace VirtualKey = platform::desktop::VirtualKey;

// held is the last state reported, so repeated events with the same flag state fire nothing.
struct ModifierHotkey::State {
    Side side;
    Callback onFire;
    Callback onRelease;
    bool held = false;

    void handle(const platform::desktop::Event& event) {
        // Only events of this side's own key code count; the other key of the pair is ignored.
        if (event.keyCode != side.keyCode) return;
        // The flag is shared by both keys of a pair: letting go of one while the other is held keeps it down.
        const bool down = (event.modifierFlags & side.flag) != 0;
        // Pressing left Shift for "lshift" sets the Shift flag while held is false, so the hotkey
        // fires once; releasing it clears the flag, so onRelease runs.
        if (down == held) return;
        held = down;
        if (down) {
            if (onFire) onFire();
        } else if (onRelease) {
            onRelease();
        }
    }
};

// Both keys of a pair share one event flag and differ only in key code; sideName returns the first
// entry whose code matches.
const std::vector<std::pair<std::string, ModifierHotkey::Side>>& ModifierHotkey::sides() {
    static const std::vector<std::pair<std::string, Side>> table = {
        {"lcmd", {VirtualKey::command, EventFlag::command}},
        {"rcmd", {VirtualKey::rightCommand, EventFlag::command}},
        {"lalt", {VirtualKey::option, EventFlag::option}},
        {"ralt", {VirtualKey::rightOption, EventFlag::option}},
        {"lctrl", {VirtualKey::control, EventFlag::control}},
        {"rctrl", {VirtualKey::rightControl, EventFlag::control}},
        {"lshift", {VirtualKey::shift, EventFlag::shift}},
        {"rshift", {VirtualKey::rightShift, EventFlag::shift}},
        {"fn", {VirtualKey::function, EventFlag::function}},
    };
    return table;
}

// Matches the whole name exactly, so callers lower-case it first.
std::optional<ModifierHotkey::Side> ModifierHotkey::side(std::string_view name) {
    for (const auto& [sideName, side] : sides())
        if (sideName == name) return side;
    return std::nullopt;
}

// Rebuilt on each call, so the phrases are in the language current at that call.
std::map<std::string, std::string> ModifierHotkey::labels() {
    return {
        {"lcmd", L(Phrase::modifierLeftCommand)},   {"rcmd", L(Phrase::modifierRightCommand)},
        {"lalt", L(Phrase::modifierLeftOption)},    {"ralt", L(Phrase::modifierRightOption)},
        {"lctrl", L(Phrase::modifierLeftControl)},  {"rctrl", L(Phrase::modifierRightControl)},
        {"lshift", L(Phrase::modifierLeftShift)},   {"rshift", L(Phrase::modifierRightShift)},
        {"fn", "Fn"},
    };
}

// Names the side from a captured event's key code: the right Command key gives "rcmd".
std::optional<std::string> ModifierHotkey::sideName(const KeyEvent& event) {
    for (const auto& [name, side] : sides())
        if (side.keyCode == event.keyCode) return name;
    return std::nullopt;
}

ModifierHotkey::ModifierHotkey(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::shared_ptr<ModifierHotkey> ModifierHotkey::make(const std::string& text, Callback onFire, Callback onRelease) {
    const auto found = side(platform::text::lowercased(text));
    if (!found) return nullptr;
    // held starts false, so the first press seen fires.
    auto state = std::make_shared<State>(State{*found, std::move(onFire), std::move(onRelease)});
    std::shared_ptr<ModifierHotkey> hotkey(new ModifierHotkey(state));
    // One monitor sees every application's input here, this one's included.
    auto monitor = InputMonitor::install(platform::desktop::EventMask::flagsChanged, state);
    // Without a monitor, the hotkey and its state are dropped here and nothing is returned.
    if (!monitor) return nullptr;
    // The monitor is owned by the hotkey, so dropping the hotkey removes the monitor.
    hotkey->monitors_.push_back(std::move(monitor));
    return hotkey;
}

}  // namespace quendel
