#pragma once

#include <QPainterPath>
#include <QRectF>

namespace quendel::ui {

// Corner radii of a rectangle, clockwise from the top-left one.
struct CornerRadii {
    double topLeft = 0;
    double topRight = 0;
    double bottomRight = 0;
    double bottomLeft = 0;

    static CornerRadii all(double radius) { return {radius, radius, radius, radius}; }
    bool operator==(const CornerRadii&) const = default;
};

// A rounded rectangle with continuous corners: the curvature rises smoothly out of the straight edges instead
// of jumping onto a circular arc. A radius of 0 gives a square corner; radii are limited to half the shorter side.
QPainterPath continuousRoundedRect(const QRectF& rect, const CornerRadii& radii);
inline QPainterPath continuousRoundedRect(const QRectF& rect, double radius) {
    return continuousRoundedRect(rect, CornerRadii::all(radius));
}
// A capsule: the ends are half circles of the shorter side.
QPainterPath capsule(const QRectF& rect);

}  // namespace quendel::ui
