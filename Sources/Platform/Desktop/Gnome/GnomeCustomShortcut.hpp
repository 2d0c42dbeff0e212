#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::desktop::gnome {

// GNOME's custom keyboard shortcuts (Settings, Keyboard, Custom Shortcuts), kept in its settings database
// through the gsettings tool: the desktop itself hears the combination and runs a command, which is the one
// hotkey road a GNOME without a shortcut portal offers to a program outside the `input` group. The desktop
// runs the command on a press and says nothing of the release. Blocking calls, each waiting at most a few seconds
// for gsettings in all: run them off the main thread.
class GnomeCustomShortcut {
public:
    // The settings path of ours among the custom shortcuts.
    static constexpr char settingsPath[] = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/quendel-dictate/";

    struct Entry {
        std::string name;     // shown in GNOME's settings
        std::string command;  // run by the desktop, split as a shell would
        std::string binding;  // GNOME's accelerator text: "<Control><Alt><Super>d"

        bool operator==(const Entry&) const = default;
    };

    // Nothing when the session is GNOME's and its settings keep custom shortcuts; else why not.
    static std::optional<std::string> unavailableReason(const std::string& currentDesktop);
    // Ours as the desktop lists it: nothing when its list of custom shortcuts does not name ours, or gsettings
    // gave no answer that reads as the settings' values.
    static std::optional<Entry> listed();
    // Adds ours to the desktop's list beside the user's own, or changes it: nothing on success, else what
    // failed. Writes nothing while the list cannot be read.
    static std::optional<std::string> install(const Entry& entry);

    // GNOME's accelerator text of a combination (virtual key code, HotKeyModifier bits); nothing for a key
    // without a name.
    static std::optional<std::string> accelerator(std::uint16_t keyCode, std::uint32_t modifiers);
    // An accelerator as people write it: "<Control><Alt><Super>d" is "Ctrl+Alt+Super+D".
    static std::string describe(const std::string& accelerator);
    // The command that toggles dictation in the running instance of the program at `executable`.
    static std::string toggleCommand(const std::string& executable);
    // The same for the program `quendel` beside this running one: the program a launch starts, which asks the
    // running instance without loading the application (GNOME runs the command at every key repeat).
    static std::string ownToggleCommand();
};

}  // namespace platform::desktop::gnome
