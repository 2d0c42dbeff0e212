// The desktop session as the application model states it: the road per capability in the log and on the
// settings page, and the one step that opens a capability no road serves.

#include "Quendel/Core/App/AppModel.hpp"

#include "Quendel/Core/Support/Log.hpp"
#include "Quendel/Localization/Localization.hpp"

namespace quendel {

using platform::desktop::Capability;
using platform::desktop::DesktopSession;
using platform::desktop::Remedy;
using platform::desktop::RoadChoice;

void AppModel::stateDesktopRoads() {
    if (!roads_) return;
    const std::string kind = DesktopSession::name(roads_->kind());
    std::vector<RoadChoice> choices = roads_->choices();
    for (const RoadChoice& choice : choices) Log::logger().notice("Сеанс рабочего стола (" + kind + "): " + choice.statement());
    desktopRoads_.set(std::move(choices));
    refreshHotkeyStatus();
}

std::optional<platform::desktop::PortalHotkeys::Binding> AppModel::desktopBinding() const {
    if (!roads_) return std::nullopt;
    return roads_->desktopBinding();
}

// The step that opens a capability of this Wayland session that no road serves; nothing when one does (or the
// session is X11, where the existing messages say what is wrong). `forMonitor`: the hotkey refused is a lone
// modifier or a mouse button, which the desktop's portal cannot bind.
std::optional<std::string> AppModel::closedRoadStep(Capability capability, bool forMonitor) const {
    for (const RoadChoice& choice : desktopRoads_.get()) {
        if (choice.capability != capability) continue;
        if (forMonitor && choice.chosen == platform::desktop::Road::portalGlobalShortcuts)
            return L(Phrase::roadHotkeyKeysOnly);
        if (choice.chosen) continue;
        if (choice.remedy == Remedy::joinInputGroup) return L(Phrase::roadHotkeyNoRoad);
        if (choice.remedy == Remedy::installPortal) return L(Phrase::permPasteNoWaylandRoad);
    }
    return std::nullopt;
}

}  // namespace quendel
