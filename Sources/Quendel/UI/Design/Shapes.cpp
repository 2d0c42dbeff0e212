#include "Quendel/UI/Design/Shapes.hpp"

#include <algorithm>

namespace quendel::ui {

namespace {

// How far along each edge a continuous corner of radius r starts to bend, and how far its control points lie
// from the corner: a longer, flatter entry than a quarter circle, reaching about the same depth.
constexpr double reach = 1.28;
constexpr double pull = 0.36;

}  // namespace

QPainterPath continuousRoundedRect(const QRectF& rect, const CornerRadii& radii) {
    QPainterPath path;
    if (rect.isEmpty()) return path;
    const double limit = std::min(rect.width(), rect.height()) / 2;
    auto length = [&](double radius) { return std::clamp(radius * reach, 0.0, limit); };
    const double tl = length(radii.topLeft), tr = length(radii.topRight);
    const double br = length(radii.bottomRight), bl = length(radii.bottomLeft);
    const double l = rect.left(), r = rect.right(), t = rect.top(), b = rect.bottom();

    path.moveTo(l + tl, t);
    path.lineTo(r - tr, t);
    if (tr > 0) path.cubicTo(r - tr * pull, t, r, t + tr * pull, r, t + tr);
    path.lineTo(r, b - br);
    if (br > 0) path.cubicTo(r, b - br * pull, r - br * pull, b, r - br, b);
    path.lineTo(l + bl, b);
    if (bl > 0) path.cubicTo(l + bl * pull, b, l, b - bl * pull, l, b - bl);
    path.lineTo(l, t + tl);
    if (tl > 0) path.cubicTo(l, t + tl * pull, l + tl * pull, t, l + tl, t);
    path.closeSubpath();
    return path;
}

QPainterPath capsule(const QRectF& rect) {
    QPainterPath path;
    const double radius = std::min(rect.width(), rect.height()) / 2;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

}  // namespace quendel::ui
