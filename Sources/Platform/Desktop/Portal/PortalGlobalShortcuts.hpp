#pragma once

#include "Platform/Desktop/Portal/PortalOutcome.hpp"
#include "Platform/Desktop/Portal/ShortcutService.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::desktop::portal {

// How long the global shortcuts road waits for the portal.
struct GlobalShortcutsTimeouts {
    std::chrono::milliseconds call{std::chrono::seconds(10)};     // one method call's reply
    std::chrono::milliseconds session{std::chrono::seconds(30)};  // creating the session, listing
    std::chrono::milliseconds dialog{std::chrono::minutes(3)};    // binding: the user answers a dialog
};

// Global shortcuts through the desktop portal's GlobalShortcuts interface: the desktop owns the key binding
// (the user confirms or changes it in the desktop's own dialog) and tells us when the shortcut is pressed and
// let go, so both the toggle and the hold mode work. Blocking calls: run them off the main thread.
class PortalGlobalShortcuts : public ShortcutService {
public:
    static constexpr char dictateShortcutId[] = "dictate";

    using Timeouts = GlobalShortcutsTimeouts;

    // Called on the main queue with the shortcut's id: released is false when it is pressed, true when let go.
    using Handler = ShortcutDelivery::Handler;

    // Connects to the session bus (`busAddress`, or the process's session bus when empty) and asks whether the
    // portal offers the interface. Never throws: see isAvailable().
    explicit PortalGlobalShortcuts(Handler handler, Timeouts timeouts = {}, std::string busAddress = {});
    ~PortalGlobalShortcuts() override;
    PortalGlobalShortcuts(const PortalGlobalShortcuts&) = delete;
    PortalGlobalShortcuts& operator=(const PortalGlobalShortcuts&) = delete;

    bool isAvailable() const override { return version_ > 0; }
    std::string unavailableReason() const override { return unavailableReason_; }
    // The interface's version (0 when unavailable).
    unsigned version() const { return version_; }

    // Creates the portal session on first use, then asks the desktop to bind the shortcuts. On success
    // boundShortcuts() holds what the desktop bound.
    PortalOutcome bind(const std::vector<ShortcutRequest>& shortcuts) override;
    // Reads the shortcuts the desktop holds for the session again (the user may have changed them since).
    PortalOutcome listShortcuts();
    std::vector<BoundShortcut> boundShortcuts() const override;

    // The trigger in the form the portal takes ("CTRL+ALT+LOGO+d"), or nothing for a key without a name.
    static std::optional<std::string> preferredTrigger(std::uint16_t keyCode, std::uint32_t modifiers);

private:
    struct State;
    std::unique_ptr<State> state_;
    unsigned version_ = 0;
    std::string unavailableReason_;
};

}  // namespace platform::desktop::portal
