#pragma once

#include "Platform/Desktop/Portal/PortalOutcome.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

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

    // Creates the session, asks for a keyboard and starts it (once; later calls answer at once).
    PortalOutcome start();
    // Answers at once, also while start() waits for the user.
    bool isStarted() const;
    // The token the desktop gave for starting again without asking (only where the interface's version
    // offers it); the caller keeps it for Options::restoreToken. Empty otherwise.
    std::string restoreToken() const;

    // Control down, V down, V up, Control up. Starts the session first when needed.
    PortalOutcome typePasteShortcut();
    // Types the text character by character as key symbols (the desktop finds the keys), for where the
    // clipboard cannot be handed to the focused program. Control characters other than line breaks and tabs
    // are left out. Starts the session first when needed.
    PortalOutcome typeText(const std::string& text);
    // The key symbol that types a character; 0 for one that types nothing.
    static std::uint32_t keysymFor(char32_t codePoint);

private:
    struct State;
    std::unique_ptr<State> state_;
    unsigned version_ = 0;
    std::string unavailableReason_;
};

}  // namespace platform::desktop::portal
