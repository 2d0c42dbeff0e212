/*
 * Paints the application icon in code and builds the sparkle outline. draw renders the plate's
 * silhouette, turns it into a shadow with blurred, then paints shadow, plate, bars and dot onto a
 * new image. The plate outline comes from platePoints in y-up coordinates, so draw flips its
 * painters before filling it. Sparkles::path is separate and works in y-down coordinates.
 */
#include "Quendel/UI/Design/AppIcon.hpp"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quendel::ui {

namespace {

// Softens the alpha of an image with three box blurs, which together come close to a Gaussian of the radius.
QImage blurred(const QImage& source, double radius) {
    QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Box half-width, at least 1: a radius of 22 gives lround(7.33) = 7, so each window spans 15
    // pixels.
    const int box = std::max(1, int(std::lround(radius / 3.0)));
    const int w = image.width(), h = image.height();
    std::vector<int> alpha(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) alpha[static_cast<std::size_t>(y * w + x)] = qAlpha(line[x]);
    }
    std::vector<int> scratch(alpha.size());
    // One sliding-window pass along rows or columns. It writes to scratch so no read sees this
    // pass's own output, then swaps the buffers for the next pass.
    auto pass = [&](bool horizontal) {
        const int outer = horizontal ? h : w, inner = horizontal ? w : h;
        for (int o = 0; o < outer; ++o) {
            auto at = [&](int i) -> int& {
                const int x = horizontal ? i : o, y = horizontal ? o : i;
                return alpha[static_cast<std::size_t>(y * w + x)];
            };
            int sum = 0;
            // Primes the window for position 0. Samples outside the image count as zero, so alpha
            // fades towards the edges.
            for (int i = -box; i <= box; ++i) sum += (i >= 0 && i < inner) ? at(i) : 0;
            for (int i = 0; i < inner; ++i) {
                const int x = horizontal ? i : o, y = horizontal ? o : i;
                // Divides by the full window even at the edges, and integer division rounds down.
                scratch[static_cast<std::size_t>(y * w + x)] = sum / (2 * box + 1);
                const int leaving = i - box, entering = i + box + 1;
                if (leaving >= 0) sum -= at(leaving);
                if (entering < inner) sum += at(entering);
            }
        }
        alpha.swap(scratch);
    };
    for (int round = 0; round < 3; ++round) {
        pass(true);
        pass(false);
    }
    QImage result(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < w; ++x) line[x] = qRgba(0, 0, 0, alpha[static_cast<std::size_t>(y * w + x)]);
    }
    return result;
}

}  // namespace

