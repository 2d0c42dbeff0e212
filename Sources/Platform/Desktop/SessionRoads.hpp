#pragma once

// Internal to the desktop stand-in: the objects of a session's open roads, made when they are probed and kept
// for as long as the session, so the hotkeys, the paste and the clipboard use the connection that was probed.

#include "Platform/Desktop/DesktopSession.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::desktop {

class InputDeviceMonitor;
class PortalHotkeys;
class UinputKeyboard;

namespace portal {
class PortalRemoteDesktop;
}

namespace wayland {
class WaylandConnection;
class KwinFakeInput;
class SeatKeymap;
class WaylandDataControlClipboard;
class WaylandVirtualKeyboard;
}  // namespace wayland

struct DesktopSession::Roads {
    // Probes a road, keeping its object when it is open: nothing then, else the reason it is not. Called under
    // the session's lock; the members are set before the choice that names their road is published.
    std::optional<std::string> open(Road road, const SessionEnvironment& environment);

    std::shared_ptr<PortalHotkeys> portalHotkeys;
    std::shared_ptr<InputDeviceMonitor> inputDevices;
    std::shared_ptr<wayland::WaylandVirtualKeyboard> virtualKeyboard;
    std::shared_ptr<wayland::KwinFakeInput> kwinFakeInput;
    std::shared_ptr<portal::PortalRemoteDesktop> remoteDesktop;
    // How the desktop answered the start of the remote desktop session, read without waiting for its dialog:
    // `asked` once the start went out (the dialog may be open from then on); `refusal` (empty when it started)
    // and `declined` (the user said no or closed the dialog) are written before `answered` is set.
    struct RemoteDesktopStart {
        std::atomic<bool> asked = false;
        std::atomic<bool> answered = false;
        std::string refusal;
        bool declined = false;

        // Keeps the desktop's answer and runs what waited for it, on the calling thread. Once only.
        void answer(std::string why, bool byUser = false);
        // Runs `then` once the desktop has answered: at once when it has, else on the thread that answers.
        void whenAnswered(std::function<void()> then);

    private:
        std::mutex mutex_;
        std::vector<std::function<void()>> waiting_;
    };
    std::shared_ptr<RemoteDesktopStart> remoteDesktopStart = std::make_shared<RemoteDesktopStart>();
    // The compositor's keyboard map, which the remote desktop road types by.
    std::shared_ptr<wayland::SeatKeymap> seatKeymap;
    std::shared_ptr<UinputKeyboard> uinput;
    std::shared_ptr<wayland::WaylandDataControlClipboard> dataControl;

    // Whether the compositor has not answered the connection yet.
    bool compositorIsLate() const;
    // Runs `then` once a compositor that had not answered in time answers after all (at once where it just has).
    void whenCompositorAnswers(std::function<void()> then);

private:
    // One compositor connection serves the keyboard and the clipboard.
    std::shared_ptr<wayland::WaylandConnection> compositor(const SessionEnvironment& environment);

    std::shared_ptr<wayland::WaylandConnection> compositor_;
};

}  // namespace platform::desktop
