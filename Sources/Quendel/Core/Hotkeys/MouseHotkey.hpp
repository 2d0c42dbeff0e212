#pragma once

#include "Quendel/Core/Hotkeys/InputMonitor.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quendel {

// An extra mouse button, optionally with modifiers ("mouse4", "cmd+mouse3"), watched without grabbing it.
// The modifiers must match exactly. The press and release callbacks run on the main queue.
class MouseHotkey {
public:
    using Callback = std::function<void()>;

    // Nothing when the text does not parse or the desktop offers no input monitor.
    static std::shared_ptr<MouseHotkey> make(const std::string& text, Callback onFire, Callback onRelease = {});
    MouseHotkey(const MouseHotkey&) = delete;
    MouseHotkey& operator=(const MouseHotkey&) = delete;

    // (button number, event modifier flags), or nothing; the left (0) and right (1) buttons never parse.
    static std::optional<std::pair<int, std::uint64_t>> parse(std::string_view text);
    // Whether any part of the text, untrimmed, begins with "mouse".
    static bool isMouseHotkey(std::string_view text);

private:
    struct State;
    explicit MouseHotkey(std::shared_ptr<State> state);

    std::vector<std::unique_ptr<InputMonitor>> monitors_;
    std::shared_ptr<State> state_;
};

}  // namespace quendel
