#include "Platform/Desktop/DesktopSession.hpp"

#include "Platform/Concurrency/MainQueue.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Desktop/PortalHotkeys.hpp"
#include "Platform/Desktop/SessionRoads.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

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
            environmentValue("DBUS_SESSION_BUS_ADDRESS"), environmentValue("XDG_RUNTIME_DIR"),
            environmentValue("XDG_CURRENT_DESKTOP"), environmentValue("SWAYSOCK")};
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
                // KDE's own service first: its portal binds nothing for a program it cannot name (one started
                // from a terminal rather than its menu entry). The desktop's custom shortcut is last: it hears
                // presses only, no releases. sway's own bindings hear key combinations only, where the input
                // devices also hear lone modifiers and mouse buttons.
                case Capability::hotkey:
                    return {Road::kdeShortcuts, Road::portalGlobalShortcuts, Road::inputDevices, Road::swayBindings,
                            Road::desktopCommand};
                case Capability::textDelivery:
                    // KWin's fake input first: KWin grants it to the installed program without a dialog, where
                    // its portal asks the user at every login.
                    return {Road::kwinFakeInput, Road::portalRemoteDesktop, Road::virtualKeyboard, Road::uinput};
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
        case Road::kdeShortcuts: return "KDE shortcut service";
        case Road::swayBindings: return "sway key bindings";
        case Road::desktopCommand: return "the desktop's custom shortcut (quendel --toggle-dictation)";
        case Road::inputDevices: return "input devices (/dev/input)";
        case Road::xTest: return "X11 (XTEST)";
        case Road::portalRemoteDesktop: return "desktop portal (RemoteDesktop)";
        case Road::virtualKeyboard: return "Wayland virtual keyboard";
        case Road::kwinFakeInput: return "KWin fake input";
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
    bool reprobing = false;               // the hotkey's next road is being probed off the main thread
    std::set<Capability> chosenWithoutCompositor;  // chosen while the compositor had not answered yet
    std::vector<std::function<void()>> watchers;

    void notify() {
        std::vector<std::function<void()>> callbacks;
        {
            std::lock_guard lock(mutex);
            callbacks = watchers;
        }
        for (auto& callback : callbacks) MainQueue::shared().post(callback);
    }
};

DesktopSession::DesktopSession(SessionEnvironment environment)
    : environment_(std::move(environment)), kind_(kind(environment_)), state_(std::make_shared<State>()) {}

// Answers still queued find the state gone.
DesktopSession::~DesktopSession() = default;

void DesktopSession::watch(std::function<void()> changed) {
    std::lock_guard lock(state_->mutex);
    state_->watchers.push_back(std::move(changed));
}

