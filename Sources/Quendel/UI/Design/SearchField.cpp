/*
 * Builds a search row as a horizontal stack. The stack holds a magnifying-glass symbol, a text
 * field that takes all the stretch, and a clear button that starts hidden. The field's textChanged
 * signal is the single path for every change: it shows or hides the clear button and forwards the
 * text to the callback. paintEvent draws the rounded card background only when the style's onCard
 * is set; otherwise the widget paints nothing of its own.
 */
#include "Quendel/UI/Design/SearchField.hpp"

#include "Quendel/UI/Design/Shapes.hpp"
#include "Quendel/UI/Design/Stacks.hpp"
#include "Quendel/UI/Design/SymbolButton.hpp"
#include "Quendel/UI/Design/Symbols.hpp"
#include "Quendel/UI/Design/TextField.hpp"
#include "Quendel/UI/Design/Typography.hpp"

#include <QPainter>

namespace quendel::ui {

SearchField::SearchField(const QString& placeholder, Style style, QWidget* parent) : QWidget(parent), style_(style) {
    // The padding is there only on a card, so the glass and the text keep clear of the rounded
    // background's edge.
    row_ = horizontalStack(this, 7, style.onCard ? QMargins(10, 7, 10, 7) : QMargins());
    auto* glass = new SymbolView("magnifyingglass", style.symbolPoints, QFont::Normal, &Palette::tertiary(), this);
    row_->addWidget(glass, 0, Qt::AlignVCenter);
    field_ = new TextField(placeholder, systemFont(style.fontPoints), this);
    row_->addWidget(field_, 1, Qt::AlignVCenter);
    clear_ = new SymbolButton("xmark.circle.fill", 11, QFont::Normal, &Palette::tertiary(), {}, this);
    clear_->hide();
    row_->addWidget(clear_, 0, Qt::AlignVCenter);
    // The button only clears the field; the field's textChanged then hides the button and runs the
    // callback, so this path needs no notification of its own.
    QObject::connect(clear_, &QAbstractButton::clicked, this, [this] { field_->clear(); });
    QObject::connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        clear_->setVisible(!text.isEmpty());
        // The callback is optional; with none set, only the button visibility follows the text.
        if (changed_) changed_(text);
    });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString SearchField::text() const {
    return field_->text();
}

void SearchField::paintEvent(QPaintEvent*) {
    if (!style_.onCard) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(continuousRoundedRect(QRectF(rect()), 7), Palette::card().resolve(this));
}

}  // namespace quendel::ui
