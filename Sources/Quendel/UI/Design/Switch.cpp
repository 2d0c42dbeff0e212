/*
 * Paints a checkable button as a capsule track with a round knob. Both colour tokens are resolved
 * against the widget on every paint, and checking itself comes from QAbstractButton.
 */
#include "Quendel/UI/Design/Switch.hpp"

#include "Quendel/UI/Design/Palette.hpp"
#include "Quendel/UI/Design/Shapes.hpp"

#include <QPainter>

namespace quendel::ui {

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // When disabled, the whole switch is drawn at 40% opacity instead of switching to other
    // colours.
    painter.setOpacity(isEnabled() ? 1.0 : 0.4);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.fillPath(capsule(track), isChecked() ? Palette::accentFill().resolve(this) : Palette::selection().resolve(this));
    // The knob is inset 2 on every side of the track. At the 34×20 size hint the track is
    // (1,1,32,18), so the knob is 14 wide: x = 3 when off, and 33 − 2 − 14 = 17 when on.
    const double knob = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? Palette::accentText().resolve(this) : Palette::content().resolve(this));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

}  // namespace quendel::ui
