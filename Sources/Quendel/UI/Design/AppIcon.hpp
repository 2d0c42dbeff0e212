#pragma once

#include "Quendel/Core/Settings/AppIconVariant.hpp"

#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include <array>
#include <vector>

namespace quendel::ui {

// The application's icon, painted by the program at any size in the dark or the light variant: a plate with
// superellipse corners and a soft shadow, three rounded bars and a red dot.
namespace AppIcon {

// Heights of the three bars, left to right, as fractions of the plate's side.
inline constexpr std::array<double, 3> barHeights{0.265625, 0.5, 0.34375};

// A new square image of this side (in pixels) with the icon painted into it.
QImage draw(double side, AppIconVariant variant);

// The plate's outline in a rectangle given with y growing upward (minY at the bottom): 388 points,
// counter-clockwise, from (maxX, maxY − r) round to (maxX, minY + r). The rectangle's y() is its minY.
std::vector<QPointF> platePoints(const QRectF& rect);
// The same outline as a closed path of straight segments.
QPainterPath platePath(const QRectF& rect);

}  // namespace AppIcon

// Three four-pointed stars in a 24-unit design grid, drawn from the rectangle's top-left corner (y down).
namespace Sparkles {
QPainterPath path(const QRectF& rect);
}

}  // namespace quendel::ui
