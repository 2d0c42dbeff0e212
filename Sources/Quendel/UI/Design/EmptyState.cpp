/*
 * Builds the empty-list placeholder: a symbol disc above a column holding a title and an optional
 * detail. The constructor takes over the detail view by reparenting it into the text column, and
 * centres and wraps it when it is a label. The column is then centred horizontally between two
 * stretches.
 */
#include "Quendel/UI/Design/EmptyState.hpp"

#include "Quendel/UI/Design/Stacks.hpp"
#include "Quendel/UI/Design/Palette.hpp"
#include "Quendel/UI/Design/Symbols.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Design/Typography.hpp"

#include <QPainter>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quendel::ui {

namespace {

// The symbol centred on a 54 × 54 disc in the card colour.
class SymbolDisc : public QWidget {
public:
    SymbolDisc(std::string symbol, QWidget* parent) : QWidget(parent), symbol_(std::move(symbol)) {
        setFixedSize(54, 54);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::card().resolve(this));
        painter.drawEllipse(QRectF(rect()));
        // The symbol is painted over the whole disc's rect in the tertiary colour.
        Symbols::paint(painter, symbol_, QRectF(rect()), Palette::tertiary().resolve(this), 22, QFont::Light);
    }

private:
    std::string symbol_;
};

}  // namespace

EmptyState::EmptyState(std::string symbol, const QString& title, QWidget* detail, QWidget* parent)
    : QWidget(parent), detail_(detail) {
    // Spacing of 12 between the disc and the text column, with margins of 52 at the top and 24 at
    // the bottom.
    auto* outer = verticalStack(this, 12, {0, 52, 0, 24});
    outer->addWidget(new SymbolDisc(std::move(symbol), this), 0, Qt::AlignHCenter);

    auto* texts = new QWidget(this);
    // Caps the text column at 380 so long titles wrap instead of widening the view.
    texts->setMaximumWidth(maximumTextWidth);
    auto* textLayout = verticalStack(texts, 8);
    title_ = new TokenLabel(title, Typography::rowTitle(), &Palette::label(), texts);
    title_->setAlignment(Qt::AlignHCenter);
    title_->setWordWrap(true);
    textLayout->addWidget(title_);
    // A null detail leaves the title alone in the column. Detail widgets that are not labels keep
    // their own alignment.
    if (detail_) {
        detail_->setParent(texts);
        if (auto* label = qobject_cast<QLabel*>(detail_)) {
            label->setAlignment(Qt::AlignHCenter);
            label->setWordWrap(true);
        }
        textLayout->addWidget(detail_);
    }
    // Centred between two stretches rather than by alignment: wrapped texts then get their height for the width
    // they are really given.
    auto* centre = new QHBoxLayout();
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addStretch(1);
    // A stretch of 1000 against 1 and 1 gives the texts nearly all the spare width up to their
    // cap. The two stretches split whatever is left.
    centre->addWidget(texts, 1000);
    centre->addStretch(1);
    outer->addLayout(centre);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

}  // namespace quendel::ui
