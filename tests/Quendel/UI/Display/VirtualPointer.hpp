#pragma once

#include "Platform/Desktop/Wayland/WaylandConnection.hpp"

#include <QPointF>

#include <memory>
#include <string>

struct org_kde_kwin_fake_input;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;

namespace quendel::ui::testing {

// The compositor's own pointer, moved and clicked as a mouse would: through wlroots' virtual-pointer protocol
// (sway) or KWin's fake input. Positions are in the compositor's global coordinates, which the toolkit shares.
class VirtualPointer {
public:
    // `display`: the compositor's socket. Unavailable, with the reason, where the compositor offers neither.
    explicit VirtualPointer(const std::string& display, QSize screen);
    ~VirtualPointer();

    const std::string& unavailableReason() const { return reason_; }
    void moveTo(QPointF position);
    void press();
    void release();

private:
    void button(bool pressed);

    std::shared_ptr<platform::desktop::wayland::WaylandConnection> connection_;
    QSize screen_;
    zwlr_virtual_pointer_manager_v1* manager_ = nullptr;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
    org_kde_kwin_fake_input* fakeInput_ = nullptr;
    std::uint32_t time_ = 1;
    std::string reason_;
};

}  // namespace quendel::ui::testing
