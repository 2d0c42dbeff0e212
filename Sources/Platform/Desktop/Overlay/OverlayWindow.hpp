#pragma once

#include <QObject>
#include <QPointer>
#include <QPointF>

#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace platform::desktop {

namespace wayland {
class LayerSurface;
}

// A top-level widget shown as an overlay surface of the Wayland compositor (the layer shell's, which sway and
// KWin offer): above ordinary windows, never taking the keyboard focus, exactly where the widget's geometry
// says. The widget is shown without a window of its own (Qt::WA_DontShowOnScreen: it counts as shown, lays out
// and paints); its pictures go to the overlay surface whenever it repaints, and the pointer's events on that
// surface come back to it as the toolkit's mouse events, with their true global positions. Showing, hiding,
// moving and resizing the widget show, hide, move and resize the overlay. Main thread only.
class OverlayWindow : public QObject {
public:
    struct Options {
        // Names the surface for the compositor.
        std::string role;
        // Above ordinary windows only (the dimming of the screen), or above everything (what lies on it).
        bool front = true;
        // Every click passes through to what lies below.
        bool passesClicks = false;
        // The whole output the widget is on, whatever its geometry.
        bool fillsScreen = false;
    };

    // Whether this session shows overlays: a Wayland session whose compositor offers the layer shell.
    static bool offered();

    // `window`: a top-level widget not yet shown.
    OverlayWindow(QWidget* window, Options options);
    ~OverlayWindow() override;

    // The compositor has shown a picture of the overlay since it was last shown.
    bool hasShown() const;
    // The whole widget's opacity, in place of the window's (which overlays do not have).
    void setOpacity(double opacity);
    // Asks the compositor to blur what lies behind (KDE Plasma, blur on), from the next picture on, also after
    // the overlay is hidden and shown again. False where no such blur is offered.
    bool blurBehind();
    void releaseBlurBehind();
    // Where the pointer was last seen over the overlay, in the toolkit's global coordinates; during a press,
    // also outside it.
    std::optional<QPointF> pointerPosition() const { return pointer_; }
    // Whether the overlay spans the widget's whole screen, the widget drawn at its place on it and taking the
    // pointer there alone. Made for dragging the widget: the overlay then never moves, and the pointer's
    // positions over it are screen positions on every compositor (sway gives those of a surface that moved
    // during a press as if it had stayed where it was at the press).
    void setSpansScreen(bool spans);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Pointer;
    void makeSurface();
    void dropSurface();
    void follow();
    void takePointerWhereTheWidgetIs();
    void renderSoon();
    void render();

    QPointer<QWidget> window_;
    Options options_;
    std::unique_ptr<Pointer> pointerTarget_;
    std::unique_ptr<wayland::LayerSurface> surface_;
    std::string outputName_;
    double opacity_ = 1.0;
    bool dirty_ = false;
    bool renderQueued_ = false;
    bool resizing_ = false;
    bool wantsBlur_ = false;
    bool spans_ = false;
    std::optional<QPointF> pointer_;
};

}  // namespace platform::desktop
