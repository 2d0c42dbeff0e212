#include "Platform/Desktop/SessionRoads.hpp"

#include "Platform/Concurrency/MainQueue.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Desktop/Gnome/GnomeCustomShortcut.hpp"
#include "Platform/Desktop/InputDevices/InputDeviceMonitor.hpp"
#include "Platform/Desktop/InputDevices/UinputKeyboard.hpp"
#include "Platform/Desktop/Portal/PortalRemoteDesktop.hpp"
#include "Platform/Desktop/PortalHotkeys.hpp"
#include "Platform/Desktop/SyntheticEvents.hpp"
#include "Platform/Desktop/ToolkitWindows.hpp"
#include "Platform/Desktop/Wayland/KwinFakeInput.hpp"
#include "Platform/Desktop/Wayland/SeatKeymap.hpp"
#include "Platform/Desktop/Wayland/WaylandConnection.hpp"
#include "Platform/Desktop/Wayland/WaylandDataControlClipboard.hpp"
#include "Platform/Desktop/Wayland/WaylandVirtualKeyboard.hpp"
#include "Platform/Desktop/X11Support.hpp"

#include <X11/Xlib.h>

namespace platform::desktop {

namespace {

// Whether the X server answers.
std::optional<std::string> probeX11(const std::string& displayName) {
    x11::installHandlers();
    Display* display = x11::openDisplay(displayName);
    if (!display) return "cannot connect to the X server \"" + displayName + "\"";
    x11::closeDisplay(display);
    return std::nullopt;
}

std::optional<std::string> probeXTest() {
    switch (postingReadiness()) {
        case PostingReadiness::ready: return std::nullopt;
        case PostingReadiness::noXTest: return "the X server has no XTEST extension";
        case PostingReadiness::noDisplay:
        case PostingReadiness::noWaylandRoad:
        case PostingReadiness::awaitingConsent:
        case PostingReadiness::declined: break;
    }
    return "cannot connect to the X server";
}

// Keeps the road's object when it is open; the reason it gives otherwise.
template <typename RoadObject>
std::optional<std::string> keepIfOpen(std::shared_ptr<RoadObject> object, std::shared_ptr<RoadObject>& slot) {
    if (!object->isAvailable()) return object->unavailableReason();
    slot = std::move(object);
    return std::nullopt;
}

// How often a start waiting for a shown window looks for one.
constexpr double windowLookInterval = 0.2;

// Starts the remote desktop session off the main thread, with `parent` for the desktop's dialog.
void startRemoteDesktop(const std::shared_ptr<portal::PortalRemoteDesktop>& desktop,
                        const std::shared_ptr<DesktopSession::Roads::RemoteDesktopStart>& start, std::string parent) {
    start->asked.store(true);
    platform::Task::run([desktop, start, parent = std::move(parent)](std::stop_token) {
        const portal::PortalOutcome outcome = desktop->start(parent);
        const bool byUser = outcome.status == portal::PortalStatus::denied ||
                            outcome.status == portal::PortalStatus::cancelled;
        start->answer(outcome.succeeded() ? std::string() : outcome.reason.empty() ? "not started" : outcome.reason,
                      byUser);
    });
}

// On the main queue: starts once a window of ours is shown, looking again a little later until one is.
void startWhenShown(std::shared_ptr<portal::PortalRemoteDesktop> desktop,
                    std::shared_ptr<DesktopSession::Roads::RemoteDesktopStart> start) {
    if (!wouldEverShowWindows()) return startRemoteDesktop(desktop, start, {});
    if (auto parent = parentWindowHandle()) return startRemoteDesktop(desktop, start, std::move(*parent));
    MainQueue::shared().after(windowLookInterval, [desktop = std::move(desktop), start = std::move(start)]() mutable {
        startWhenShown(std::move(desktop), std::move(start));
    });
}

}  // namespace

void DesktopSession::Roads::RemoteDesktopStart::answer(std::string why, bool byUser) {
    std::vector<std::function<void()>> waited;
    {
        std::lock_guard lock(mutex_);
        if (answered.load()) return;
        refusal = std::move(why);
        declined = byUser && !refusal.empty();
        answered.store(true);
        waited.swap(waiting_);
    }
    for (auto& then : waited) then();
}

void DesktopSession::Roads::RemoteDesktopStart::whenAnswered(std::function<void()> then) {
    {
        std::lock_guard lock(mutex_);
        if (!answered.load()) {
            waiting_.push_back(std::move(then));
            return;
        }
    }
    then();
}

// Starts the remote desktop session once a window of ours is shown (at once where none will ever be).
void startRemoteDesktopOnceShown(std::shared_ptr<portal::PortalRemoteDesktop> desktop,
                                 std::shared_ptr<DesktopSession::Roads::RemoteDesktopStart> start) {
    // Without a graphical application there is no window to wait for, and maybe no main queue turning.
    if (!wouldEverShowWindows()) {
        startRemoteDesktop(desktop, start, {});
        return;
    }
    MainQueue::shared().post([desktop = std::move(desktop), start = std::move(start)]() mutable {
        startWhenShown(std::move(desktop), std::move(start));
    });
}

std::shared_ptr<wayland::WaylandConnection> DesktopSession::Roads::compositor(const SessionEnvironment& environment) {
    if (!compositor_) {
        compositor_ = std::make_shared<wayland::WaylandConnection>(
            environment.waylandDisplay.empty() ? std::nullopt : std::optional<std::string>(environment.waylandDisplay));
    }
    return compositor_;
}

bool DesktopSession::Roads::compositorIsLate() const { return compositor_ && compositor_->awaitsFirstAnswer(); }

void DesktopSession::Roads::whenCompositorAnswers(std::function<void()> then) {
    if (compositor_) compositor_->whenAnswered(std::move(then));
}

std::optional<std::string> DesktopSession::Roads::open(Road road, const SessionEnvironment& environment) {
    switch (road) {
        case Road::x11Hotkeys: return probeX11(environment.display);
        case Road::xTest: return probeXTest();
        case Road::qtClipboard:
        case Road::qtWaylandClipboard: return std::nullopt;
        case Road::inputDevices: return keepIfOpen(std::make_shared<InputDeviceMonitor>(), inputDevices);
        case Road::virtualKeyboard: {
            auto connection = compositor(environment);
            if (!connection->isConnected()) return connection->unavailableReason();
            return keepIfOpen(std::make_shared<wayland::WaylandVirtualKeyboard>(connection), virtualKeyboard);
        }
        case Road::kwinFakeInput: {
            auto connection = compositor(environment);
            if (!connection->isConnected()) return connection->unavailableReason();
            return keepIfOpen(std::make_shared<wayland::KwinFakeInput>(connection), kwinFakeInput);
        }
        case Road::dataControl: {
            auto connection = compositor(environment);
            if (!connection->isConnected()) return connection->unavailableReason();
            return keepIfOpen(std::make_shared<wayland::WaylandDataControlClipboard>(connection), dataControl);
        }
        case Road::portalGlobalShortcuts:
            return keepIfOpen(std::make_shared<PortalHotkeys>(environment.sessionBus), portalHotkeys);
        case Road::kdeShortcuts:
            return keepIfOpen(std::make_shared<PortalHotkeys>(environment.sessionBus, PortalHotkeys::Service::kde),
                              portalHotkeys);
        case Road::swayBindings:
            return keepIfOpen(std::make_shared<PortalHotkeys>(environment.swaySocket, PortalHotkeys::Service::sway),
                              portalHotkeys);
        case Road::desktopCommand: return gnome::GnomeCustomShortcut::unavailableReason(environment.currentDesktop);
        case Road::uinput: return keepIfOpen(std::make_shared<UinputKeyboard>(), uinput);
        case Road::portalRemoteDesktop: {
            portal::RemoteDesktopOptions options;
            options.busAddress = environment.sessionBus;
            auto opened = keepIfOpen(std::make_shared<portal::PortalRemoteDesktop>(options), remoteDesktop);
            if (!opened) {
                // The keyboard map to type by, read on a compositor connection of our own.
                auto connection = compositor(environment);
                if (connection->isConnected()) seatKeymap = std::make_shared<wayland::SeatKeymap>(connection);
                // The desktop may ask the user first: asked now, the answer is in before the first paste, which
                // must not wait for a dialog. The dialog is the child of a shown window of ours, so it opens in
                // front of it: the question waits until one is shown.
                startRemoteDesktopOnceShown(remoteDesktop, remoteDesktopStart);
            }
            return opened;
        }
    }
    return "unknown road";
}

}  // namespace platform::desktop
