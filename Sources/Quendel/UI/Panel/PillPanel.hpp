#pragma once

#include "Quendel/Core/App/AppModel.hpp"
#include "Quendel/UI/Panel/PanelGeometry.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QScreen;

namespace platform::desktop {
class OverlayWindow;
}

namespace quendel::ui {

class PanelBackdrop;
class PillView;

// The floating panel's window: frameless, always on top, never taking focus (so a paste still reaches the
// application in front), transparent around its content, of a fixed size (so tiling compositors float it), on
// every desktop and never in the taskbar. The desktop is not asked to keep it on the screen: a free panel may
// hang over a side edge.
class FreePanel : public QWidget {
public:
    FreePanel();
    static constexpr Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                             Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint;
};

// The controller of the floating dictation panel: creates its window on the first show, sizes it to the
// content within the anchor's limits and the scale, places it at an edge of the screen's usable area (clear of
// taskbars) or freely from the stored centre, reports the edges it touches, follows the pointer during a drag
// in placement mode, and owns the placement backdrop, above which it stays. On Wayland the window is an overlay
// where the compositor offers them (sway, KWin), so it never takes the keyboard focus; elsewhere (GNOME) an
// ordinary window, which placement mode's stage takes in while it lasts. One for the life of the process;
// main thread only.
class PillPanel : public FloatingPanel {
public:
    explicit PillPanel(std::shared_ptr<AppModel> model);
    ~PillPanel() override;

    // FloatingPanel
    void show() override;
    void layout() override;
    void orderOut() override { hide(); }
    bool holdsKeyboardFocus() const override;
    void showBackdrop() override;
    void hideBackdrop() override;

    void hide();
    // A layout after the current update has finished (the content has its new size by then).
    void relayoutSoon();
    void beginDrag();
    void dragToPointer();
    void endDrag();

    FreePanel* window() const { return window_; }
    PillView* view() const { return view_; }
    PanelBackdrop& backdrop();
    bool wantsVisible() const { return wantsVisible_; }
    const std::optional<QSizeF>& grabFraction() const { return grabFraction_; }
    // The window's frame in upward coordinates.
    QRectF frame() const;
    // Whether the desktop composited windows when the panel was last shown; without it the window is cut to
    // the panel's outline.
    bool composited() const { return composited_; }

    // Where the pointer is, in upward coordinates (tests stand in for the mouse).
    void setPointerSource(std::function<QPointF()> pointer) { pointer_ = std::move(pointer); }
    // The overlay showing the window, where the session has them (else nullptr).
    platform::desktop::OverlayWindow* overlay() const { return overlay_.get(); }

private:
    std::optional<QRectF> screenFrame() const;
    QSizeF frameSize() const;
    QSizeF resize(PillAnchor anchor);
    void fit(QSize size);
    void setOrigin(QPointF origin);
    void fitShape();
    void reportEdges();
    QPointF pointer() const;
    // Where the window's coordinates start in global ones: the stage's corner while it holds the window.
    QPoint hostOrigin() const;
    void enterStage();
    void leaveStage();

    std::shared_ptr<AppModel> model_;
    QPointer<FreePanel> window_;
    std::unique_ptr<platform::desktop::OverlayWindow> overlay_;
    PillView* view_ = nullptr;
    std::optional<QSizeF> grabFraction_;
    std::unique_ptr<PanelBackdrop> backdrop_;
    bool wantsVisible_ = false;
    bool composited_ = true;
    std::function<QPointF()> pointer_;
};

}  // namespace quendel::ui
