#include "Quendel/UI/Design/Typography.hpp"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

namespace quendel::ui {

QFont systemFont(double points, QFont::Weight weight, FontDesign design) {
    QFont font = design == FontDesign::monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                                                  : QGuiApplication::font();
    // Sizes are logical pixels; Qt sizes fonts in typographic points at the screen's logical resolution.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    font.setPointSizeF(points * 72.0 / (dpi > 0 ? dpi : 96.0));
    font.setWeight(weight);
    // No rounded design on this desktop: the standard one with rounded-looking hinting stands in.
    if (design == FontDesign::rounded) font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

namespace Typography {
QFont pageTitle() { return systemFont(20, QFont::DemiBold); }
QFont groupTitle() { return systemFont(12, QFont::Medium); }
QFont rowTitle() { return systemFont(13, QFont::Medium); }
QFont body() { return systemFont(13); }
QFont subtitle() { return systemFont(12); }
QFont control() { return systemFont(12, QFont::Medium); }
QFont caption() { return systemFont(11); }
QFont mono() { return systemFont(11.5, QFont::Normal, FontDesign::monospaced); }
QFont keycap() { return systemFont(12, QFont::Medium, FontDesign::rounded); }
}  // namespace Typography

}  // namespace quendel::ui
