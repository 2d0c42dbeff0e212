#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform::desktop {
class GlobalEvents;
}

namespace quendel {

// A key event as the settings page captures it: the virtual key code and the device-independent modifier
// flags (platform::desktop::EventFlag) held with it.
struct KeyEvent {
    std::uint16_t keyCode = 0;
    std::uint64_t modifierFlags = 0;
};

// A system-wide key combination such as "ctrl+alt+cmd+d". While it is registered the desktop delivers that
// keystroke to this application only. The press and release callbacks run on the main queue.
class Hotkey {
public:
    using Callback = std::function<void()>;

    // What the settings page records from a key press.
    struct Choice {
        std::string text;
        std::optional<std::string> warning;  // set when the key would stop typing in other applications
        bool operator==(const Choice&) const = default;
    };
    // The pressed key has no name in the key table.
    struct Rejection {
        bool operator==(const Rejection&) const = default;
    };

    // Nothing when the text does not parse or the desktop refuses the registration (another application holds
    // the combination, no display).
    static std::shared_ptr<Hotkey> make(const std::string& text, Callback onFire, Callback onRelease = {});
    ~Hotkey();
    Hotkey(const Hotkey&) = delete;
    Hotkey& operator=(const Hotkey&) = delete;

    std::uint32_t id() const { return id_; }

    // (virtual key code, modifier bits) of a key combination's text, or nothing.
    static std::optional<std::pair<std::uint32_t, std::uint32_t>> parse(std::string_view text);
    // The hotkey text for a captured key press, or a rejection when the key has no name.
    static std::variant<Choice, Rejection> result(const KeyEvent& event);
    // What a hotkey text looks like to the user, in the desktop's key names: "Ctrl+Alt+Super+D", "Right Super",
    // "Super+Mouse 4".
    static std::string display(std::string_view text);
    // Modifiers held so far (EventFlag bits) as a combination begun, "Ctrl+Alt+…"; empty when none is held.
    static std::string displayHeld(std::uint64_t modifierFlags);

    // Key names with their virtual key codes, in table order.
    static const std::vector<std::pair<std::string, std::uint16_t>>& keyCodes();
    // Virtual key code to key name ("return" for 36).
    static const std::map<std::uint16_t, std::string>& namesByKeyCode();
    // Keys that may be used without Command, Control or Option without a warning.
    static const std::set<std::string>& standaloneKeys();
    // The text shown for a key name; names without one are shown upper-cased.
    static const std::map<std::string, std::string>& keyLabels();

private:
    Hotkey(std::uint32_t id, Callback onFire, Callback onRelease);
    static void route(std::uint32_t id, bool released);

    std::shared_ptr<platform::desktop::GlobalEvents> events_;
    std::optional<std::uint64_t> ref_;  // the desktop's registration
    Callback onFire_;
    Callback onRelease_;
    std::uint32_t id_;
};

}  // namespace quendel
