/*
 * Draws a focus outline as a sibling widget over its target. An event filter on the target re-runs
 * follow on each move, resize, show or hide. setShown animates an opacity that paintEvent applies
 * when stroking the outline. focusRing builds a ring and sets its state in one call.
 */
#include "Quendel/UI/Design/FocusRing.hpp"

#include "Quendel/UI/Design/Palette.hpp"
#include "Quendel/UI/Design/Shapes.hpp"
#include "Quendel/UI/Design/Typography.hpp"

#include <QEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace quendel::ui {

namespace {

constexpr int room = 2;  // the ring reaches 1.5 beyond the view

}  // namespace

FocusRing::FocusRing(QWidget* target, double cornerRadius)
    : QWidget(target->parentWidget()), target_(target), cornerRadius_(cornerRadius), fade_(new QVariantAnimation(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    fade_->setDuration(Metrics::stateFadeMilliseconds);
    fade_->setEasingCurve(Metrics::stateFadeCurve());
    QObject::connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        opacity_ = value.toDouble();
        update();
    });
    target->installEventFilter(this);
    follow();
    show();
}

void FocusRing::setShown(bool shown) {
    if (shown_ == shown) return;
    shown_ = shown;
    fade_->stop();
    // A hidden ring jumps straight to its end opacity. A visible one fades from its current value,
    // so reversing mid-fade never jumps.
    if (!isVisible()) {
        opacity_ = shown ? 1 : 0;
        return;
    }
    fade_->setStartValue(opacity_);
    fade_->setEndValue(shown ? 1.0 : 0.0);
    fade_->start();
}

void FocusRing::follow() {
    // The target may already be destroyed, in which case the guarded pointer is null.
    if (!target_) return;
    setGeometry(target_->geometry().adjusted(-room, -room, room, room));
    setVisible(target_->isVisible());
    // Kept above its siblings so the target cannot cover it.
    raise();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == target_) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide: follow(); break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::paintEvent(QPaintEvent*) {
    if (opacity_ <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    const QRectF bounds = QRectF(rect()).adjusted(room, room, -room, -room);
    const QRectF outline = bounds.adjusted(-1.5, -1.5, 1.5, 1.5);
    painter.setPen(QPen(Palette::focusRing().resolve(this), 2));
    // The path runs 0.5 outside the view, so the 2-wide pen covers from 1.5 outside to 0.5 inside,
    // all within the 2 of room.
    painter.drawPath(continuousRoundedRect(outline.adjusted(1, 1, -1, -1), cornerRadius_));
}

FocusRing* focusRing(QWidget* view, bool shown, double cornerRadius) {
    auto* ring = new FocusRing(view, cornerRadius);
    ring->setShown(shown);
    return ring;
}

}  // namespace quendel::ui
