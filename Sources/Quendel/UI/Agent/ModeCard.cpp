/*
 * Shows one polishing mode as a clickable card with its symbol, title and wrapping summary in a
 * row. setSelected retints the symbol and moves the fade target to 1 or 0, and paintEvent mixes
 * the card colour with the selection colour by the fade's current value. Size and height queries
 * are forwarded to the inner layout, so the card's height follows how its summary wraps at a given
 * width.
 */
#include "Quendel/UI/Agent/ModeCard.hpp"

#include "Quendel/UI/Design/Palette.hpp"
#include "Quendel/UI/Design/Shapes.hpp"
#include "Quendel/UI/Design/Stacks.hpp"
#include "Quendel/UI/Design/StateFade.hpp"
#include "Quendel/UI/Design/Symbols.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Design/Typography.hpp"

#include <QPainter>

namespace quendel::ui {

ModeCard::ModeCard(const PolishMode& mode, QWidget* parent)
    : QAbstractButton(parent), mode_(mode), fade_(new StateFade(this, 0, 140)) {
    auto* row = horizontalStack(this, 10, {11, 11, 11, 11});
    symbol_ = new SymbolView(mode.symbol, 14, QFont::Normal, &Palette::secondary(), this);
    // The fixed width keeps titles aligned across cards whatever the symbol's shape.
    symbol_->setFixedWidth(20);
    row->addWidget(symbol_, 0, Qt::AlignTop);
    auto* texts = new QWidget(this);
    auto* textStack = verticalStack(texts, 2);
    title_ = new TokenLabel(QString::fromStdString(mode.title), systemFont(13, QFont::Medium), &Palette::label(), texts);
    summary_ = new TokenLabel(QString::fromStdString(mode.summary), systemFont(11.5), &Palette::tertiary(), texts);
    summary_->setWordWrap(true);
    textStack->addWidget(title_);
    textStack->addWidget(summary_);
    row->addWidget(texts, 1, Qt::AlignTop);
    // The children pass mouse events through, so a click anywhere on the card reaches the button.
    for (QWidget* child : {static_cast<QWidget*>(symbol_), texts, static_cast<QWidget*>(title_),
                           static_cast<QWidget*>(summary_)}) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy([] {
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Height-for-width lets a parent layout, such as the agent page's grid, ask the card's
        // height at its column width.
        policy.setHeightForWidth(true);
        return policy;
    }());
}

void ModeCard::setSelected(bool selected) {
    selected_ = selected;
    // Selection changes both the symbol tint and the background fade, and either can be undone by
    // passing false.
    symbol_->setTint(selected ? &Palette::label() : &Palette::secondary());
    fade_->setTarget(selected ? 1 : 0);
}

QSize ModeCard::sizeHint() const {
    return layout()->sizeHint();
}

QSize ModeCard::minimumSizeHint() const {
    return layout()->minimumSize();
}

int ModeCard::heightForWidth(int width) const {
    // The inner layout gives the height the wrapped summary needs at this width.
    return layout()->heightForWidth(width);
}

void ModeCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The fill is mixed from the two palette colours by the fade's current value, resolved for
    // this widget on each paint.
    painter.fillPath(continuousRoundedRect(QRectF(rect()), 10),
                     mixed(Palette::card().resolve(this), Palette::selection().resolve(this), fade_->value()));
}

}  // namespace quendel::ui
