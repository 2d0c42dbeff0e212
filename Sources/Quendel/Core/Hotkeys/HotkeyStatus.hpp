#pragma once

#include "Platform/Desktop/DesktopSession.hpp"
#include "Platform/Desktop/PortalHotkeys.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quendel {

// What the user can rely on about the hotkeys, from the one place every view reads it: they count as bound only
// when the road that hears them has them, and where the desktop binds them itself (its portal), only once the
// desktop has answered with the keys it bound.
struct HotkeyStatus {
    enum class Kind {
        bound,
        awaitingConfirmation,  // the desktop has not answered yet
        refusedByDesktop,      // the desktop answered without binding them (or left them to its configuration)
        taken,                 // the road is open but refused a combination (another program holds it)
        noRoad,                // this session has no road for hotkeys
    };

    Kind kind = Kind::bound;
    std::optional<platform::desktop::Road> road;  // the road that hears them, when the session was stated
    std::optional<platform::desktop::PortalHotkeys::Binding> binding;  // the desktop's answer on the portal road
    platform::desktop::Remedy remedy = platform::desktop::Remedy::none;  // with noRoad: the step that opens one
    // On the desktop's custom shortcut road, not set up: the steps by hand once setting it up failed (empty
    // before it was tried).
    std::string desktopSteps;

    // `registered`: every hotkey was taken by its road; `roads`: the session's choices (empty before they are
    // stated, or without a session); `binding`: how the desktop answered on its portal road.
    static HotkeyStatus of(bool registered, const std::vector<platform::desktop::RoadChoice>& roads,
                           const std::optional<platform::desktop::PortalHotkeys::Binding>& binding);

    bool isBound() const { return kind == Kind::bound; }
    // The state in words, without the road: the keys the desktop bound, the confirmation awaited, the refusal
    // or the step that opens a road. Empty for hotkeys bound on a road that names no keys.
    std::string stateText() const;
    // One line for a status bar, empty when bound: the same words, introduced as the hotkey's.
    std::string summary() const;

    bool operator==(const HotkeyStatus&) const = default;

private:
    // Why the desktop left the combination to its own configuration, and what that asks of the user.
    static std::string conflictText(const platform::desktop::ConfigurationConflict& conflict);
    // The desktop's custom shortcut not set up: not yet, or the desktop did not take it.
    std::string notSetUpText() const;
};

}  // namespace quendel
