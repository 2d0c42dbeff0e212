#include "Platform/Desktop/DesktopSession.hpp"

#include "Platform/Desktop/SessionRoads.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

namespace platform::desktop {

namespace {

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The step that opens a capability once none of its roads is open.
Remedy remedyFor(SessionKind kind, Capability capability) {
    switch (kind) {
        case SessionKind::none: return Remedy::startDesktop;
        case SessionKind::x11: return Remedy::x11Display;
        case SessionKind::waylandWithXWayland:
        case SessionKind::waylandOnly:
            switch (capability) {
                case Capability::hotkey: return Remedy::joinInputGroup;
                case Capability::textDelivery: return Remedy::installPortal;
                case Capability::clipboard: return Remedy::startDesktop;
            }
    }
    return Remedy::startDesktop;
}

}  // namespace

SessionEnvironment SessionEnvironment::current() {
    return {environmentValue("WAYLAND_DISPLAY"), environmentValue("XDG_SESSION_TYPE"), environmentValue("DISPLAY"),
            environmentValue("DBUS_SESSION_BUS_ADDRESS"), environmentValue("XDG_RUNTIME_DIR")};
}

std::string RoadChoice::statement() const {
    std::string line = std::string(DesktopSession::name(capability)) + ": ";
    if (chosen) return line + DesktopSession::name(*chosen);
    line += "none";
    std::string reasons;
    for (const RoadState& state : probed) {
        if (!reasons.empty()) reasons += "; ";
        reasons += std::string(DesktopSession::name(state.road)) + ": " + state.reason;
    }
    return reasons.empty() ? line : line + " (" + reasons + ")";
}

SessionKind DesktopSession::kind(const SessionEnvironment& environment) {
    // Wayland clients find the compositor's default socket when only the session type says Wayland.
    const bool wayland = !environment.waylandDisplay.empty() || environment.sessionType == "wayland";
    if (wayland) return environment.display.empty() ? SessionKind::waylandOnly : SessionKind::waylandWithXWayland;
    return environment.display.empty() ? SessionKind::none : SessionKind::x11;
}

std::vector<Road> DesktopSession::candidates(SessionKind kind, Capability capability) {
    switch (kind) {
        case SessionKind::none: return {};
        case SessionKind::x11:
            switch (capability) {
                case Capability::hotkey: return {Road::x11Hotkeys};
                case Capability::textDelivery: return {Road::xTest};
                case Capability::clipboard: return {Road::qtClipboard};
            }
            break;
        case SessionKind::waylandWithXWayland:
        case SessionKind::waylandOnly:
            // The X server of XWayland sees only the keys and windows of X11 clients, so its roads are no
            // roads for a Wayland session.
            switch (capability) {
                case Capability::hotkey: return {Road::portalGlobalShortcuts, Road::inputDevices};
                case Capability::textDelivery:
                    return {Road::portalRemoteDesktop, Road::virtualKeyboard, Road::uinput};
                case Capability::clipboard: return {Road::dataControl, Road::qtWaylandClipboard};
            }
            break;
    }
    return {};
}

RoadChoice DesktopSession::choose(SessionKind kind, Capability capability, const Probe& probe) {
    RoadChoice choice;
    choice.capability = capability;
    for (Road road : candidates(kind, capability)) {
        std::optional<std::string> whyNot = probe(road);
        if (whyNot && whyNot->empty()) whyNot = "not available";  // a closed road always says why
        choice.probed.push_back(RoadState{road, !whyNot, whyNot.value_or("")});
        if (!whyNot) {
            choice.chosen = road;
            return choice;
        }
    }
    choice.remedy = remedyFor(kind, capability);
    return choice;
}

const char* DesktopSession::name(Road road) {
    switch (road) {
        case Road::x11Hotkeys: return "X11 key grabs";
        case Road::portalGlobalShortcuts: return "desktop portal (GlobalShortcuts)";
        case Road::inputDevices: return "input devices (/dev/input)";
        case Road::xTest: return "X11 (XTEST)";
        case Road::portalRemoteDesktop: return "desktop portal (RemoteDesktop)";
        case Road::virtualKeyboard: return "Wayland virtual keyboard";
        case Road::uinput: return "virtual keyboard device (/dev/uinput)";
        case Road::qtClipboard: return "X11 clipboard";
        case Road::dataControl: return "Wayland data control";
        case Road::qtWaylandClipboard: return "Wayland clipboard (while a Quendel window has the focus)";
    }
    return "";
}

const char* DesktopSession::name(Capability capability) {
    switch (capability) {
        case Capability::hotkey: return "Hotkey";
        case Capability::textDelivery: return "Text delivery";
        case Capability::clipboard: return "Clipboard";
    }
    return "";
}

const char* DesktopSession::name(SessionKind kind) {
    switch (kind) {
        case SessionKind::x11: return "X11";
        case SessionKind::waylandWithXWayland: return "Wayland with XWayland";
        case SessionKind::waylandOnly: return "Wayland";
        case SessionKind::none: return "no graphical session";
    }
    return "";
}

struct DesktopSession::State {
    std::mutex mutex;
    std::optional<RoadChoice> choices[3];
    Roads roads;
    bool monitorDevicesProbed = false;
    std::map<Road, std::string> closed;  // roads that failed after they were chosen, and why
};

DesktopSession::DesktopSession(SessionEnvironment environment)
    : environment_(std::move(environment)), kind_(kind(environment_)), state_(std::make_unique<State>()) {}

DesktopSession::~DesktopSession() = default;

std::shared_ptr<DesktopSession> DesktopSession::shared() {
    static std::mutex mutex;
    static std::shared_ptr<DesktopSession> instance;
    std::lock_guard lock(mutex);
    SessionEnvironment environment = SessionEnvironment::current();
    if (!instance || instance->environment() != environment)
        instance = std::make_shared<DesktopSession>(std::move(environment));
    return instance;
}

RoadChoice DesktopSession::choice(Capability capability) {
    std::lock_guard lock(state_->mutex);
    std::optional<RoadChoice>& slot = state_->choices[static_cast<int>(capability)];
    if (!slot) slot = choose(kind_, capability, [this](Road road) { return probe(road); });
    return *slot;
}

RoadChoice DesktopSession::closeRoad(Capability capability, Road road, const std::string& reason) {
    std::lock_guard lock(state_->mutex);
    state_->closed[road] = reason;
    std::optional<RoadChoice>& slot = state_->choices[static_cast<int>(capability)];
    slot = choose(kind_, capability, [this](Road candidate) { return probe(candidate); });
    return *slot;
}

DesktopSession::Roads& DesktopSession::roads() { return state_->roads; }

std::shared_ptr<InputDeviceMonitor> DesktopSession::monitorDevices() {
    std::lock_guard lock(state_->mutex);
    if (!state_->roads.inputDevices && !state_->monitorDevicesProbed) {
        state_->monitorDevicesProbed = true;
        state_->roads.open(Road::inputDevices, environment_);
    }
    return state_->roads.inputDevices;
}

std::optional<std::string> DesktopSession::probe(Road road) {
    if (const auto found = state_->closed.find(road); found != state_->closed.end()) return found->second;
    return state_->roads.open(road, environment_);
}

}  // namespace platform::desktop
