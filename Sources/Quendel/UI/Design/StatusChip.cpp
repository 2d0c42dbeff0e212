/*
 * Puts a tone-coloured symbol and label side by side, then names the whole chip for accessibility
 * by its text.
 */
#include "Quendel/UI/Design/StatusChip.hpp"

#include "Quendel/UI/Design/Stacks.hpp"
#include "Quendel/UI/Design/Symbols.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Design/Typography.hpp"

#include <QHBoxLayout>

namespace quendel::ui {

const DynamicColor& StatusChip::toneColor(Tone tone) {
    switch (tone) {
    case Tone::positive: return Palette::positive();
    case Tone::attention: return Palette::attention();
    case Tone::neutral: return Palette::secondary();
    }
    // Reached only when tone holds a value that is none of the three enumerators; it falls back to
    // the neutral colour.
    return Palette::secondary();
}

StatusChip::StatusChip(std::string symbol, const QString& text, Tone tone, QWidget* parent)
    : QWidget(parent), tone_(tone) {
    auto* layout = horizontalStack(this, 5);
    symbol_ = new SymbolView(std::move(symbol), 11, QFont::DemiBold, &toneColor(tone), this);
    label_ = new TokenLabel(text, Typography::subtitle(), &toneColor(tone), this);
    layout->addWidget(symbol_, 0, Qt::AlignVCenter);
    layout->addWidget(label_, 0, Qt::AlignVCenter);
    setAccessibleName(text);
    // The symbol's accessible name is emptied, so only the chip's text is announced.
    symbol_->setAccessibleName(QString());
}

}  // namespace quendel::ui
