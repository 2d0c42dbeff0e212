#pragma once

#include "Quendel/UI/Design/Palette.hpp"

#include <QWidget>

#include <string>

namespace quendel::ui {

class SymbolView;
class TokenLabel;

// A state in words with its symbol, both in the tone's colour, without any background; read by assistive
// technology as one element.
class StatusChip : public QWidget {
public:
    enum class Tone { positive, attention, neutral };

    StatusChip(std::string symbol, const QString& text, Tone tone, QWidget* parent = nullptr);

    Tone tone() const { return tone_; }
    static const DynamicColor& toneColor(Tone tone);
    SymbolView* symbol() const { return symbol_; }
    TokenLabel* label() const { return label_; }

private:
    Tone tone_;
    SymbolView* symbol_;
    TokenLabel* label_;
};

}  // namespace quendel::ui
