#include "Quendel/Core/Hotkeys/HotkeyStatus.hpp"

#include "Quendel/Localization/Localization.hpp"

namespace quendel {

using platform::desktop::Capability;
using platform::desktop::PortalHotkeys;
using platform::desktop::Remedy;
using platform::desktop::Road;

HotkeyStatus HotkeyStatus::of(bool registered, const std::vector<platform::desktop::RoadChoice>& roads,
                              const std::optional<PortalHotkeys::Binding>& binding) {
    HotkeyStatus status;
    for (const auto& choice : roads) {
        if (choice.capability != Capability::hotkey) continue;
        status.road = choice.chosen;
        if (!choice.chosen) {
            status.kind = Kind::noRoad;
            status.remedy = choice.remedy;
            return status;
        }
    }
    // The desktop's custom shortcut runs our command itself: nothing of ours registers the keys there.
    if (!registered && status.road != Road::desktopCommand) {
        status.kind = Kind::taken;
        return status;
    }
    const bool desktopBinds = status.road == Road::portalGlobalShortcuts || status.road == Road::kdeShortcuts ||
                              status.road == Road::swayBindings || status.road == Road::desktopCommand;
    if (!desktopBinds) return status;
    // The desktop binds them itself: only its answer listing the keys counts. An answer of success that lists
    // nothing bound nothing.
    status.binding = binding;
    using State = PortalHotkeys::Binding::State;
    const State state = binding ? binding->state : State::none;
    if (state == State::bound && !binding->triggers.empty()) return status;
    // The desktop's custom shortcut asks nothing: until the user sets it up there, there is none.
    if (status.road == Road::desktopCommand) {
        status.kind = Kind::noRoad;
        return status;
    }
    const bool unanswered = state == State::none || state == State::pending;
    status.kind = unanswered ? Kind::awaitingConfirmation : Kind::refusedByDesktop;
    return status;
}

std::string HotkeyStatus::stateText() const {
    using State = PortalHotkeys::Binding::State;
    switch (kind) {
        case Kind::bound: {
            if (!binding) return {};
            std::string triggers;
            for (const std::string& trigger : binding->triggers) triggers += (triggers.empty() ? "" : ", ") + trigger;
            return L(Phrase::roadBound, triggers);
        }
        case Kind::awaitingConfirmation: return L(Phrase::roadAwaitingConfirmation);
        case Kind::refusedByDesktop:
            if (binding && binding->conflict) return conflictText(*binding->conflict);
            if (binding && binding->state == State::cancelled) return L(Phrase::roadBindCancelled);
            return L(Phrase::roadBindDenied);
        case Kind::taken: return L(Phrase::statusHotkeyTaken);
        case Kind::noRoad: {
            if (road == Road::desktopCommand) return notSetUpText() + (desktopSteps.empty() ? "" : " — " + desktopSteps);
            std::string text = L(Phrase::roadNone);
            if (remedy == Remedy::joinInputGroup) text += " — " + L(Phrase::roadHotkeyNoRoad);
            if (remedy == Remedy::installPortal) text += " — " + L(Phrase::permPasteNoWaylandRoad);
            return text;
        }
    }
    return {};
}

std::string HotkeyStatus::conflictText(const platform::desktop::ConfigurationConflict& conflict) {
    using ConflictKind = platform::desktop::ConfigurationConflict::Kind;
    // Only sway leaves combinations to its configuration.
    return L(conflict.kind == ConflictKind::bindsKeys ? Phrase::roadSwayBindsHotkey : Phrase::roadSwayConfigUnreadable,
             conflict.subject);
}

std::string HotkeyStatus::notSetUpText() const {
    return L(desktopSteps.empty() ? Phrase::roadDesktopShortcutNotSetUp : Phrase::roadDesktopShortcutFailed);
}

std::string HotkeyStatus::summary() const {
    switch (kind) {
        case Kind::bound: return {};
        // Says itself that it is the shortcut.
        case Kind::taken: return stateText();
        // The short form; the step that opens a road is on the settings page.
        case Kind::noRoad:
            return L(Phrase::roadLine, L(Phrase::roadHotkey), road == Road::desktopCommand ? notSetUpText() : L(Phrase::roadNone));
        case Kind::awaitingConfirmation:
        case Kind::refusedByDesktop: return L(Phrase::roadLine, L(Phrase::roadHotkey), stateText());
    }
    return {};
}

}  // namespace quendel
