/*
 * Builds one dictionary row from a hairline above a horizontal line of widgets and keeps them in
 * step with the entry last passed to setEntry. The row keeps a copy of that entry: the state
 * button, a click on the row and the context menu hand it to the toggle action, and the trash
 * button and menu hand it to the remove action. setEntry sets each widget's content and opacity
 * and ends in hoverChanged, which HoverArea also calls as the pointer comes and goes, to show or
 * hide the trash. resizeEvent narrows the heard column in small widths and paintEvent draws the
 * hover background.
 */
#include "Quendel/UI/Terms/TermRow.hpp"

#include "Quendel/Localization/Localization.hpp"
#include "Quendel/UI/Design/Card.hpp"
#include "Quendel/UI/Design/Stacks.hpp"
#include "Quendel/UI/Design/SymbolButton.hpp"
#include "Quendel/UI/Design/Symbols.hpp"
#include "Quendel/UI/Design/Tag.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Design/Typography.hpp"
#include "Quendel/UI/QtText.hpp"

#include <QMenu>
#include <QResizeEvent>
#include <QPainter>

#include <algorithm>

namespace quendel::ui {

namespace {

constexpr int heardWidth = 210;      // the heard column where there is room
constexpr int narrowestHeard = 130;  // and where there is not

}  // namespace

TermRow::TermRow(Action toggle, Action remove, QWidget* parent)
    : HoverArea(parent), toggle_(std::move(toggle)), remove_(std::move(remove)) {
    auto* stack = verticalStack(this, 0);
    hairline_ = new Hairline(44, this);
    stack->addWidget(hairline_);
    line_ = new QWidget(this);
    auto* row = horizontalStack(line_, 12, {14, 8, 14, 8});

    state_ = new SymbolButton("circle", 13, QFont::Normal, &Palette::tertiary(), QSize(18, 18), line_);
    // Passes the entry stored by the latest setEntry, so a click acts on the entry as last shown.
    QObject::connect(state_, &QAbstractButton::clicked, this, [this] { toggle_(entry_); });
    row->addWidget(state_, 0, Qt::AlignVCenter);

    heard_ = new TokenLabel({}, Typography::body(), &Palette::label(), line_);
    heard_->setElidesAtEnd(true);
    heard_->setFixedWidth(heardWidth);
    row->addWidget(heard_, 0, Qt::AlignVCenter);

    arrow_ = new SymbolView("arrow.right", 9, QFont::DemiBold, &Palette::tertiary(), line_);
    row->addWidget(arrow_, 0, Qt::AlignVCenter);

    written_ = new TokenLabel({}, Typography::mono(), &Palette::label(), line_);
    written_->setElidesAtEnd(true);
    written_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    row->addWidget(written_, 0, Qt::AlignVCenter);

    own_ = new Tag(q(L(Phrase::termsOwnTag)), Tag::Tone::neutral, line_);
    row->addWidget(own_, 0, Qt::AlignVCenter);

    row->addStretch(1);

    trash_ = new SymbolButton("trash", 11, QFont::Normal, &Palette::secondary(), QSize(20, 20), line_);
    trash_->setToolTip(q(L(Phrase::termsDeleteEntry)));
    // Invisible but still laid out, so revealing it on hover moves none of the other widgets.
    trash_->setOpacity(0);
    QObject::connect(trash_, &QAbstractButton::clicked, this, [this] { remove_(entry_); });
    row->addWidget(trash_, 0, Qt::AlignVCenter);

    stack->addWidget(line_);
    // A click elsewhere on the row does the same as the state button.
    onClick([this] { toggle_(entry_); });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TermRow::setEntry(const TermEntry& entry, bool isCustom, bool hairlineAbove) {
    entry_ = entry;
    custom_ = isCustom;
    hairline_->setVisible(hairlineAbove);
    state_->setSymbol(entry.isEnabled ? "checkmark.circle.fill" : "circle");
    state_->setTint(entry.isEnabled ? &Palette::label() : &Palette::tertiary());
    state_->setToolTip(q(L(entry.isEnabled ? Phrase::termsDisableEntry : Phrase::termsEnableEntry)));
    heard_->setText(q(entry.heard));
    written_->setText(q(entry.written));
    own_->setVisible(isCustom);
    // A switched-off entry dims all its content widgets together to 0.45.
    const double opacity = contentOpacity();
    for (TokenLabel* label : {heard_, written_}) label->setOpacity(opacity);
    state_->setOpacity(opacity);
    own_->setOpacity(opacity);
    // Reapplied because contentOpacity may have changed while the pointer was already over the
    // row.
    hoverChanged();
}

void TermRow::resizeEvent(QResizeEvent* event) {
    HoverArea::resizeEvent(event);
    // In a narrow window the heard column gives up some of its width to the written one, the same in every row
    // of the list, so the arrows stay in line.
    const int wanted = std::clamp(width() * 2 / 5, narrowestHeard, heardWidth);
    // Set only on a change, since setFixedWidth asks for another layout pass.
    if (heard_->width() != wanted) heard_->setFixedWidth(wanted);
}

void TermRow::hoverChanged() {
    // Shown only while hovering, at the content's opacity, so a switched-off row's trash is dimmed
    // too.
    trash_->setOpacity(hovering() ? contentOpacity() : 0.0);
}

QMenu* TermRow::makeContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    // The first item's label follows the entry's state at the moment the menu is made.
    menu->addAction(q(L(entry_.isEnabled ? Phrase::termsDisable : Phrase::termsEnable)), this, [this] { toggle_(entry_); });
    menu->addAction(q(L(Phrase::termsDelete)), this, [this] { remove_(entry_); });
    return menu;
}

void TermRow::paintEvent(QPaintEvent*) {
    // Nothing is drawn before the hover fade starts; the fill then follows the hover amount and
    // covers only the line below the hairline.
    if (hoverAmount() <= 0) return;
    QPainter painter(this);
    painter.setOpacity(hoverAmount());
    painter.fillRect(line_->geometry(), Palette::cardHover().resolve(this));
}

}  // namespace quendel::ui
