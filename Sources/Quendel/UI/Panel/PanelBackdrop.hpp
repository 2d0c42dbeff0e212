#pragma once

#include "Quendel/Core/App/AppModel.hpp"
#include "Quendel/UI/Panel/PanelGeometry.hpp"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QPropertyAnimation;

namespace platform::desktop {
class OverlayWindow;
}

namespace quendel::ui {

class PlacementStage;

// The controls bar of placement mode: the title, the placement in words, Cancel (Escape) and Done (Return).
class PlacementControls : public QWidget {
public:
    explicit PlacementControls(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    // The placement in words for an anchor.
    static std::string state(PillAnchor anchor);
    QString shownState() const;
    QAbstractButton* cancelButton() const { return cancel_; }
    QAbstractButton* doneButton() const { return done_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showState();

    std::shared_ptr<AppModel> model_;
    class TokenLabel* title_;
    class TokenLabel* state_;
    QAbstractButton* cancel_;
    QAbstractButton* done_;
};

// Placement mode's two windows: one dims the main screen (passing every click through to what lies below, so
// the panel above it stays draggable) and draws the centre line the dragged panel snapped to; the other holds
// the controls near the bottom of the screen's usable area, or near its top when the panel comes close.
// Showing puts the application's ordinary windows away; hiding brings them back where they were and fades the
// dimming out. On X11 the dimming lies over a blurred still of the screen, with or without a compositor;
// elsewhere it dims by translucency, over the compositor's own blur where it offers one (KDE Plasma), and
// without a compositor there is only a frame round the screen. On Wayland the two are overlays where the
// compositor offers them (sway, KWin: above other windows, never taking the keyboard focus); elsewhere
// (GNOME) they lie in one full-screen window, the stage, which takes in the panel while placement lasts; mutter
// draws black behind it, so there the dimming shows nothing of the screen.
class PanelBackdrop {
public:
    using Guide = PanelGuide;

    // How this session shows placement mode: top-level windows (X11, and Qt's offscreen platform), overlays,
    // or the stage.
    enum class Road { windows, overlays, stage };
    static Road road();

    explicit PanelBackdrop(std::shared_ptr<AppModel> model);
    ~PanelBackdrop();
    PanelBackdrop(const PanelBackdrop&) = delete;
    PanelBackdrop& operator=(const PanelBackdrop&) = delete;

    // Rectangles in upward coordinates: the floating panel's frame, or none.
    void show(std::optional<QRectF> clearOf);
    void update(Guide guide, std::optional<QRectF> clearOf);
    void keepControlsClear(const QRectF& of);
    void hide();

    Guide guide() const { return guide_; }
    long revision() const { return revision_; }
    QWidget* dimmingWindow() const { return dimming_; }
    QWidget* controlsWindow() const { return controls_; }
    // The stage while placement mode shows on one (else nullptr).
    PlacementStage* stage() const;
    // Whether the dimming is on the screen as the desktop shows it: its window exposed, or its overlay drawn.
    bool dimmingShown() const;
    PlacementControls* controls() const { return controlsView_; }
    std::size_t hiddenCount() const { return hidden_.size(); }
    // Whether the desktop composited windows when the backdrop was last shown.
    bool composited() const { return composited_; }
    // The controls' frame in upward coordinates.
    QRectF controlsFrame() const;
    // Whether the controls are on the screen as the desktop shows them.
    bool controlsShown() const;

    static constexpr int fadeMilliseconds = 180;
    // How long the screen is given to draw what the put-away windows covered before its still is taken.
    static constexpr int stillSettleMilliseconds = 120;
    // Whether this session lets the screen be read for the blurred still (X11 does; Wayland does not).
    static bool takesStills();
    // Whether the dimming shows a blurred still of the screen, since it was last shown.
    bool showsStill() const;
    // Whether the compositor blurs what lies behind the dimming, asked while it is shown.
    bool desktopBlurs() const { return desktopBlurs_; }

private:
    struct PutAway {
        QPointer<QWidget> window;
        QPoint position;  // of its content, the window manager's frame left out
    };

    void make();
    void prepareDimming(QImage still);
    // The screen as it is now, blurred; empty where the session does not let it be read.
    QImage takeStill();
    void makeControls();
    void fitControlsShape();
    void setGuide(Guide guide);
    // On the main screen's usable area.
    void placeControls(const std::optional<QRectF>& clearOf);
    void hideAppWindows();
    void restoreAppWindows();
    void releaseDesktopBlur();
    void fadeDimming(double from, double to);
    bool onScreen() const;
    // Where the stage's children stand in global coordinates (0, 0 without a stage).
    QPoint stageOrigin() const;

    std::shared_ptr<AppModel> model_;
    Road road_;
    QPointer<QWidget> dimming_;
    QPointer<QWidget> controls_;
    std::unique_ptr<platform::desktop::OverlayWindow> dimmingOverlay_;
    std::unique_ptr<platform::desktop::OverlayWindow> controlsOverlay_;
    QPointer<PlacementStage> stage_;
    PlacementControls* controlsView_ = nullptr;
    std::vector<PutAway> hidden_;
    Guide guide_ = Guide::none;
    long revision_ = 0;
    bool fadingOut_ = false;
    bool composited_ = true;
    bool desktopBlurs_ = false;
    QPointer<QPropertyAnimation> fade_;
};

}  // namespace quendel::ui
