#pragma once

#include "Platform/Desktop/Portal/PortalOutcome.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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

// A desktop service that binds key combinations for us and tells us when they are pressed and let go: the
// desktop portal's GlobalShortcuts, or a desktop's own shortcut service. Blocking calls: run them off the main
// thread.
class ShortcutService {
public:
    virtual ~ShortcutService() = default;

    virtual bool isAvailable() const = 0;
    // Why the road is closed; empty when it is open.
    virtual std::string unavailableReason() const = 0;
    // Asks the desktop to bind the shortcuts; on success boundShortcuts() holds what the desktop lists as
    // bound, which may be fewer than were asked for.
    virtual PortalOutcome bind(const std::vector<ShortcutRequest>& shortcuts) = 0;
    virtual std::vector<BoundShortcut> boundShortcuts() const = 0;
};

// What a service's bus thread hands to the main queue: a shortcut pressed or let go, or the end of the service's
// events. Cleared when the road goes, so a press still queued then reaches nobody.
class ShortcutDelivery {
public:
    // Called on the main queue with the shortcut's id: released is false when it is pressed, true when let go.
    using Handler = std::function<void(const std::string& shortcutId, bool released)>;
    // Called on the main queue once the service hears the desktop no more: no press comes after it.
    using Ended = std::function<void(const std::string& reason)>;

    explicit ShortcutDelivery(Handler handler, Ended ended = {});
    // From any thread.
    void post(std::string shortcutId, bool released);
    void end(std::string reason);
    // Once this returns the handlers are never called again.
    void clear();

private:
    struct Target {
        std::mutex mutex;
        Handler handler;
        Ended ended;
    };
    std::shared_ptr<Target> target_;
};

}  // namespace platform::desktop::portal
