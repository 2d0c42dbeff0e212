#pragma once

#include "Quendel/Core/Settings/PolishMode.hpp"

#include <QAbstractButton>

namespace quendel::ui {

class StateFade;
class SymbolView;
class TokenLabel;

// One polish mode on the agent page: its symbol, title and summary on a rounded card that takes the selection
// fill when it is the chosen mode (easing over 0.14 s). The whole card takes clicks.
class ModeCard : public QAbstractButton {
public:
    explicit ModeCard(const PolishMode& mode, QWidget* parent = nullptr);

    const PolishMode& mode() const { return mode_; }
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    SymbolView* symbol() const { return symbol_; }
    TokenLabel* titleLabel() const { return title_; }
    TokenLabel* summaryLabel() const { return summary_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PolishMode mode_;
    bool selected_ = false;
    StateFade* fade_;
    SymbolView* symbol_;
    TokenLabel* title_;
    TokenLabel* summary_;
};

}  // namespace quendel::ui
