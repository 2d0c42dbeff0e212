/*
 * Draws a text as a key cap with a fixed size policy, so layouts give it exactly its size hint.
 * The hint is the text width plus 12 by the line height plus 4, and painting fills a rounded rect
 * of radius 5 under the centred text.
 */
#include "Quendel/UI/Design/Keycap.hpp"

#include "Quendel/UI/Design/Palette.hpp"
#include "Quendel/UI/Design/Shapes.hpp"
#include "Quendel/UI/Design/Typography.hpp"

#include <QPainter>

namespace quendel::ui {

Keycap::Keycap(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    setFont(Typography::keycap());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Keycap::setText(const QString& text) {
    // Setting the same text does nothing; a new text calls updateGeometry because the size hint
    // depends on the text's width.
    if (text_ == text) return;
    text_ = text;
    updateGeometry();
    update();
}

QSize Keycap::sizeHint() const {
    const QFontMetrics metrics(font());
    // For example, a text 20 wide in a font 14 high gives a 32 × 18 hint.
    return {metrics.horizontalAdvance(text_) + 12, metrics.height() + 4};
}

void Keycap::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(continuousRoundedRect(QRectF(rect()), 5), Palette::cardHover().resolve(this));
    painter.setPen(Palette::label().resolve(this));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text_);
}

}  // namespace quendel::ui
