#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct org_kde_kwin_fake_input;

namespace platform::desktop::wayland {

class WaylandConnection;

// Key presses through KWin's fake-input protocol, into the focused window. KWin offers the protocol only to a
// program whose desktop entry asks for it (X-KDE-Wayland-Interfaces), so an installed Quendel types without
// a dialog. Keys are evdev codes, read through the keyboard layout KWin uses.
class KwinFakeInput {
public:
    explicit KwinFakeInput(std::shared_ptr<WaylandConnection> connection);
    ~KwinFakeInput();
    KwinFakeInput(const KwinFakeInput&) = delete;
    KwinFakeInput& operator=(const KwinFakeInput&) = delete;

    bool isAvailable() const;
    // Why it cannot type (no such protocol for us, connection lost); empty while it can.
    std::string unavailableReason() const;

    // Presses and releases evdev keys in order (code, pressed) and waits until KWin has taken them. False,
    // with nothing sent, when it is unavailable.
    bool postKeys(const std::vector<std::pair<std::uint32_t, bool>>& keys);
    // Control-V.
    bool postPasteKeystroke();

private:
    std::shared_ptr<WaylandConnection> connection_;
    org_kde_kwin_fake_input* fakeInput_ = nullptr;
    std::string reason_;
    std::mutex mutex_;
};

}  // namespace platform::desktop::wayland
