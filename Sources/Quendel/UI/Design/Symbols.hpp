#pragma once

#include "Quendel/UI/Design/Palette.hpp"

#include <QFont>
#include <QRectF>
#include <QWidget>

#include <string>
#include <string_view>

class QPainter;

namespace quendel::ui {

// The symbol images the interface names ("waveform", "info.circle", "mic", ...): the desktop icon theme's
// symbolic icon where it has one, tinted in the given colour, else our own drawing of the same name.
namespace Symbols {
// Paints the symbol centred in the box, as large as a glyph of `points` would be.
void paint(QPainter& painter, std::string_view name, const QRectF& box, const QColor& color, double points,
           QFont::Weight weight = QFont::Normal);
// Whether we draw the name ourselves (every name the interface uses).
bool isKnown(std::string_view name);
}  // namespace Symbols

// A symbol as a widget: a square box of the symbol's size unless given a fixed size, tinted with a token.
class SymbolView : public QWidget {
public:
    SymbolView(std::string name, double points, QFont::Weight weight, const DynamicColor* tint,
               QWidget* parent = nullptr);

    void setTint(const DynamicColor* tint);
    void setName(std::string name);
    const std::string& name() const { return name_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string name_;
    double points_;
    QFont::Weight weight_;
    const DynamicColor* tint_;
};

}  // namespace quendel::ui