namespace AppIcon {

std::vector<QPointF> platePoints(const QRectF& rect) {
    const double minX = rect.x(), maxX = rect.x() + rect.width();
    const double minY = rect.y(), maxY = rect.y() + rect.height();
    // Corners are a quarter of the shorter side: 100 for a 400 × 400 rect.
    const double r = std::min(rect.width(), rect.height()) / 4;
    constexpr int samples = 97;
    std::array<double, samples> c{}, s{};
    for (int k = 0; k < samples; ++k) {
        // t covers a quarter turn in 96 steps. The 5/6 power gives c^2.4 + s^2.4 = 1, a
        // superellipse corner rather than a circular one.
        const double t = (k / 96.0) * std::numbers::pi / 2;
        c[static_cast<std::size_t>(k)] = std::pow(std::cos(t), 5.0 / 6.0);
        s[static_cast<std::size_t>(k)] = std::pow(std::sin(t), 5.0 / 6.0);
    }
    std::vector<QPointF> points;
    points.reserve(4 * samples);
    // Top-right arc in y-up terms, from (maxX, maxY − r) at k = 0 to (maxX − r, maxY) at k = 96.
    for (int k = 0; k < samples; ++k) {
        points.emplace_back(maxX - r + r * c[k], maxY - r + r * s[k]);
    }
    // k runs backwards on alternate arcs so the outline keeps going counter-clockwise. The
    // straight sides are just the segments between one arc's end and the next one's start.
    for (int k = samples - 1; k >= 0; --k) {
        points.emplace_back(minX + r - r * c[static_cast<std::size_t>(k)], maxY - r + r * s[static_cast<std::size_t>(k)]);
    }
    for (int k = 0; k < samples; ++k) {
        points.emplace_back(minX + r - r * c[k], minY + r - r * s[k]);
    }
    for (int k = samples - 1; k >= 0; --k) {
        points.emplace_back(maxX - r + r * c[static_cast<std::size_t>(k)], minY + r - r * s[static_cast<std::size_t>(k)]);
    }
    return points;
}

QPainterPath platePath(const QRectF& rect) {
    const auto points = platePoints(rect);
    QPainterPath path(points.front());
    for (std::size_t i = 1; i < points.size(); ++i) path.lineTo(points[i]);
    path.closeSubpath();
    return path;
}

QImage draw(double side, AppIconVariant variant) {
    const QColor ink(20, 19, 15), paper(241, 237, 228), red(217, 45, 32);
    const QColor plateColor = variant == AppIconVariant::dark ? ink : paper;
    const QColor barColor = variant == AppIconVariant::dark ? paper : ink;
    // Whole pixels, at least one: a side of 63.2 gives a 64 × 64 image.
    const int pixels = std::max(1, int(std::ceil(side)));

    const double S = side;
    // A side of 1024 gives a plate 824 wide with a margin o of 100 all round.
    const double P = S * 0.8046875;
    const double o = (S - P) / 2;
    const QRectF plate(o, o, P, P);

    // Drawing coordinates with y growing upward, origin at the lower left corner.
    auto upward = [&](QPainter& painter) {
        // Flips y so the y-up plate geometry lands upright. The shadow is drawn before this flip,
        // so its offset is in screen terms.
        painter.translate(0, pixels);
        painter.scale(1, -1);
    };

    // The shadow: the plate's silhouette, blurred, 5/512 of the side lower, black at 0.28.
    QImage silhouette(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    silhouette.fill(Qt::transparent);
    {
        QPainter painter(&silhouette);
        painter.setRenderHint(QPainter::Antialiasing);
        upward(painter);
        painter.fillPath(platePath(plate), Qt::black);
    }
    const QImage shadow = blurred(silhouette, S * 0.021484375);

    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.save();
    painter.setOpacity(0.28);
    painter.drawImage(QPointF(0, S * 0.009765625), shadow);  // downward on screen
    painter.restore();

    upward(painter);
    painter.fillPath(platePath(plate), plateColor);

    const double b = P * 0.1015625, g = P * 0.0703125;
    // Three bars and two gaps are centred across the plate, and each bar is also centred on the
    // plate's vertical middle.
    const double firstLeft = o + (P - (3 * b + 2 * g)) / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(barColor);
    for (std::size_t i = 0; i < barHeights.size(); ++i) {
        const double height = P * barHeights[i];
        const QRectF bar(firstLeft + double(i) * (b + g), o + P / 2 - height / 2, b, height);
        painter.drawRoundedRect(bar, b / 2, b / 2);
    }

    const double d = P * 0.109375, inset = P * 0.2109375;
    painter.setBrush(red);
    // The dot sits inset from the plate's right edge and, after the flip, from its top edge.
    painter.drawEllipse(QRectF(o + P - inset - d / 2, o + P - inset - d / 2, d, d));
    painter.end();
    return image;
}

}  // namespace AppIcon

namespace Sparkles {

QPainterPath path(const QRectF& rect) {
    struct Star { double x, y, radius; };
    static constexpr Star stars[] = {{14.2, 13.6, 8.0}, {6.2, 6.4, 4.2}, {6.6, 18.2, 2.8}};
    // A unit is a 24th of the shorter side. A 48 × 48 rect gives u = 2, so the large star has
    // radius 16 around (28.4, 27.2) from the rect's corner.
    const double u = std::min(rect.width(), rect.height()) / 24.0;
    QPainterPath path;
    for (const Star& star : stars) {
        const double cx = rect.x() + u * star.x, cy = rect.y() + u * star.y;
        // Control points lie 0.16 ρ out along the diagonals, pulling each side inward and keeping
        // the four tips sharp.
        const double rho = u * star.radius, p = 0.16 * rho;
        path.moveTo(cx, cy - rho);
        path.quadTo(cx + p, cy - p, cx + rho, cy);
        path.quadTo(cx + p, cy + p, cx, cy + rho);
        path.quadTo(cx - p, cy + p, cx - rho, cy);
        path.quadTo(cx - p, cy - p, cx, cy - rho);
        path.closeSubpath();
    }
    return path;
}

}  // namespace Sparkles

}  // namespace quendel::ui
