#pragma once

#include "Platform/Desktop/Portal/PortalOutcome.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform::desktop::portal {

// The remote desktop road's time limits and what it keeps between runs.
struct RemoteDesktopOptions {
    std::chrono::milliseconds callTimeout{std::chrono::seconds(10)};     // one method call's reply
    std::chrono::milliseconds sessionTimeout{std::chrono::seconds(30)};  // creating the session, choosing devices
    std::chrono::milliseconds dialogTimeout{std::chrono::minutes(3)};    // starting: the user answers a dialog
    // Given back by an earlier start() (restoreToken()), so the desktop need not ask the user again.
    std::string restoreToken;
    std::string busAddress;  // empty: the process's session bus
};

// Typing the paste shortcut through the desktop portal's RemoteDesktop interface: a session with a keyboard
// that the user allows once (the desktop may show a dialog), then key presses sent as evdev key codes.
// Blocking calls: run them off the main thread.
class PortalRemoteDesktop {
public:
    using Options = RemoteDesktopOptions;

    // Connects to the session bus and asks whether the portal offers the interface. Never throws: see
    // isAvailable().
    explicit PortalRemoteDesktop(Options options = {});
    ~PortalRemoteDesktop();
    PortalRemoteDesktop(const PortalRemoteDesktop&) = delete;
    PortalRemoteDesktop& operator=(const PortalRemoteDesktop&) = delete;

    bool isAvailable() const { return version_ > 0; }
    // Why the road is closed; empty when it is open.
    const std::string& unavailableReason() const { return unavailableReason_; }
    unsigned version() const { return version_; }

    // Creates the session, asks for a keyboard and starts it (once; later calls answer at once). The desktop's
    // dialog, where it shows one, belongs to `parentWindow` ("wayland:<exported handle>", "x11:<window id in
    // hex>", or empty for none), which keeps it in front of that window rather than lost behind others.
    PortalOutcome start(const std::string& parentWindow = {});
    // Answers at once, also while start() waits for the user.
    bool isStarted() const;
    // The token the desktop gave for starting again without asking (only where the interface's version
    // offers it); the caller keeps it for Options::restoreToken. Empty otherwise.
    std::string restoreToken() const;

    // Presses (true) and lets go of keys, as evdev codes, in the order given. Starts the session first when
    // needed. A key left down stays down until a later call lets it go, or until a failure or the end of the
    // session, which let go of every key still down.
    PortalOutcome postKeys(const std::vector<std::pair<std::uint32_t, bool>>& keys);
    // Control down, V down, V up, Control up, as evdev codes of the session's layout (the defaults are the keys
    // of a US keyboard).
    PortalOutcome typePasteShortcut(std::uint32_t controlKey = 29 /* KEY_LEFTCTRL */, std::uint32_t vKey = 47 /* KEY_V */);
    // The same with Control kept down: GNOME's input method hands V on to the program well after the press, while
    // the modifiers reach it at once, so Control must stay down until the program has taken the paste.
    // releaseHeldKeys() lets it go.
    PortalOutcome holdPasteShortcut(std::uint32_t controlKey = 29 /* KEY_LEFTCTRL */, std::uint32_t vKey = 47 /* KEY_V */);
    // Lets go of every key still down; success at once when none is.
    PortalOutcome releaseHeldKeys();
    // Whether a key is still down.
    bool holdsKeys() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    unsigned version_ = 0;
    std::string unavailableReason_;
};

}  // namespace platform::desktop::portal
