#pragma once

#include "Platform/Desktop/Portal/ShortcutService.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::desktop::kde {

// Key combinations through KDE Plasma's own shortcut service (kglobalaccel, run by KWin on the session bus).
// It binds for a component named by us, so unlike the portal it needs no application id from the way the
// program was launched; the bindings show in the desktop's shortcut settings, where the user may change them,
// and the service reports presses and releases. Blocking calls: run them off the main thread.
class KdeGlobalShortcuts : public portal::ShortcutService {
public:
    // The component the shortcuts are listed under in the desktop's settings.
    static constexpr char componentName[] = "com.quendel.app";

    // Called on the main queue with the shortcut's id: released is false when it is pressed, true when let go.
    using Handler = portal::ShortcutDelivery::Handler;

    // Connects to the session bus (`busAddress`, or the process's session bus when empty) and asks whether the
    // service runs. It is never started on demand: without KWin it would bind keys nobody hears.
    explicit KdeGlobalShortcuts(Handler handler, std::string busAddress = {},
                                std::chrono::milliseconds callTimeout = std::chrono::seconds(10));
    ~KdeGlobalShortcuts() override;
    KdeGlobalShortcuts(const KdeGlobalShortcuts&) = delete;
    KdeGlobalShortcuts& operator=(const KdeGlobalShortcuts&) = delete;

    bool isAvailable() const override;
    std::string unavailableReason() const override;
    // Registers the shortcuts (the user's own choice in the desktop's settings wins over the key asked for),
    // forgets those of an earlier bind that are no longer asked for, and reads back what the service holds.
    portal::PortalOutcome bind(const std::vector<portal::ShortcutRequest>& shortcuts) override;
    std::vector<portal::BoundShortcut> boundShortcuts() const override;

    // The combination as the service stores it (a Qt key code with modifier bits), or nothing for a key it has
    // no code for.
    static std::optional<int> serviceKey(std::uint16_t keyCode, std::uint32_t modifiers);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform::desktop::kde
