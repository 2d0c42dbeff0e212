/*
 * Draws the label's text itself, in a colour token resolved at every paint and multiplied by an
 * opacity, with optional single-line elision in the middle or at the end. While eliding, QLabel's
 * minimum width is replaced by four ellipsis widths so a layout can shrink the label, and
 * paintEvent elides to the contents width at that moment. Middle elision keeps the full text as
 * the tooltip.
 */
#include "Quendel/UI/Design/TokenLabel.hpp"

#include <QPainter>

namespace quendel::ui {

TokenLabel::TokenLabel(const QString& text, const QFont& font, const DynamicColor* color, QWidget* parent)
    : QLabel(text, parent), color_(color) {
    setFont(font);
    // Plain text, so markup in the text is shown literally.
    setTextFormat(Qt::PlainText);
}

void TokenLabel::setColor(const DynamicColor* color) {
    if (color_ == color) return;
    color_ = color;
    update();
}

void TokenLabel::setOpacity(double opacity) {
    if (opacity_ == opacity) return;
    opacity_ = opacity;
    update();
}

void TokenLabel::setElidesInMiddle(bool elides) {
    elision_ = elides ? Qt::ElideMiddle : Qt::ElideNone;
    setToolTip(elides ? text() : QString());
    updateGeometry();
    update();
}

void TokenLabel::setElidesAtEnd(bool elides) {
    elision_ = elides ? Qt::ElideRight : Qt::ElideNone;
    updateGeometry();
    update();
}

QColor TokenLabel::resolvedColor() const {
    // With no colour token nothing visible is drawn.
    return color_ ? withOpacity(color_->resolve(this), opacity_) : QColor(Qt::transparent);
}

QSize TokenLabel::minimumSizeHint() const {
    if (elision_ == Qt::ElideNone) return QLabel::minimumSizeHint();
    // An ellipsis 10 wide gives a minimum width of 40 whatever the text's length.
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 4, QLabel::minimumSizeHint().height()};
}

void TokenLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(resolvedColor());
    const QRect area = contentsRect();
    if (elision_ != Qt::ElideNone) {
        // The text may have changed through setText since the mode was set, so the tooltip is
        // brought up to date here.
        if (elision_ == Qt::ElideMiddle && toolTip() != text()) setToolTip(text());
        const QString shown = fontMetrics().elidedText(text(), elision_, area.width());
        painter.drawText(area, int(alignment()) | Qt::TextSingleLine, shown);
        return;
    }
    painter.drawText(area, int(alignment()) | (wordWrap() ? Qt::TextWordWrap : 0), text());
}

}  // namespace quendel::ui
