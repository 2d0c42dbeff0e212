#pragma once

#include "Quendel/Core/Support/RawValue.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quendel {

// How the dictate hotkey works: held for the whole recording, or pressed once to start and once to finish.
enum class HotkeyMode { hold, toggle };

inline constexpr std::array<HotkeyMode, 2> allHotkeyModes{HotkeyMode::hold, HotkeyMode::toggle};

std::string_view rawValue(HotkeyMode mode);  // "hold", "toggle"
template <>
std::optional<HotkeyMode> fromRawValue<HotkeyMode>(std::string_view raw);

// Texts in the current interface language.
std::string title(HotkeyMode mode);
std::string explanation(HotkeyMode mode);

}  // namespace quendel
