/*
 * Computes the floating panel's geometry in upward coordinates, where y grows up from the primary
 * screen's bottom edge, and converts to and from Qt's downward rectangles with upward and
 * downward. A stored centre leads through origin and clamped to a placed frame; anchorNear,
 * touchedEdges and snapped read a dragged frame to choose its anchor, its square corners and its
 * centre-line guide. controlsOrigin places the placement controls clear of the panel, and
 * miniature scales a placement into a 132 by 82 thumbnail.
 */
#include "Quendel/UI/Panel/PanelGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace quendel::ui::PanelGeometry {

namespace {

// The lower bound first and the upper bound last, so the upper one wins when they cross.
double clampLowFirst(double value, double low, double high) { return std::min(std::max(value, low), high); }

}  // namespace

QSizeF previewSize(const PillSettings& pill, PillAnchor anchor) {
    // Vertical anchors (left and right) stand the preview upright; the size then grows with the
    // panel's scale.
    const QSizeF base = isVertical(anchor) ? QSizeF(46, 170) : QSizeF(250, 34);
    return base * pill.scale;
}

PillAnchor anchorNear(const QRectF& panel, const QRectF& screen) {
    const double dB = minY(panel) - minY(screen);
    const double dL = minX(panel) - minX(screen);
    const double dR = maxX(screen) - maxX(panel);
    // The smallest of the three edge distances; on a tie left wins, then right, then bottom.
    double m = dL < dB ? dL : dB;
    if (dR < m) m = dR;
    // Nearer than anchorDistance to no edge leaves the panel free.
    if (m >= anchorDistance) return PillAnchor::free;
    if (dL == m) return PillAnchor::left;
    if (dR == m) return PillAnchor::right;
    return PillAnchor::bottom;
}

QSizeF fittedSize(QSizeF fitting, PillAnchor anchor, double scale) {
    if (isVertical(anchor)) {
        // Height stays between 80 and 520 times scale, the cap winning when the scale shrinks it
        // below 80; width never drops under 44 times scale.
        return {std::max(fitting.width(), 44 * scale), clampLowFirst(fitting.height(), 80, 520 * scale)};
    }
    return {clampLowFirst(fitting.width(), 120, 460 * scale), std::max(fitting.height(), 34.0)};
}

QPointF clamped(QPointF candidate, QSizeF size, PillAnchor anchor, const QRectF& screen) {
    const double w = size.width(), h = size.height();
    // Shared by left, right and free: the whole height is kept inside the screen.
    const double sideways = clampLowFirst(candidate.y(), minY(screen), maxY(screen) - h);
    switch (anchor) {
    // Bottom-anchored panels sit on the screen's lowest edge and slide only sideways.
    case PillAnchor::bottom: return {clampLowFirst(candidate.x(), minX(screen), maxX(screen) - w), minY(screen)};
    case PillAnchor::left: return {minX(screen), sideways};
    case PillAnchor::right: return {maxX(screen) - w, sideways};
    case PillAnchor::free:
        // A free panel may hang off either side while keptOnScreen points of it stay visible.
        return {clampLowFirst(candidate.x(), minX(screen) - w + keptOnScreen, maxX(screen) - keptOnScreen), sideways};
    }
    return candidate;
}

QPointF origin(QSizeF size, PillAnchor anchor, const PillSettings& pill, const std::optional<QRectF>& screen) {
    if (!screen) return {0, 0};
    // The settings hold the centre, and a missing coordinate means the screen's centre; the origin
    // is that centre less half the size.
    const double cx = pill.x.value_or(midX(*screen));
    const double cy = pill.y.value_or(midY(*screen));
    return clamped({cx - size.width() / 2, cy - size.height() / 2}, size, anchor, *screen);
}

ScreenEdges touchedEdges(const QRectF& panel, const QRectF& screen) {
    ScreenEdges edges;
    // Within one point of an edge counts as touching, which absorbs rounding from downward.
    if (minY(panel) - minY(screen) <= 1) edges.insert(ScreenEdges::bottom);
    if (minX(panel) - minX(screen) <= 1) edges.insert(ScreenEdges::left);
    if (maxX(screen) - maxX(panel) <= 1) edges.insert(ScreenEdges::right);
    if (maxY(screen) - maxY(panel) <= 1) edges.insert(ScreenEdges::top);
    return edges;
}

PillSettings migratedToCentre(PillSettings pill, QSizeF size) {
    // Runs once: stored corner positions become centres by adding half the size, and the flag
    // stops a second shift.
    if (pill.storesCentre) return pill;
    if (pill.x) *pill.x += size.width() / 2;
    if (pill.y) *pill.y += size.height() / 2;
    pill.storesCentre = true;
    return pill;
}

