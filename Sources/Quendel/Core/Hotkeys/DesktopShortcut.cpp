/*
 * Reads and writes the dictation hotkey as a GNOME custom shortcut. binding() reports whether the
 * desktop lists our toggle command with keys. install() converts the hotkey text to a GNOME
 * accelerator, installs it, then reads the listing back to confirm it.
 */
#include "Quendel/Core/Hotkeys/DesktopShortcut.hpp"

#include "Quendel/Core/Hotkeys/Hotkey.hpp"

#include "Platform/Desktop/Gnome/GnomeCustomShortcut.hpp"

namespace quendel {

using platform::desktop::gnome::GnomeCustomShortcut;
using Binding = platform::desktop::PortalHotkeys::Binding;

Binding DesktopShortcut::binding() {
    const auto listed = GnomeCustomShortcut::listed();
    if (listed && listed->command == GnomeCustomShortcut::ownToggleCommand() && !listed->binding.empty())
        return Binding{Binding::State::bound, {}, {GnomeCustomShortcut::describe(listed->binding)}};
    return Binding{Binding::State::none, "not set up in the desktop's custom shortcuts", {}};
}

std::optional<std::string> DesktopShortcut::install(const std::string& hotkeyText) {
    const auto parsed = Hotkey::parse(hotkeyText);
    const auto accelerator =
        parsed ? GnomeCustomShortcut::accelerator(static_cast<std::uint16_t>(parsed->first), parsed->second) : std::nullopt;
    // Hotkey text that does not parse, or has no accelerator form, is refused before anything is
    // written.
    if (!accelerator) return "the desktop's custom shortcuts take key combinations only, not " + Hotkey::display(hotkeyText);
    if (auto problem = GnomeCustomShortcut::install({"Quendel: dictate", GnomeCustomShortcut::ownToggleCommand(), *accelerator}))
        return problem;
    const auto listed = GnomeCustomShortcut::listed();
    // A successful install call is not enough on its own: the listing must show both our keys and
    // our command.
    if (!listed || listed->binding != *accelerator || listed->command != GnomeCustomShortcut::ownToggleCommand())
        return std::string("the desktop does not list the shortcut");
    return std::nullopt;
}

}  // namespace quendel
