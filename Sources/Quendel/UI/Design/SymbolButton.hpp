#pragma once

#include "Quendel/UI/Design/Palette.hpp"

#include <QAbstractButton>
#include <QFont>

#include <string>

namespace quendel::ui {

// A plain, borderless button that shows only a symbol in a colour token, centred in its frame; the whole frame
// takes clicks.
class SymbolButton : public QAbstractButton {
public:
    SymbolButton(std::string symbol, double points, QFont::Weight weight, const DynamicColor* tint, QSize frame = {},
                 QWidget* parent = nullptr);

    void setSymbol(std::string symbol);
    const std::string& symbol() const { return symbol_; }
    void setTint(const DynamicColor* tint);
    const DynamicColor* tint() const { return tint_; }
    // The opacity it is drawn at (it keeps its place and takes clicks at every opacity).
    void setOpacity(double opacity);
    double opacity() const { return opacity_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    double points_;
    QFont::Weight weight_;
    const DynamicColor* tint_;
    QSize frame_;
    double opacity_ = 1;
};

}  // namespace quendel::ui
