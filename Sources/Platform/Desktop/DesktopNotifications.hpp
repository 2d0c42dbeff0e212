#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::desktop {

// Messages the desktop shows itself (its notifications: org.freedesktop.Notifications on the session bus, which
// GNOME Shell, KDE Plasma and the notification daemons of other desktops serve), for what the user must learn
// while no window of the application is in sight. Each message replaces the one shown before it. Main thread.
class DesktopNotifications {
public:
    // `busAddress`: the session bus's address (empty: this process's).
    explicit DesktopNotifications(std::string busAddress = {});
    ~DesktopNotifications();
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    // Asks the desktop to show the message without waiting for it. `answered`, when given, runs on the main
    // thread with the number the desktop gave the message, or nothing when no desktop took it.
    void show(const std::string& title, const std::string& body,
              std::function<void(std::optional<std::uint32_t> id)> answered = {});

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform::desktop
