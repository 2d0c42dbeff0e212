#pragma once

#include <QEasingCurve>
#include <QFont>

namespace quendel::ui {

// The system font's designs the interface uses.
enum class FontDesign { standard, rounded, monospaced };

// The system interface font at a size in points (the interface's logical pixels), weight and design.
QFont systemFont(double points, QFont::Weight weight = QFont::Normal, FontDesign design = FontDesign::standard);

// The interface's font tokens.
namespace Typography {
QFont pageTitle();   // 20 semibold
QFont groupTitle();  // 12 medium
QFont rowTitle();    // 13 medium
QFont body();        // 13
QFont subtitle();    // 12
QFont control();     // 12 medium
QFont caption();     // 11
QFont mono();        // 11.5 monospaced
QFont keycap();      // 12 medium rounded
}  // namespace Typography

// The one animation of state changes (hover, press, focus, enabled): ease-out over 0.12 s.
namespace Metrics {
inline constexpr int stateFadeMilliseconds = 120;
inline QEasingCurve stateFadeCurve() { return QEasingCurve(QEasingCurve::OutQuad); }
}  // namespace Metrics

}  // namespace quendel::ui
