/*
 * Draws a progress bar 6 high and as wide as its place. It fills a capsule track first, then a
 * second capsule from the left edge over the shown fraction. setFraction repaints only when the
 * value changes.
 */
#include "Quendel/UI/Design/LinearProgress.hpp"

#include "Quendel/UI/Design/Palette.hpp"
#include "Quendel/UI/Design/Shapes.hpp"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quendel::ui {

LinearProgress::LinearProgress(double fraction, QWidget* parent) : QWidget(parent), fraction_(fraction) {
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LinearProgress::setFraction(double fraction) {
    // NaN never compares equal to itself, so setting NaN always repaints.
    if (fraction_ == fraction) return;
    fraction_ = fraction;
    update();
}

void LinearProgress::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect());
    painter.fillPath(capsule(track), Palette::selection().resolve(this));
    // NaN shows as 0, and 1.4 shows as 1.
    const double shown = std::isnan(fraction_) ? 0.0 : std::clamp(fraction_, 0.0, 1.0);
    if (shown <= 0) return;
    // The fill is never narrower than it is high, so a small fraction still draws a round dot: a
    // 120 × 6 track at 0.02 gives 2.4, raised to 6.
    painter.fillPath(capsule(QRectF(track.topLeft(), QSizeF(std::max(track.height(), track.width() * shown), track.height()))),
                     Palette::accentFill().resolve(this));
}

}  // namespace quendel::ui