Snap snapped(QPointF candidate, QSizeF size, PillAnchor anchor, const QRectF& screen) {
    Snap snap{candidate, PanelGuide::none};
    if (isVertical(anchor)) {
        const double target = midY(screen) - size.height() / 2;
        // Strictly under snapThreshold snaps; upright panels snap their middle to the screen's
        // horizontal centre line, the others to its vertical one.
        if (std::abs(candidate.y() - target) < snapThreshold) {
            snap.origin.setY(target);
            snap.guide = PanelGuide::horizontal;
        }
    } else {
        const double target = midX(screen) - size.width() / 2;
        if (std::abs(candidate.x() - target) < snapThreshold) {
            snap.origin.setX(target);
            snap.guide = PanelGuide::vertical;
        }
    }
    return snap;
}

QPointF controlsOrigin(const QRectF& screen, QSizeF controls, const std::optional<QRectF>& clearOf) {
    const double x = midX(screen) - controls.width() / 2;
    // Centred, 110 points above the usable area's bottom edge.
    double y = minY(screen) + 110;
    if (clearOf) {
        const QRectF grown = QRectF(x, y, controls.width(), controls.height()).adjusted(-16, -16, 16, 16);
        // Closed rectangles: edges that touch count as meeting.
        const bool meets = minX(grown) <= maxX(*clearOf) && minX(*clearOf) <= maxX(grown) &&
                           minY(grown) <= maxY(*clearOf) && minY(*clearOf) <= maxY(grown);
        // If the panel comes within 16 points of that spot, the bar moves to 110 points below the
        // top. For example, on a screen from y 0 to 1000 with a 50-point bar, y goes from 110 to
        // 840.
        if (meets) y = maxY(screen) - 110 - controls.height();
    }
    return {x, y};
}

QRectF miniature(const PillSettings& pill, PillAnchor anchor, const std::optional<QRectF>& screen) {
    // Without a usable screen, a fixed small bar stands in for the miniature.
    if (!screen || screen->width() <= 0 || screen->height() <= 0) return {52, 75, 28, 5};
    const QSizeF size = previewSize(pill, anchor);
    const double cx = pill.x.value_or(midX(*screen));
    const double cy = pill.y.value_or(midY(*screen));
    const QPointF placed = clamped({cx - size.width() / 2, cy - size.height() / 2}, size, anchor, *screen);
    const double sx = 132 / screen->width(), sy = 82 / screen->height();
    const double h = std::max(sy * size.height(), 5.0);
    const double w = std::max(sx * size.width(), 7.0);
    const double x = sx * (placed.x() - minX(*screen));
    // Flips into the thumbnail's downward coordinates: an origin at the screen's bottom gives y =
    // 82 - h.
    const double y = 82 - sy * (placed.y() - minY(*screen)) - h;
    return {x, y, w, h};
}

CornerRadii miniatureCorners(PillAnchor anchor, QSizeF size) {
    // Never more than half the height, so a thin miniature stays rounded rather than overdrawn.
    const double r = std::min(size.height() / 2, 2.5);
    switch (anchor) {
    case PillAnchor::bottom: return {r, r, 0, 0};
    case PillAnchor::left: return {0, r, r, 0};
    case PillAnchor::right: return {r, 0, 0, r};
    case PillAnchor::free: return {r, r, r, r};
    }
    return CornerRadii::all(r);
}

CornerRadii panelCorners(ScreenEdges touched, double scale) {
    const double r = 16 * scale;
    // A corner is square when either of its two edges touches the screen.
    auto corner = [&](ScreenEdges a, ScreenEdges b) { return touched.contains(a) || touched.contains(b) ? 0.0 : r; };
    return {corner(ScreenEdges::left, ScreenEdges::top), corner(ScreenEdges::right, ScreenEdges::top),
            corner(ScreenEdges::bottom, ScreenEdges::right), corner(ScreenEdges::bottom, ScreenEdges::left)};
}

QRectF upward(const QRect& rect, const QRect& primary) {
    const double top = primary.y() + primary.height();
    // For example, with the primary at (0, 0, 1920, 1080), a Qt rectangle at y 1000 and 40 high
    // becomes upward y 40.
    return {double(rect.x()), top - (rect.y() + rect.height()), double(rect.width()), double(rect.height())};
}

QRect downward(const QRectF& rect, const QRect& primary) {
    const double top = primary.y() + primary.height();
    // Each value is rounded on its own, so a round trip through upward returns the same integer
    // rectangle.
    const int x = int(std::lround(rect.x()));
    const int w = int(std::lround(rect.width())), h = int(std::lround(rect.height()));
    const int y = int(std::lround(top - (rect.y() + rect.height())));
    return {x, y, w, h};
}

}  // namespace quendel::ui::PanelGeometry
