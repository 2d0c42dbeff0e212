/*
 * Paints a button whose surface colour eases between state colours with a QVariantAnimation.
 * Hover, press, release and enable changes each call fadeToState, which animates from the colour
 * shown to the new target. At rest, paintEvent uses the current target directly, so an appearance
 * change shows at once. The focus ring follows hasFocus without a fade, and clicks count only on
 * the rounded surface, not the ring room around it.
 */
#include "Quendel/UI/Design/QuietButton.hpp"

#include "Quendel/UI/Design/Palette.hpp"
#include "Quendel/UI/Design/Shapes.hpp"
#include "Quendel/UI/Design/Typography.hpp"

#include <QEnterEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace quendel::ui {

namespace {

constexpr double buttonCornerRadius = 7;

}  // namespace

QuietButton::QuietButton(const QString& text, Role role, QWidget* parent)
    : QAbstractButton(parent), role_(role), fade_(new QVariantAnimation(this)) {
    setText(text);
    setFont(Typography::control());
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    fade_->setDuration(Metrics::stateFadeMilliseconds);
    fade_->setEasingCurve(Metrics::stateFadeCurve());
    // Each step stores the interpolated colour and repaints; QVariantAnimation interpolates QColor
    // values.
    QObject::connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shown_ = value.value<QColor>();
        update();
    });
    // Pressing and releasing change isDown, which targetSurfaceColor reads.
    QObject::connect(this, &QAbstractButton::pressed, this, [this] { fadeToState(); });
    QObject::connect(this, &QAbstractButton::released, this, [this] { fadeToState(); });
    // Starts at the target colour, so the first paint needs no fade.
    shown_ = targetSurfaceColor();
}

QColor QuietButton::targetSurfaceColor() const {
    // Press outranks hover. For example, a hovered prominent button shows the accent fill at 0.9
    // alpha, and at 0.78 while held down.
    const bool pressed = isDown();
    if (role_ == Role::prominent) {
        const QColor fill = Palette::accentFill().resolve(this);
        if (pressed) return withOpacity(fill, 0.78);
        if (hovering_) return withOpacity(fill, 0.9);
        return fill;
    }
    // Normal and destructive buttons share the same surfaces; only their label colour differs.
    if (pressed) return Palette::selection().resolve(this);
    if (hovering_) return withOpacity(Palette::selection().resolve(this), 0.7);
    return Palette::cardHover().resolve(this);
}

QColor QuietButton::labelColor() const {
    switch (role_) {
    case Role::normal: return Palette::label().resolve(this);
    case Role::destructive: return Palette::negative().resolve(this);
    case Role::prominent: return Palette::accentText().resolve(this);
    }
    // Reached only for a Role value outside the three listed.
    return Palette::label().resolve(this);
}

QRectF QuietButton::surfaceRect() const {
    // Inset by ringRoom on every side: a 100 × 30 widget has a 96 × 26 surface at (2, 2).
    return QRectF(rect()).adjusted(ringRoom, ringRoom, -ringRoom, -ringRoom);
}

QSize QuietButton::sizeHint() const {
    return sizeFor(text());
}

QSize QuietButton::sizeFor(const QString& text) {
    // The label in the control font, padded 11 by 5, with room for the ring on every side.
    const QFontMetrics metrics(Typography::control());
    // Measured in the control font, not the widget's current font. A label 40 wide and 16 high
    // gives 62 × 26, then 66 × 30 with the ring room.
    const int width = metrics.horizontalAdvance(text) + 2 * 11;
    const int height = metrics.height() + 2 * 5;
    return {width + int(2 * ringRoom), height + int(2 * ringRoom)};
}

void QuietButton::fadeToState() {
    const QColor target = targetSurfaceColor();
    // Stopping first makes a new fade start from the colour shown mid-way. A hidden button jumps
    // straight to the target, since no frames would be seen.
    fade_->stop();
    if (!isVisible()) {
        shown_ = target;
        return;
    }
    fade_->setStartValue(shown_);
    fade_->setEndValue(target);
    fade_->start();
}

void QuietButton::paintEvent(QPaintEvent*) {
    // The appearance may have changed since the last fade: at rest the surface is always the current token.
    if (fade_->state() != QAbstractAnimation::Running) shown_ = targetSurfaceColor();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The disabled opacity of 0.4 covers everything painted after it, the ring included.
    painter.setOpacity(contentOpacity());
    const QRectF surface = surfaceRect();
    painter.fillPath(continuousRoundedRect(surface, buttonCornerRadius), shown_);
    painter.setPen(labelColor());
    painter.setFont(font());
    painter.drawText(surface, Qt::AlignCenter | Qt::TextSingleLine, text());
    if (showsFocusRing()) {
        // Stroked inside an outline grown by 1.5: the band from 1.5 outside the surface to 0.5 inside it.
        const QRectF outline = surface.adjusted(-1.5, -1.5, 1.5, 1.5);
        painter.setPen(QPen(Palette::focusRing().resolve(this), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(continuousRoundedRect(outline.adjusted(1, 1, -1, -1), buttonCornerRadius));
    }
}

bool QuietButton::hitButton(const QPoint& position) const {
    // Points in the ring room or outside the rounded corners do not count as hits.
    return continuousRoundedRect(surfaceRect(), buttonCornerRadius).contains(QPointF(position));
}

void QuietButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // Set before fadeToState, because targetSurfaceColor reads it.
    hovering_ = true;
    fadeToState();
}

void QuietButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    fadeToState();
}

void QuietButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    // The surface colours do not depend on being enabled; the disabled look comes from
    // contentOpacity at paint time.
    if (event->type() == QEvent::EnabledChange) fadeToState();
}

// The ring comes and goes at once, without a fade.
void QuietButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    // showsFocusRing reads hasFocus while painting, so a repaint is enough.
    update();
}

void QuietButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    update();
}

}  // namespace quendel::ui
