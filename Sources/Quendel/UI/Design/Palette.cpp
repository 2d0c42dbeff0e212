/*
 * Holds colour helpers and the palette tokens, each a light and dark pair picked per widget at
 * paint time. appearanceOf walks from a widget up through its parents to the nearest one with a
 * forced appearance property. Without one, it falls back to the application palette's window
 * lightness. forceAppearance and inheritAppearance set or clear that property and repaint the
 * widget. The tokens are built on first call and kept for the program's life.
 */
#include "Quendel/UI/Design/Palette.hpp"

#include <QApplication>
#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace quendel::ui {

namespace {

// Dynamic property name: 1 means dark, and any other valid value means light.
constexpr const char* appearanceProperty = "quendelAppearance";

// The first level is the light variant and the second the dark.
DynamicColor greys(double light, double dark) { return {grey(light), grey(dark)}; }
DynamicColor rgbPair(double lr, double lg, double lb, double dr, double dg, double db) {
    return {QColor::fromRgbF(float(lr), float(lg), float(lb)), QColor::fromRgbF(float(dr), float(dg), float(db))};
}

}  // namespace

QColor grey(double level) {
    // Takes a level from 0 to 1 on each RGB channel, fully opaque.
    const auto g = static_cast<float>(level);
    return QColor::fromRgbF(g, g, g);
}
QColor blackAt(double opacity) { return QColor::fromRgbF(0, 0, 0, static_cast<float>(opacity)); }
QColor whiteAt(double opacity) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity)); }
QColor withOpacity(QColor color, double opacity) {
    // Multiplies the existing alpha, so 0.5 alpha with opacity 0.7 gives 0.35.
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

QColor mixed(const QColor& from, const QColor& to, double t) {
    // Values of t outside 0..1 return an end colour unchanged. Otherwise each channel, alpha
    // included, is mixed separately: red 0 to 1 at t = 0.25 gives 0.25.
    if (t <= 0) return from;
    if (t >= 1) return to;
    const auto mix = [t](float a, float b) { return a + static_cast<float>(t) * (b - a); };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()), mix(from.blueF(), to.blueF()),
                            mix(from.alphaF(), to.alphaF()));
}

Appearance appearanceOf(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant forced = w->property(appearanceProperty);
        // The nearest widget with the property wins, even over a parent that forces the other
        // appearance.
        if (forced.isValid()) return forced.toInt() == 1 ? Appearance::dark : Appearance::light;
    }
    // Only a dark appearance draws dark variants; everything else is light.
    return QApplication::palette().color(QPalette::Window).lightness() < 128 ? Appearance::dark : Appearance::light;
}

void forceAppearance(QWidget* widget, Appearance appearance) {
    // Stored as 1 or 0 to match the toInt() == 1 test in appearanceOf.
    widget->setProperty(appearanceProperty, appearance == Appearance::dark ? 1 : 0);
    widget->update();
}

void inheritAppearance(QWidget* widget) {
    // An invalid QVariant removes the dynamic property, so appearanceOf looks further up the
    // parents.
    widget->setProperty(appearanceProperty, QVariant());
    widget->update();
}

namespace Palette {
// Function-local statics: made once, on first read, safely when threads race.
const DynamicColor& sidebar() { static const DynamicColor c = greys(0.965, 0.125); return c; }
// The light variant is pure white, the dark one nearly black.
const DynamicColor& content() { static const DynamicColor c = greys(1.0, 0.105); return c; }
const DynamicColor& card() { static const DynamicColor c = greys(0.955, 0.175); return c; }
const DynamicColor& cardHover() { static const DynamicColor c = greys(0.925, 0.215); return c; }
const DynamicColor& selection() { static const DynamicColor c = greys(0.9, 0.235); return c; }
const DynamicColor& separator() { static const DynamicColor c{blackAt(0.07), whiteAt(0.08)}; return c; }
const DynamicColor& borderStrong() { static const DynamicColor c{blackAt(0.13), whiteAt(0.16)}; return c; }
const DynamicColor& label() { static const DynamicColor c{blackAt(0.87), whiteAt(0.92)}; return c; }
const DynamicColor& secondary() { static const DynamicColor c{blackAt(0.56), whiteAt(0.56)}; return c; }
const DynamicColor& tertiary() { static const DynamicColor c{blackAt(0.42), whiteAt(0.42)}; return c; }
// Inverts with the appearance (near black in light, near white in dark); accentText is its
// opposite, so text on the fill keeps contrast.
const DynamicColor& accentFill() { static const DynamicColor c = greys(0.13, 0.93); return c; }
const DynamicColor& accentText() { static const DynamicColor c = greys(1.0, 0.08); return c; }
// Arguments are the light red, green and blue, then the dark ones.
const DynamicColor& positive() { static const DynamicColor c = rgbPair(0.13, 0.6, 0.28, 0.3, 0.78, 0.42); return c; }
const DynamicColor& attention() { static const DynamicColor c = rgbPair(0.85, 0.5, 0.05, 1.0, 0.65, 0.15); return c; }
const DynamicColor& negative() { static const DynamicColor c = rgbPair(0.82, 0.16, 0.16, 1.0, 0.35, 0.33); return c; }
const DynamicColor& focusRing() {
    // Read once, on first call, from the application palette; a later palette change does not
    // reach this token.
    static const DynamicColor c = [] {
        const QColor highlight = QApplication::palette().color(QPalette::Highlight);
        return DynamicColor{highlight, highlight};
    }();
    return c;
}
}  // namespace Palette

}  // namespace quendel::ui
