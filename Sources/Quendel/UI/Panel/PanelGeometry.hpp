#pragma once

#include "Quendel/Core/Settings/PillSettings.hpp"
#include "Quendel/Core/Settings/ScreenEdges.hpp"
#include "Quendel/UI/Design/Shapes.hpp"

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace quendel::ui {

// The centre line the backdrop draws while the dragged panel has snapped to it.
enum class PanelGuide { none, vertical, horizontal };

// Where the floating panel goes, as pure functions. Rectangles here are in upward screen coordinates: points
// with the origin at the bottom left of the primary screen and y growing upward, a rectangle's y() being its
// bottom edge (minY). The screen they are given is the part of it the desktop leaves to windows (taskbars
// taken off); its edges are the ones the panel lies against. The stored position of the panel is its centre.
namespace PanelGeometry {

inline double minX(const QRectF& r) { return r.x(); }
inline double maxX(const QRectF& r) { return r.x() + r.width(); }
inline double minY(const QRectF& r) { return r.y(); }
inline double maxY(const QRectF& r) { return r.y() + r.height(); }
inline double midX(const QRectF& r) { return r.x() + r.width() / 2; }
inline double midY(const QRectF& r) { return r.y() + r.height() / 2; }

// Snapping distance to a centre line and the least part of a free panel kept on the screen sideways.
inline constexpr double snapThreshold = 14;
inline constexpr double keptOnScreen = 12;
inline constexpr double anchorDistance = 12;

// The panel's nominal size for an anchor: 46 × 170 standing, 250 × 34 lying, times the scale.
QSizeF previewSize(const PillSettings& pill, PillAnchor anchor);
// The anchor a panel rectangle gets inside a screen rectangle: the nearest of the left, right and bottom
// edges when nearer than 12 (ties: left, then right, then bottom), else free. The top edge never anchors.
PillAnchor anchorNear(const QRectF& panel, const QRectF& screen);
// The window size for the content's fitting size under the anchor's limits and the scale.
QSizeF fittedSize(QSizeF fitting, PillAnchor anchor, double scale);
// Moves a candidate origin onto the screen as the anchor wants it.
QPointF clamped(QPointF candidate, QSizeF size, PillAnchor anchor, const QRectF& screen);
// The origin of a window of this size, from the stored centre (absent: the screen's centre).
QPointF origin(QSizeF size, PillAnchor anchor, const PillSettings& pill, const std::optional<QRectF>& screen);
// The screen edges a panel touches (within 1, or beyond them).
ScreenEdges touchedEdges(const QRectF& panel, const QRectF& screen);
// A stored corner turned into a stored centre for a window of this size (unchanged when it is a centre already).
PillSettings migratedToCentre(PillSettings pill, QSizeF size);

struct Snap {
    QPointF origin;
    PanelGuide guide = PanelGuide::none;
};
// A dragged candidate origin pulled onto the screen's centre line when within 14 of it.
Snap snapped(QPointF candidate, QSizeF size, PillAnchor anchor, const QRectF& screen);

// The placement controls' origin on a screen: centred 110 above the bottom, or 110 below the top when the bar
// (grown by 16) would meet the rectangle to keep clear.
QPointF controlsOrigin(const QRectF& screen, QSizeF controls, const std::optional<QRectF>& clearOf);

// The miniature panel on the panel page's 132 × 82 screen (y down inside it).
QRectF miniature(const PillSettings& pill, PillAnchor anchor, const std::optional<QRectF>& screen);
// Its corners: square where it lies against the screen's edge, else min(height / 2, 2.5).
CornerRadii miniatureCorners(PillAnchor anchor, QSizeF size);
// The floating panel's corners: 16 × scale, square next to a touched screen edge.
CornerRadii panelCorners(ScreenEdges touched, double scale);

// Between Qt's screen coordinates (y down from the primary screen's top) and upward ones.
QRectF upward(const QRect& rect, const QRect& primary);
QRect downward(const QRectF& rect, const QRect& primary);

}  // namespace PanelGeometry

}  // namespace quendel::ui
