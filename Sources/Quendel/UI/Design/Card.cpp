/*
 * Paints the group card as a rounded shape in the card colour under a margin-free, spacing-free
 * column of content. Also draws the hairline separator.
 */
#include "Quendel/UI/Design/Card.hpp"

#include "Quendel/UI/Design/Palette.hpp"
#include "Quendel/UI/Design/Shapes.hpp"

#include <QPainter>

namespace quendel::ui {

Card::Card(QWidget* parent) : QWidget(parent), stack_(new QVBoxLayout(this)) {
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(0);
}

void Card::add(QWidget* content) {
    stack_->addWidget(content);
}

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Only the background is painted here; child views draw over it.
    painter.fillPath(continuousRoundedRect(QRectF(rect()), cornerRadius), Palette::card().resolve(this));
}

Hairline::Hairline(double inset, QWidget* parent) : QWidget(parent), inset_(inset) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Clicks pass through to the views beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Hairline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The width is held at zero when the inset exceeds the view's width.
    const QRectF line(inset_, 0, std::max(0.0, width() - inset_), 1);
    painter.fillRect(line, Palette::separator().resolve(this));
}

}  // namespace quendel::ui
