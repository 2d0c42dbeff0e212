#pragma once

#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace quendel::ui {

// Placement mode on a Wayland desktop that lets no program place its windows or keep them above others
// (GNOME's): one full-screen window holding the dimming, the controls and the panel being placed, so that
// every place inside it is a known place on the screen (a window that is not full screen lies where the
// compositor puts it, which Wayland never tells). It covers the main screen; its children are placed in its own
// coordinates, which are the screen's less its top-left corner. Main thread only.
class PlacementStage : public QWidget {
public:
    PlacementStage();
    ~PlacementStage() override;

    // Takes the dimming as its lowest child, covering it whole at whatever size the compositor gives it.
    void holdDimming(QWidget* dimming);
    // Shows it over the whole main screen.
    void cover();
    // The top-left corner of the screen it covers, in the toolkit's global coordinates.
    QPoint origin() const { return origin_; }
    // Where the pointer was last seen over the stage or anything on it, in global coordinates.
    std::optional<QPointF> pointer() const { return pointer_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPointer<QWidget> dimming_;
    QPoint origin_;
    std::optional<QPointF> pointer_;
};

}  // namespace quendel::ui
