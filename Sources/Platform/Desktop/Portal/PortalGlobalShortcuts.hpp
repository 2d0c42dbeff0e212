#pragma once

#include "Platform/Desktop/Portal/PortalOutcome.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::desktop::portal {

// A shortcut the application asks the desktop to bind.
struct ShortcutRequest {
    std::string id;                        // "dictate", ...
    std::string description;               // shown in the desktop's dialog
    std::optional<std::uint16_t> keyCode;  // the key the user chose (a virtual key code), if any
    std::uint32_t modifiers = 0;           // HotKeyModifier bits that go with it
};

// A shortcut as the desktop bound it.
struct BoundShortcut {
    std::string id;
    std::string description;
    std::string triggerDescription;  // what the desktop says sets it off ("Ctrl+Alt+Super+D"); may be empty

    bool operator==(const BoundShortcut&) const = default;
};

// How long the global shortcuts road waits for the portal.
struct GlobalShortcutsTimeouts {
    std::chrono::milliseconds call{std::chrono::seconds(10)};     // one method call's reply
    std::chrono::milliseconds session{std::chrono::seconds(30)};  // creating the session, listing
    std::chrono::milliseconds dialog{std::chrono::minutes(3)};    // binding: the user answers a dialog
};

// Global shortcuts through the desktop portal's GlobalShortcuts interface: the desktop owns the key binding
// (the user confirms or changes it in the desktop's own dialog) and tells us when the shortcut is pressed and
// let go, so both the toggle and the hold mode work. Blocking calls: run them off the main thread.
class PortalGlobalShortcuts {
public:
    static constexpr char dictateShortcutId[] = "dictate";

    using Timeouts = GlobalShortcutsTimeouts;

    // Called on the main queue with the shortcut's id: released is false when it is pressed, true when let go.
    using Handler = std::function<void(const std::string& shortcutId, bool released)>;

    // Connects to the session bus (`busAddress`, or the process's session bus when empty) and asks whether the
    // portal offers the interface. Never throws: see isAvailable().
    explicit PortalGlobalShortcuts(Handler handler, Timeouts timeouts = {}, std::string busAddress = {});
    ~PortalGlobalShortcuts();
    PortalGlobalShortcuts(const PortalGlobalShortcuts&) = delete;
    PortalGlobalShortcuts& operator=(const PortalGlobalShortcuts&) = delete;

    bool isAvailable() const { return version_ > 0; }
    // Why the road is closed; empty when it is open.
    const std::string& unavailableReason() const { return unavailableReason_; }
    // The interface's version (0 when unavailable).
    unsigned version() const { return version_; }

    // Creates the portal session on first use, then asks the desktop to bind the shortcuts. On success
    // boundShortcuts() holds what the desktop bound.
    PortalOutcome bind(const std::vector<ShortcutRequest>& shortcuts);
    // Reads the shortcuts the desktop holds for the session again (the user may have changed them since).
    PortalOutcome listShortcuts();
    std::vector<BoundShortcut> boundShortcuts() const;

    // The trigger in the form the portal takes ("CTRL+ALT+LOGO+d"), or nothing for a key without a name.
    static std::optional<std::string> preferredTrigger(std::uint16_t keyCode, std::uint32_t modifiers);

private:
    struct State;
    std::unique_ptr<State> state_;
    unsigned version_ = 0;
    std::string unavailableReason_;
};

}  // namespace platform::desktop::portal
