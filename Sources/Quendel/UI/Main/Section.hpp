#pragma once

#include "Quendel/Core/Support/RawValue.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quendel::ui {

// The sections of the main window's sidebar, in their order.
enum class Section { history, models, terms, agent, panel, settings, about };

inline constexpr std::array<Section, 7> allSections{Section::history, Section::models,   Section::terms,
                                                    Section::agent,   Section::panel,    Section::settings,
                                                    Section::about};

std::string_view rawValue(Section section);
// The section's title in the current interface language.
std::string title(Section section);
// The symbol of its sidebar row ("" for the agent row, which shows the drawn sparkles).
std::string_view symbolName(Section section);

}  // namespace quendel::ui

namespace quendel {
template <>
std::optional<ui::Section> fromRawValue<ui::Section>(std::string_view raw);
}
