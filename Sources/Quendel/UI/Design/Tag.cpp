/*
 * Draws a short text centred on a capsule whose fill and text colour both come from the tag's
 * tone, resolved for the widget's appearance at every paint. The size hint is the text's advance
 * and font height plus fixed padding, and the fixed size policy keeps the widget at that size.
 * Changing the text therefore updates the geometry as well as repainting, while changing the
 * opacity only repaints.
 */
#include "Quendel/UI/Design/Tag.hpp"

#include "Quendel/UI/Design/Shapes.hpp"
#include "Quendel/UI/Design/Typography.hpp"

#include <QPainter>

#include <cmath>

namespace quendel::ui {

namespace {

// Padding on each side of the text: a text 40 wide in a font 15 high gives a hint of 56 by 22.
constexpr double horizontalPadding = 8;
constexpr double verticalPadding = 3.5;

}  // namespace

Tag::Tag(const QString& text, Tone tone, QWidget* parent) : QWidget(parent), text_(text), tone_(tone) {
    setFont(systemFont(12));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Tag::setText(const QString& text) {
    if (text_ == text) return;
    text_ = text;
    updateGeometry();
    update();
}

void Tag::setOpacity(double opacity) {
    if (opacity_ == opacity) return;
    opacity_ = opacity;
    update();
}

// Neutral, and any value outside the switch, falls through to the secondary colour.
const DynamicColor& Tag::textColor(Tone tone) {
    switch (tone) {
    case Tone::positive: return Palette::positive();
    case Tone::attention: return Palette::attention();
    case Tone::neutral: break;
    }
    return Palette::secondary();
}

// The positive and attention capsules use their own text colour at low opacity (0.12 and 0.14), so
// the text stays readable over its tint. Neutral uses the card hover colour instead.
QColor Tag::fill(Tone tone, Appearance appearance) {
    switch (tone) {
    case Tone::positive: return withOpacity(Palette::positive().resolve(appearance), 0.12);
    case Tone::attention: return withOpacity(Palette::attention().resolve(appearance), 0.14);
    case Tone::neutral: break;
    }
    return Palette::cardHover().resolve(appearance);
}

QSize Tag::sizeHint() const {
    const QFontMetricsF metrics(font());
    return {int(std::ceil(metrics.horizontalAdvance(text_) + 2 * horizontalPadding)),
            int(std::ceil(metrics.height() + 2 * verticalPadding))};
}

void Tag::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    painter.fillPath(capsule(QRectF(rect())), fill(tone_, appearanceOf(this)));
    painter.setPen(textColor(tone_).resolve(this));
    painter.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, text_);
}

}  // namespace quendel::ui
