#include "Platform/Desktop/Wayland/KwinFakeInput.hpp"

#include "Platform/Desktop/Wayland/WaylandConnection.hpp"

#include "fake-input-client-protocol.h"

#include <wayland-client.h>

#include <linux/input-event-codes.h>

namespace platform::desktop::wayland {

namespace {

// keyboard_key came with the interface's fourth version.
constexpr std::uint32_t keyboardVersion = 4;

}  // namespace

KwinFakeInput::KwinFakeInput(std::shared_ptr<WaylandConnection> connection) : connection_(std::move(connection)) {
    reason_ = connection_->missingGlobalsReason(
        {{&org_kde_kwin_fake_input_interface,
          "KWin's fake input for this program (its desktop entry asks for it with X-KDE-Wayland-Interfaces)"}});
    if (!reason_.empty()) return;
    const auto global = connection_->global(org_kde_kwin_fake_input_interface.name);
    if (!global || global->version < keyboardVersion) {
        reason_ = "KWin's fake input is too old to type keys";
        return;
    }
    {
        const auto lock = connection_->holdDispatch();
        fakeInput_ = static_cast<org_kde_kwin_fake_input*>(connection_->bind(&org_kde_kwin_fake_input_interface, keyboardVersion));
        if (fakeInput_) org_kde_kwin_fake_input_authenticate(fakeInput_, "Quendel", "Types dictated text");
    }
    if (!fakeInput_) {
        reason_ = "KWin withdrew its fake input";
    } else if (!connection_->roundtrip()) {
        reason_ = "KWin refused its fake input: " + connection_->unavailableReason();
    }
}

KwinFakeInput::~KwinFakeInput() {
    const auto lock = connection_->holdDispatch();
    if (fakeInput_) org_kde_kwin_fake_input_destroy(fakeInput_);
    connection_->flush();
}

bool KwinFakeInput::isAvailable() const { return reason_.empty() && connection_->isConnected(); }

std::string KwinFakeInput::unavailableReason() const {
    if (!reason_.empty()) return reason_;
    return connection_->unavailableReason();
}

bool KwinFakeInput::postKeys(const std::vector<std::pair<std::uint32_t, bool>>& keys) {
    std::lock_guard lock(mutex_);
    if (!isAvailable()) return false;
    {
        const auto dispatch = connection_->holdDispatch();
        for (const auto& [code, pressed] : keys) {
            org_kde_kwin_fake_input_keyboard_key(fakeInput_, code,
                                                 pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        }
    }
    return connection_->roundtrip();
}

bool KwinFakeInput::postPasteKeystroke() {
    return postKeys({{KEY_LEFTCTRL, true}, {KEY_V, true}, {KEY_V, false}, {KEY_LEFTCTRL, false}});
}

}  // namespace platform::desktop::wayland
