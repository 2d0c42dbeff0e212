/*
 * Parses mouse hotkey text such as "cmd+mouse4" into a button number and exact modifier flags, and
 * builds a hotkey whose State filters extra-button events against them. make() parses first, then
 * installs one input monitor for other-button down and up events with the shared State, and keeps
 * that monitor in the hotkey so it lives as long as the hotkey. A press calls onFire and a release
 * calls onRelease.
 */
#include "Quendel/Core/Hotkeys/MouseHotkey.hpp"

#include "Platform/Desktop/GlobalEvents.hpp"
#include "Platform/Desktop/KeyCodes.hpp"
#include "Quendel/Core/Hotkeys/HotkeyText.hpp"

#include <charconv>

namespace quendel {

namespace EventFlag = platform::desktop::EventFlag;
namespace EventMask = platform::desktop::EventMask;
using platform::desktop::EventType;

namespace {

// Shift, Control, Option and Command; Caps Lock and Fn do not take part in matching.
constexpr std::uint64_t matchedFlags = EventFlag::shift | EventFlag::control | EventFlag::option | EventFlag::command;

}  // namespace

// The parsed button and flags with both callbacks, shared by the hotkey and its monitor.
struct MouseHotkey::State {
    int button = 0;
    std::uint64_t flags = 0;
    Callback onFire;
    Callback onRelease;

    void handle(const platform::desktop::Event& event) {
        // Caps Lock or Fn being held does not block a match, but an extra or missing Shift,
        // Control, Option or Command does: with flags 0, mouse4 fires only while none of those
        // four is held.
        if (event.buttonNumber != button || (event.modifierFlags & matchedFlags) != flags) return;
        if (event.type == EventType::otherMouseUp) {
            if (onRelease) onRelease();
        } else if (onFire) {
            onFire();
        }
    }
};

std::optional<std::pair<int, std::uint64_t>> MouseHotkey::parse(std::string_view text) {
    const std::vector<std::string> parts = hotkeytext::parts(text);
    if (parts.empty()) return std::nullopt;
    std::uint64_t flags = 0;
    std::optional<int> button;
    for (const std::string& part : parts) {
        const std::string word = hotkeytext::trimmed(part);
        if (auto modifier = hotkeytext::modifierWord(word)) {
            flags |= modifier->eventFlag;
        } else if (word.rfind("mouse", 0) == 0) {
            // The text after "mouse": "mouse4" gives "4", while "mouse", "mouse4x" and "mouse 4"
            // fail the check below. A later mouse part replaces an earlier button.
            const std::string_view rest = std::string_view(word).substr(5);
            int number = 0;
            const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
            if (rest.empty() || error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
            button = number;
        } else {
            return std::nullopt;
        }
    }
    // Refuses a missing button, and also 0, 1 and negatives, since from_chars accepts "mouse-2".
    if (!button || *button <= 1) return std::nullopt;
    return std::make_pair(*button, flags);
}

bool MouseHotkey::isMouseHotkey(std::string_view text) {
    for (const std::string& part : hotkeytext::parts(text))
        if (part.rfind("mouse", 0) == 0) return true;
    return false;
}

MouseHotkey::MouseHotkey(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::shared_ptr<MouseHotkey> MouseHotkey::make(const std::string& text, Callback onFire, Callback onRelease) {
    const auto parsed = parse(text);
    if (!parsed) return nullptr;
    auto state = std::make_shared<State>(State{parsed->first, parsed->second, std::move(onFire), std::move(onRelease)});
    std::shared_ptr<MouseHotkey> hotkey(new MouseHotkey(state));
    // One monitor sees every application's input here, this one's included.
    auto monitor = InputMonitor::install(EventMask::otherMouseDown | EventMask::otherMouseUp, state);
    if (!monitor) return nullptr;
    hotkey->monitors_.push_back(std::move(monitor));
    return hotkey;
}

}  // namespace quendel
