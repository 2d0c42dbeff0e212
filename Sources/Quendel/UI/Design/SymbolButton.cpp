/*
 * Draws a named symbol through Symbols::paint, in a tint resolved at paint time and at a settable
 * opacity. Each setter repaints only when its value actually changes. The button never takes
 * keyboard focus, and it sizes itself to the given frame or, with no frame, to a square derived
 * from the point size.
 */
#include "Quendel/UI/Design/SymbolButton.hpp"

#include "Quendel/UI/Design/Symbols.hpp"

#include <QPainter>

#include <cmath>

namespace quendel::ui {

SymbolButton::SymbolButton(std::string symbol, double points, QFont::Weight weight, const DynamicColor* tint,
                           QSize frame, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), points_(points), weight_(weight), tint_(tint),
      frame_(frame) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolButton::setSymbol(std::string symbol) {
    if (symbol_ == symbol) return;
    symbol_ = std::move(symbol);
    update();
}

void SymbolButton::setTint(const DynamicColor* tint) {
    if (tint_ == tint) return;
    tint_ = tint;
    update();
}

void SymbolButton::setOpacity(double opacity) {
    if (opacity_ == opacity) return;
    opacity_ = opacity;
    update();
}

QSize SymbolButton::sizeHint() const {
    if (frame_.isValid()) return frame_;
    // A default-constructed frame is invalid, so this branch applies. For example, 11 points gives
    // ceil(13.75) = 14, a 14×14 button, like the clear button of the search field.
    const int side = int(std::ceil(points_ * 1.25));
    return {side, side};
}

void SymbolButton::paintEvent(QPaintEvent*) {
    // With no tint or zero opacity nothing is painted, yet the frame still takes clicks.
    if (!tint_ || opacity_ <= 0) return;
    QPainter painter(this);
    painter.setOpacity(opacity_);
    Symbols::paint(painter, symbol_, QRectF(rect()), tint_->resolve(this), points_, weight_);
}

}  // namespace quendel::ui
