/*
 * Moves and clicks the compositor's pointer from tests through one of two Wayland globals:
 * wlroots' virtual-pointer manager when offered, otherwise KWin's fake input at version 3. The
 * constructor picks the protocol once. moveTo, press and release then send through whichever
 * object it made, and send nothing when neither was bound, the reason being kept in reason_.
 * Requests go out while the connection's dispatch is held, and each move or click ends with a
 * roundtrip, so the compositor has handled it before the call returns.
 */
#include "VirtualPointer.hpp"

#include "fake-input-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <linux/input-event-codes.h>

#include <cmath>

namespace quendel::ui::testing {

VirtualPointer::VirtualPointer(const std::string& display, QSize screen)
    : connection_(std::make_shared<platform::desktop::wayland::WaylandConnection>(display)), screen_(screen) {
    if (!connection_->isConnected()) {
        reason_ = connection_->unavailableReason();
        return;
    }
    const auto lock = connection_->holdDispatch();
    if (connection_->global(zwlr_virtual_pointer_manager_v1_interface.name)) {
        manager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
            connection_->bind(&zwlr_virtual_pointer_manager_v1_interface, 1));
        // A null seat leaves the choice of seat to the compositor.
        pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager_, nullptr);
    } else if (connection_->global(org_kde_kwin_fake_input_interface.name)) {
        // Absolute moves came with the third version.
        fakeInput_ = static_cast<org_kde_kwin_fake_input*>(connection_->bind(&org_kde_kwin_fake_input_interface, 3));
        org_kde_kwin_fake_input_authenticate(fakeInput_, "Quendel tests", "Moves the pointer");
    } else {
        reason_ = "the compositor offers no virtual pointer";
    }
    // Sends the bind and create requests now rather than with the first move.
    connection_->flush();
}

VirtualPointer::~VirtualPointer() {
    const auto lock = connection_->holdDispatch();
    if (pointer_) zwlr_virtual_pointer_v1_destroy(pointer_);
    if (manager_) zwlr_virtual_pointer_manager_v1_destroy(manager_);
    if (fakeInput_) org_kde_kwin_fake_input_destroy(fakeInput_);
    connection_->flush();
}

void VirtualPointer::moveTo(QPointF position) {
    {
        const auto lock = connection_->holdDispatch();
        if (pointer_) {
            // The position is scaled against the screen's extent: on a 1920x1080 screen, (960,
            // 270) is halfway across and a quarter down. time_ rises by one per event, so
            // timestamps keep increasing.
            zwlr_virtual_pointer_v1_motion_absolute(pointer_, time_++, std::uint32_t(std::lround(position.x())),
                                                    std::uint32_t(std::lround(position.y())),
                                                    std::uint32_t(screen_.width()), std::uint32_t(screen_.height()));
            zwlr_virtual_pointer_v1_frame(pointer_);
        } else if (fakeInput_) {
            // Fake input takes global coordinates directly, in Wayland fixed point, with no
            // extent.
            org_kde_kwin_fake_input_pointer_motion_absolute(fakeInput_, wl_fixed_from_double(position.x()),
                                                            wl_fixed_from_double(position.y()));
        }
    }
    // Runs after the lock's scope ends, since a roundtrip reads the compositor's replies.
    connection_->roundtrip();
}

void VirtualPointer::press() { button(true); }

void VirtualPointer::release() { button(false); }

void VirtualPointer::button(bool pressed) {
    const auto state = pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED;
    {
        const auto lock = connection_->holdDispatch();
        if (pointer_) {
            // The frame closes the event group.
            zwlr_virtual_pointer_v1_button(pointer_, time_++, BTN_LEFT, state);
            zwlr_virtual_pointer_v1_frame(pointer_);
        } else if (fakeInput_) {
            org_kde_kwin_fake_input_button(fakeInput_, BTN_LEFT, state);
        }
    }
    connection_->roundtrip();
}

}  // namespace quendel::ui::testing
