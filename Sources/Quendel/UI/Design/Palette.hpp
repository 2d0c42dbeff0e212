#pragma once

#include <QColor>

class QWidget;

namespace quendel::ui {

// The light or dark appearance a view is drawn in.
enum class Appearance { light, dark };

// The appearance in effect for a widget: the nearest one forced on it or on a parent (forceAppearance), else
// the application's, which is dark when its window colour is a dark one. Nullptr asks for the application's.
Appearance appearanceOf(const QWidget* widget);
// Forces an appearance on a widget and everything inside it, or lifts the force (nullopt-like: `inherit`).
void forceAppearance(QWidget* widget, Appearance appearance);
void inheritAppearance(QWidget* widget);

// A colour with a light and a dark variant, resolved where it is drawn.
struct DynamicColor {
    QColor light;
    QColor dark;

    const QColor& resolve(Appearance appearance) const { return appearance == Appearance::dark ? dark : light; }
    const QColor& resolve(const QWidget* widget) const { return resolve(appearanceOf(widget)); }
};

// The interface's colour tokens. Each is made on first use and never changes.
namespace Palette {
const DynamicColor& sidebar();
const DynamicColor& content();
const DynamicColor& card();
const DynamicColor& cardHover();
const DynamicColor& selection();
const DynamicColor& separator();
const DynamicColor& borderStrong();
const DynamicColor& label();
const DynamicColor& secondary();
const DynamicColor& tertiary();
const DynamicColor& accentFill();
const DynamicColor& accentText();
const DynamicColor& positive();
const DynamicColor& attention();
const DynamicColor& negative();
// The desktop's keyboard-focus colour (its highlight), the same in both appearances.
const DynamicColor& focusRing();
}  // namespace Palette

// A grey level as an opaque colour, and black or white at an opacity.
QColor grey(double level);
QColor blackAt(double opacity);
QColor whiteAt(double opacity);
// A colour with its alpha multiplied.
QColor withOpacity(QColor color, double opacity);
// The colour a fraction t (0 to 1) of the way from one colour to another, alpha included.
QColor mixed(const QColor& from, const QColor& to, double t);

}  // namespace quendel::ui
