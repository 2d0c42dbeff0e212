#pragma once

#include "Platform/Desktop/ConfigurationConflict.hpp"
#include "Platform/Desktop/GlobalEvents.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::desktop {

namespace portal {
class ShortcutService;
}

// Key combinations the desktop binds for us: through the desktop portal's global shortcuts (the user confirms
// or changes them in the desktop's own dialog) or through the desktop's own shortcut service (KDE Plasma's,
// sway's bindings).
// The binding is asked for off the main thread, all current shortcuts at once, so a registration answers at
// once with pendingConfirmation; binding() tells how the desktop answered, and it says "bound" only for
// shortcuts the desktop lists as bound, and "unavailable" for good once the service hears the desktop no more
// (sway's events ended). Handlers run on the main queue and are never called once their registration has been
// removed on the main thread.
class PortalHotkeys : public std::enable_shared_from_this<PortalHotkeys> {
public:
    // How the desktop answered the latest binding.
    struct Binding {
        enum class State { none, pending, bound, cancelled, denied, unavailable };

        Binding(State state = State::none, std::string reason = {}, std::vector<std::string> triggers = {},
                std::optional<ConfigurationConflict> conflict = {})
            : state(state), reason(std::move(reason)), triggers(std::move(triggers)), conflict(std::move(conflict)) {}

        State state = State::none;
        std::string reason;                 // when not bound
        std::vector<std::string> triggers;  // what the desktop bound, as it describes the keys
        // Where the desktop left a combination to its own configuration: refused on a road that stays open,
        // as another combination may be bound there.
        std::optional<ConfigurationConflict> conflict;

        bool operator==(const Binding&) const = default;
    };

    // Who binds the shortcuts.
    enum class Service { portal, kde, sway };

    // Opens the service at `address`: the session bus's address (empty: this process's), or sway's socket.
    explicit PortalHotkeys(std::string address = {}, Service service = Service::portal);
    ~PortalHotkeys();
    PortalHotkeys(const PortalHotkeys&) = delete;
    PortalHotkeys& operator=(const PortalHotkeys&) = delete;

    bool isAvailable() const;
    std::string unavailableReason() const;

    GlobalEvents::Registration registerHotKey(std::uint16_t keyCode, std::uint32_t modifiers,
                                              GlobalEvents::HotKeyHandler handler);
    void unregisterHotKey(std::uint64_t token);

    Binding binding() const;
    // `answered` runs on the main queue each time the desktop has answered a binding (whatever it said).
    void onAnswer(std::function<void()> answered);

    // The shortcut id of a combination: its trigger, so the desktop finds the user's choice again next time.
    static std::string shortcutId(std::uint16_t keyCode, std::uint32_t modifiers);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform::desktop