void DesktopSession::hotkeysAnswered(Road road) {
    std::map<Road, std::string> closed;
    {
        std::lock_guard lock(state_->mutex);
        std::optional<RoadChoice>& slot = state_->choices[static_cast<int>(Capability::hotkey)];
        const auto& hotkeys = state_->roads.portalHotkeys;
        using State = PortalHotkeys::Binding::State;
        const PortalHotkeys::Binding binding = hotkeys ? hotkeys->binding() : PortalHotkeys::Binding{};
        // A combination the desktop leaves to its own configuration closes nothing: another may be bound on the
        // road, and the next road would hear the keys beside the desktop's own binding.
        const bool refused = binding.state != State::bound && binding.state != State::pending &&
                             binding.state != State::none && !binding.conflict;
        if (slot && slot->chosen == road && hotkeys && refused && !state_->reprobing) {
            state_->closed[road] = binding.reason.empty() ? "the desktop bound nothing" : binding.reason;
            closed = state_->closed;
            state_->reprobing = true;
        }
    }
    if (closed.empty()) {
        state_->notify();
        return;
    }
    // The next road is probed off the main thread (a desktop service may take seconds to answer), on objects of
    // its own; the choice and its objects are taken over on the main queue, where the hotkeys read them. Until
    // then the refused road stays the choice, saying it was refused.
    platform::Task::run([this, weak = std::weak_ptr<State>(state_), kind = kind_, environment = environment_,
                         closed = std::move(closed), road](std::stop_token) {
        auto fresh = std::make_shared<Roads>();
        RoadChoice next = choose(kind, Capability::hotkey, [&](Road candidate) -> std::optional<std::string> {
            if (const auto found = closed.find(candidate); found != closed.end()) return found->second;
            return fresh->open(candidate, environment);
        });
        MainQueue::shared().post([this, weak, road, fresh, next = std::move(next)] {
            const auto alive = weak.lock();
            if (!alive) return;
            {
                std::lock_guard lock(alive->mutex);
                alive->reprobing = false;
                std::optional<RoadChoice>& slot = alive->choices[static_cast<int>(Capability::hotkey)];
                if (!slot || slot->chosen != road) return;
                if (fresh->portalHotkeys) alive->roads.portalHotkeys = fresh->portalHotkeys;
                if (fresh->inputDevices) alive->roads.inputDevices = fresh->inputDevices;
                slot = next;
                if (next.chosen) watchAnswers(*next.chosen);
            }
            alive->notify();
        });
    });
}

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
    const auto probeOpen = [this, capability](Road road) {
        auto whyNot = probe(road);
        if (whyNot) chooseAgainOnceAnswered(capability);
        return whyNot;
    };
    if (!slot) slot = choose(kind_, capability, probeOpen);
    // A remote desktop session the desktop refused (or whose dialog was closed) is no road: it is closed with the
    // desktop's reason and the next open one is taken.
    if (slot->chosen == Road::portalRemoteDesktop) {
        const auto& start = *state_->roads.remoteDesktopStart;
        if (start.answered.load() && !start.refusal.empty()) {
            state_->closed[Road::portalRemoteDesktop] = start.refusal;
            slot = choose(kind_, capability, probeOpen);
            // Nothing else types here: what opens the road is the user's yes, not a package.
            if (!slot->chosen && start.declined) slot->remedy = Remedy::allowTyping;
        }
    }
    return *slot;
}

void DesktopSession::chooseAgainOnceAnswered(Capability capability) {
    if (!state_->roads.compositorIsLate()) return;
    // A compositor slowed down by a busy machine decides nothing for good: the capability is chosen again once it
    // answers, when the roads it serves can be opened.
    if (!state_->chosenWithoutCompositor.insert(capability).second) return;
    state_->roads.whenCompositorAnswers([weak = std::weak_ptr<State>(state_)] {
        MainQueue::shared().post([weak] {
            const auto alive = weak.lock();
            if (!alive) return;
            {
                std::lock_guard lock(alive->mutex);
                for (const Capability again : alive->chosenWithoutCompositor) alive->choices[static_cast<int>(again)].reset();
                alive->chosenWithoutCompositor.clear();
            }
            alive->notify();
        });
    });
}

bool DesktopSession::askAgainToType() {
    {
        std::lock_guard lock(state_->mutex);
        std::optional<RoadChoice>& slot = state_->choices[static_cast<int>(Capability::textDelivery)];
        if (!slot || slot->chosen || slot->remedy != Remedy::allowTyping) return false;
        state_->closed.erase(Road::portalRemoteDesktop);
        state_->roads.remoteDesktop.reset();
        state_->roads.remoteDesktopStart = std::make_shared<Roads::RemoteDesktopStart>();
        slot.reset();
    }
    choice(Capability::textDelivery);
    state_->notify();
    return true;
}

void DesktopSession::remoteDesktopAnswered() {
    choice(Capability::textDelivery);
    state_->notify();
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
    std::optional<std::string> whyNot = state_->roads.open(road, environment_);
    if (!whyNot) watchAnswers(road);
    return whyNot;
}

void DesktopSession::watchAnswers(Road road) {
    if (road == Road::portalRemoteDesktop) {
        state_->roads.remoteDesktopStart->whenAnswered([this, weak = std::weak_ptr<State>(state_)] {
            MainQueue::shared().post([this, weak] {
                if (const auto alive = weak.lock()) remoteDesktopAnswered();
            });
        });
        return;
    }
    if (road != Road::kdeShortcuts && road != Road::portalGlobalShortcuts && road != Road::swayBindings) return;
    state_->roads.portalHotkeys->onAnswer([this, weak = std::weak_ptr<State>(state_), road] {
        if (const auto alive = weak.lock()) hotkeysAnswered(road);
    });
}

}  // namespace platform::desktop
