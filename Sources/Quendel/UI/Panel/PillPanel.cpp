#include "Quendel/UI/Panel/PillPanel.hpp"

#include "Quendel/UI/Panel/PanelBackdrop.hpp"
#include "Quendel/UI/Panel/PillView.hpp"
#include "Quendel/UI/Panel/PrimaryScreen.hpp"

#include "Platform/Desktop/WindowHints.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace quendel::ui {

FreePanel::FreePanel() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                              Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint) {
    setObjectName(QStringLiteral("pill"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
}

PillPanel::PillPanel(std::shared_ptr<AppModel> model) : model_(std::move(model)) {}

PillPanel::~PillPanel() {
    backdrop_.reset();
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
        auto* stack = new QVBoxLayout(window_);
        stack->setContentsMargins(0, 0, 0, 0);
        view_ = new PillView(model_, this, window_);
        stack->addWidget(view_);
        window_->resize(240, 34);
    }
    // Asked at each show: a compositing manager may start or stop while the application runs.
    composited_ = platform::desktop::compositingActive();
    layout();
    // On every desktop and never in the taskbar; asked before each show, as the window manager forgets it
    // whenever the window is hidden. The one window is shown again and again, never made anew.
    if (!window_->isVisible()) platform::desktop::keepAsFloatingIndicator(window_->winId());
    window_->show();
    window_->raise();
}

void PillPanel::hide() {
    wantsVisible_ = false;
    if (window_) window_->hide();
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
}

void PillPanel::hideBackdrop() {
    backdrop().hide();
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
    return PanelGeometry::upward(window_->frameGeometry(), primaryScreenGeometry());
}

QSizeF PillPanel::frameSize() const {
    return QSizeF(window_->frameGeometry().size());
}

QSizeF PillPanel::resize(PillAnchor anchor) {
    if (!view_) return window_ ? frameSize() : QSizeF();
    view_->updateGeometry();
    const QSizeF size = PanelGeometry::fittedSize(QSizeF(view_->sizeHint()), anchor, model_->settings().get().pill.scale);
    window_->resize(size.toSize());
    return frameSize();
}

void PillPanel::setOrigin(QPointF origin) {
    // A window's position is its frame's, a border the window manager may draw included.
    const QRectF placed(origin, frameSize());
    window_->move(PanelGeometry::downward(placed, primaryScreenGeometry()).topLeft());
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
    window_->setWindowOpacity(model_->settings().get().pill.opacity);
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
    const QPoint position = QCursor::pos();
    return PanelGeometry::upward(QRect(position, QSize(0, 0)), primaryScreenGeometry()).topLeft();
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
        window_->resize(PanelGeometry::previewSize(model_->settings().get().pill, anchor).toSize());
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
