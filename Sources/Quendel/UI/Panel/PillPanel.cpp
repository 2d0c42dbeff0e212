#include "Quendel/UI/Panel/PillPanel.hpp"

#include "Quendel/UI/Panel/PanelBackdrop.hpp"
#include "Quendel/UI/Panel/PillView.hpp"
#include "Quendel/UI/Panel/PlacementStage.hpp"
#include "Quendel/UI/Panel/PrimaryScreen.hpp"

#include "Platform/Desktop/Overlay/OverlayWindow.hpp"
#include "Platform/Desktop/WindowHints.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace quendel::ui {

FreePanel::FreePanel() : QWidget(nullptr, flags) {
    setObjectName(QStringLiteral("pill"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
}

PillPanel::PillPanel(std::shared_ptr<AppModel> model) : model_(std::move(model)) {}

PillPanel::~PillPanel() {
    // Out of the stage first: the backdrop takes its windows along.
    if (window_ && !window_->isWindow()) window_->setParent(nullptr, FreePanel::flags);
    backdrop_.reset();
    if (window_ && window_->isVisible()) platform::desktop::releaseIndicator(window_->windowHandle());
    overlay_.reset();
    delete window_.data();
}

PanelBackdrop& PillPanel::backdrop() {
    if (!backdrop_) backdrop_ = std::make_unique<PanelBackdrop>(model_);
    return *backdrop_;
}

void PillPanel::show() {
    wantsVisible_ = true;
    if (!window_) {
        window_ = new FreePanel();
        // Made before the window is first shown: an overlay's widget never gets a window of the toolkit's.
        if (platform::desktop::OverlayWindow::offered()) {
            overlay_ = std::make_unique<platform::desktop::OverlayWindow>(
                window_, platform::desktop::OverlayWindow::Options{.role = "quendel-panel"});
        }
        auto* stack = new QVBoxLayout(window_);
        stack->setContentsMargins(0, 0, 0, 0);
        view_ = new PillView(model_, this, window_);
        stack->addWidget(view_);
        fit(QSize(240, 34));
    }
    // Asked at each show: a compositing manager may start or stop while the application runs.
    composited_ = platform::desktop::compositingActive();
    // Placement mode drags the panel: its overlay then spans the screen, so that it never moves under the pointer.
    if (overlay_) overlay_->setSpansScreen(model_->isArrangingPanel().get());
    layout();
    // On every desktop and never in the taskbar; asked before each show, as the window manager forgets it
    // whenever the window is hidden. The one window is shown again and again, never made anew.
    if (!window_->isVisible() && window_->isWindow()) platform::desktop::keepAsFloatingIndicator(window_->winId());
    window_->show();
    window_->raise();
    // Wayland leaves the place and the stacking of ordinary windows to the compositor; where its shell lets a
    // program say them without overlays (KDE Plasma before the layer shell), they are said once the window has
    // its surface.
    if (!overlay_) platform::desktop::placeAsIndicator(window_->windowHandle(), window_->pos());
}

bool PillPanel::holdsKeyboardFocus() const {
    // An overlay never takes the keyboard (sway, KWin); an ordinary window may (GNOME gives every new one the
    // focus). Inside placement mode's stage the stage holds whatever focus there is, and stays.
    if (!window_ || overlay_ || !window_->isWindow()) return false;
    return window_->isVisible() && window_->isActiveWindow();
}

void PillPanel::hide() {
    wantsVisible_ = false;
    if (!window_) return;
    if (window_->isVisible() && !overlay_) platform::desktop::releaseIndicator(window_->windowHandle());
    window_->hide();
}

void PillPanel::showBackdrop() {
    // The still of the screen behind the backdrop is taken without the panel in it; the panel comes back at once.
    const bool panelShown = window_ && window_->isVisible();
    const QWidget* dimming = backdrop().dimmingWindow();
    const bool stepsAside = panelShown && PanelBackdrop::takesStills() && !(dimming && dimming->isVisible());
    const auto clearOf = window_ ? std::optional<QRectF>(frame()) : std::nullopt;
    if (stepsAside) window_->hide();
    backdrop().show(clearOf);
    if (stepsAside && wantsVisible_ && !window_->isVisible()) {
        platform::desktop::keepAsFloatingIndicator(window_->winId());
        window_->show();
    }
    // The backdrop's windows came on screen after the panel: it goes back above them, in sight and in reach.
    if (window_ && window_->isVisible()) window_->raise();
    enterStage();
}

void PillPanel::hideBackdrop() {
    backdrop().hide();
    leaveStage();
    if (overlay_) overlay_->setSpansScreen(false);
}

void PillPanel::enterStage() {
    PlacementStage* stage = backdrop().stage();
    if (!stage || !window_ || window_->parentWidget() == stage) return;
    // The stage covers the screen: the panel lies in it at its place on the screen, drawn over the dimming.
    const QPoint at = window_->pos() - stage->origin();
    const bool shown = window_->isVisible();
    if (shown) platform::desktop::releaseIndicator(window_->windowHandle());
    window_->setParent(stage, Qt::Widget);
    window_->move(at);
    if (shown || wantsVisible_) window_->show();
    window_->raise();
}

void PillPanel::leaveStage() {
    if (!window_ || window_->isWindow()) return;
    const QPoint at = window_->mapTo(window_->window(), QPoint(0, 0)) + hostOrigin();
    window_->setParent(nullptr, FreePanel::flags);
    window_->move(at);
    // Shown again as a window of its own once the step that ended placement is done: a dictation still
    // listening keeps its panel, and a panel about to be hidden does not come up for a moment.
    QTimer::singleShot(0, window_.data(), [this] {
        if (wantsVisible_ && window_ && !window_->isVisible()) show();
    });
}

QPoint PillPanel::hostOrigin() const {
    if (!window_ || window_->isWindow()) return {};
    const auto* stage = dynamic_cast<const PlacementStage*>(window_->window());
    return stage ? stage->origin() : QPoint();
}

void PillPanel::relayoutSoon() {
    if (!window_) return;
    QTimer::singleShot(0, window_.data(), [this] { layout(); });
}

std::optional<QRectF> PillPanel::screenFrame() const {
    const QScreen* screen = window_ ? window_->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    return usableArea(screen);
}

QRectF PillPanel::frame() const {
    if (!window_) return {};
    return PanelGeometry::upward(window_->frameGeometry().translated(hostOrigin()), primaryScreenGeometry());
}

QSizeF PillPanel::frameSize() const {
    return QSizeF(window_->frameGeometry().size());
}

QSizeF PillPanel::resize(PillAnchor anchor) {
    if (!view_) return window_ ? frameSize() : QSizeF();
    view_->updateGeometry();
    const QSizeF size = PanelGeometry::fittedSize(QSizeF(view_->sizeHint()), anchor, model_->settings().get().pill.scale);
    fit(size.toSize());
    return frameSize();
}

void PillPanel::fit(QSize size) {
    // A fixed size rather than a preferred one: a tiling compositor (sway) floats a window whose least and
    // greatest sizes agree instead of tiling it, and no window manager stretches it.
    window_->setFixedSize(size);
}

void PillPanel::setOrigin(QPointF origin) {
    // A window's position is its frame's, a border the window manager may draw included.
    const QRectF placed(origin, frameSize());
    const QPoint topLeft = PanelGeometry::downward(placed, primaryScreenGeometry()).topLeft();
    window_->move(topLeft - hostOrigin());
    if (window_->isVisible() && !overlay_) platform::desktop::placeAsIndicator(window_->windowHandle(), topLeft);
}

void PillPanel::fitShape() {
    if (composited_) {
        if (!window_->mask().isEmpty()) window_->clearMask();
        return;
    }
    // Without a compositor the see-through corners around the outline would come out black: the window is cut
    // to the outline instead.
    const QPainterPath outline =
        PillView::outline(QSizeF(window_->size()), model_->panelEdges().get(), model_->settings().get().pill.scale);
    window_->setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

void PillPanel::layout() {
    if (!window_) return;
    const QSizeF size = resize(model_->panelAnchor());
    const PillSettings stored = model_->settings().get().pill;
    const PillSettings migrated = PanelGeometry::migratedToCentre(stored, size);
    if (migrated != stored) {
        // Saved once; the layout its change handler starts finds a centre stored already.
        model_->updateSettings([&](Settings& settings) { settings.pill = migrated; });
    }
    setOrigin(PanelGeometry::origin(size, model_->panelAnchor(), model_->settings().get().pill, screenFrame()));
    if (overlay_) {
        overlay_->setOpacity(model_->settings().get().pill.opacity);
    } else {
        window_->setWindowOpacity(model_->settings().get().pill.opacity);
    }
    reportEdges();
    fitShape();
    backdrop().keepControlsClear(frame());
}

void PillPanel::reportEdges() {
    const auto screen = screenFrame();
    if (!screen || !window_) return;
    model_->setPanelEdges(PanelGeometry::touchedEdges(frame(), *screen));
}

QPointF PillPanel::pointer() const {
    if (pointer_) return pointer_();
    // Wayland tells no program where the pointer is on the screen: the overlay and the stage know where it
    // is over them, from where they are.
    std::optional<QPointF> known;
    if (overlay_) known = overlay_->pointerPosition();
    if (const auto* stage = window_ ? dynamic_cast<const PlacementStage*>(window_->window()) : nullptr) {
        known = stage->pointer();
    }
    const QPointF position = known.value_or(QPointF(QCursor::pos()));
    const QRect primary = primaryScreenGeometry();
    return {position.x(), primary.y() + primary.height() - position.y()};
}

void PillPanel::beginDrag() {
    if (!window_) return;
    const QRectF f = frame();
    if (f.width() <= 0 || f.height() <= 0) return;
    const QPointF m = pointer();
    grabFraction_ = QSizeF((m.x() - f.x()) / f.width(), (m.y() - f.y()) / f.height());
}

void PillPanel::dragToPointer() {
    if (!window_ || !grabFraction_) return;
    const auto screen = screenFrame();
    if (!screen) return;
    const QPointF m = pointer();
    const QRectF f = frame();
    const double gx = grabFraction_->width(), gy = grabFraction_->height();
    const QRectF candidate(m.x() - gx * f.width(), m.y() - gy * f.height(), f.width(), f.height());
    const PillAnchor anchor = PanelGeometry::anchorNear(candidate, *screen);
    QSizeF size;
    if (anchor == model_->panelAnchor()) {
        size = resize(anchor);
    } else {
        // The content re-arranges for the new anchor; the next move fits the window to it.
        model_->setDraggedAnchor(anchor);
        fit(PanelGeometry::previewSize(model_->settings().get().pill, anchor).toSize());
        size = frameSize();
    }
    const QPointF wanted(m.x() - gx * size.width(), m.y() - gy * size.height());
    const auto snap = PanelGeometry::snapped(wanted, size, anchor, *screen);
    setOrigin(PanelGeometry::clamped(snap.origin, size, anchor, *screen));
    reportEdges();
    fitShape();
    backdrop().update(snap.guide, frame());
}

void PillPanel::endDrag() {
    grabFraction_.reset();
    if (!window_) return;
    const PillAnchor anchor = model_->panelAnchor();
    const QRectF f = frame();
    model_->updateSettings([&](Settings& settings) {
        settings.pill.anchor = anchor;
        settings.pill.x = f.center().x();
        settings.pill.y = f.center().y();
        settings.pill.storesCentre = true;
    });
    // After the write, so everything in between saw the dropped anchor.
    if (model_->draggedAnchor().get()) model_->setDraggedAnchor(std::nullopt);
    layout();
    backdrop().update(PanelGuide::none, frame());
}

}  // namespace quendel::ui
