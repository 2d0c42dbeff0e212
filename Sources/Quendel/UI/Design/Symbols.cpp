/*
 * Renders a named symbol centred in a box. paint first looks for a desktop theme icon with the
 * same meaning; if the current theme has it, that pixmap is recoloured to the requested colour.
 * Otherwise it runs a recipe from a table of paths on a 24-unit grid, stroking outlines with a
 * round pen whose width follows the font weight and filling solid parts. Both lookup tables are
 * function-local statics built on first use. SymbolView wraps paint in a widget that lets mouse
 * events pass through.
 */
#include "Quendel/UI/Design/Symbols.hpp"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPolygonF>
#include <QPixmap>

#include <cmath>
#include <functional>
#include <map>

namespace quendel::ui {

namespace {

// Every drawing below works in a 24 × 24 grid; `fill` marks shapes that are filled rather than stroked.
struct Drawing {
    // Outlines, stroked with a round-capped pen. Its width is set in grid units, so it shrinks and
    // grows with the symbol.
    QPainterPath stroke;
    // Solid areas filled in the symbol colour; cut-out marks are subtracted from them so the
    // background shows through.
    QPainterPath fill;
};

QPainterPath circle(double cx, double cy, double r) {
    QPainterPath path;
    path.addEllipse(QPointF(cx, cy), r, r);
    return path;
}
QPainterPath roundedRect(double x, double y, double w, double h, double r) {
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, w, h), r, r);
    return path;
}
// The first point starts a new subpath and each later one is joined by a line. An empty list gives
// an empty path, and a single point gives only a moveTo, which strokes nothing.
QPainterPath polyline(std::initializer_list<QPointF> points) {
    QPainterPath path;
    bool first = true;
    for (const QPointF& p : points) {
        if (first) path.moveTo(p); else path.lineTo(p);
        first = false;
    }
    return path;
}

// std::less<> lets find and count take a string_view without building a std::string. Each entry is
// a recipe that builds its paths anew on every call, not a stored path.
const std::map<std::string, std::function<Drawing()>, std::less<>>& drawings() {
    static const std::map<std::string, std::function<Drawing()>, std::less<>> table{
        {"waveform", [] {
             Drawing d;
             // The bars are centred on y = 12 and step 3.4 from x = 3.5, so the last one sits at
             // 3.5 + 5 × 3.4 = 20.5.
             const double heights[] = {6, 12, 18, 10, 14, 6};
             for (int i = 0; i < 6; ++i) {
                 const double x = 3.5 + i * 3.4;
                 d.stroke.addPath(polyline({{x, 12 - heights[i] / 2}, {x, 12 + heights[i] / 2}}));
             }
             return d;
         }},
        {"square.stack.3d.up", [] {
             Drawing d;
             d.stroke.addPath(polyline({{12, 3}, {21, 7.5}, {12, 12}, {3, 7.5}, {12, 3}}));
             d.stroke.addPath(polyline({{3, 12}, {12, 16.5}, {21, 12}}));
             d.stroke.addPath(polyline({{3, 16.5}, {12, 21}, {21, 16.5}}));
             return d;
         }},
        {"character.book.closed", [] {
             Drawing d;
             d.stroke.addPath(roundedRect(5, 3, 14, 18, 2));
             d.stroke.addPath(polyline({{8, 3}, {8, 21}}));
             d.stroke.addPath(polyline({{11, 15}, {13.5, 8}, {16, 15}}));
             d.stroke.addPath(polyline({{12, 12.5}, {15, 12.5}}));
             return d;
         }},
        {"rectangle.bottomthird.inset.filled", [] {
             Drawing d;
             d.stroke.addPath(roundedRect(2.5, 4.5, 19, 15, 3));
             d.fill.addPath(roundedRect(5, 13.5, 14, 3.5, 1.2));
             return d;
         }},
        {"slider.horizontal.3", [] {
             Drawing d;
             // Three slider tracks; the filled knobs below sit at a different x on each track.
             for (double y : {6.0, 12.0, 18.0}) d.stroke.addPath(polyline({{3, y}, {21, y}}));
             d.fill.addPath(circle(8, 6, 2.4));
             d.fill.addPath(circle(16, 12, 2.4));
             d.fill.addPath(circle(10, 18, 2.4));
             return d;
         }},
        {"info.circle", [] {
             Drawing d;
             d.stroke.addPath(circle(12, 12, 9));
             d.stroke.addPath(polyline({{12, 11}, {12, 17}}));
             d.fill.addPath(circle(12, 7.6, 1.3));
             return d;
         }},
        {"mic", [] {
             Drawing d;
             d.stroke.addPath(roundedRect(9, 3, 6, 11, 3));
             QPainterPath arc;
             arc.moveTo(6, 11);
             arc.cubicTo(6, 19, 18, 19, 18, 11);
             d.stroke.addPath(arc);
             d.stroke.addPath(polyline({{12, 17}, {12, 21}}));
             return d;
         }},
        {"hand.raised", [] {
             Drawing d;
             // All fingers start at y = 13. The one at x = 17 stops at 7, the others at 5; the
             // exact comparison holds because the list contains the literal 17.0.
             for (double x : {8.0, 11.0, 14.0, 17.0}) d.stroke.addPath(polyline({{x, 13}, {x, x == 17 ? 7.0 : 5.0}}));
             QPainterPath palm;
             palm.moveTo(5, 12);
             palm.lineTo(8, 16);
             palm.cubicTo(9, 20, 12, 21, 14, 21);
             palm.cubicTo(17, 21, 18, 18, 17, 13);
             d.stroke.addPath(palm);
             return d;
         }},
        {"checkmark", [] {
             Drawing d;
             d.stroke.addPath(polyline({{4.5, 12.5}, {9.5, 17.5}, {19.5, 6.5}}));
             return d;
         }},
        {"arrow.down.circle.fill", [] {
             Drawing d;
             QPainterPath disc = circle(12, 12, 10);
             QPainterPath arrow;
             arrow.addRect(QRectF(10.8, 6, 2.4, 8));
             arrow.addPolygon(QPolygonF({QPointF(7, 12.5), QPointF(17, 12.5), QPointF(12, 18)}));
             // simplified merges the overlapping stem and head into one outline, and subtracting
             // it leaves the arrow as a hole in the disc.
             d.fill = disc.subtracted(arrow.simplified());
             return d;
         }},
        {"camera.viewfinder", [] {
             Drawing d;
             // Each entry is a corner and the directions its two 4-unit arms run inward; for
             // example {21, 3, −1, 1} draws from (21, 7) to (21, 3) to (17, 3).
             for (auto [x, y, dx, dy] : {std::array<double, 4>{3, 3, 1, 1}, {21, 3, -1, 1}, {3, 21, 1, -1},
                                         {21, 21, -1, -1}}) {
                 d.stroke.addPath(polyline({{x, y + 4 * dy}, {x, y}, {x + 4 * dx, y}}));
             }
             d.stroke.addPath(roundedRect(7, 9, 10, 7.5, 1.5));
             d.stroke.addPath(circle(12, 12.75, 2));
             return d;
         }},
        {"doc.on.clipboard", [] {
             Drawing d;
             d.stroke.addPath(roundedRect(5, 5, 14, 16, 2));
             d.stroke.addPath(roundedRect(9, 3, 6, 4, 1));
             d.stroke.addPath(polyline({{8.5, 12}, {15.5, 12}}));
             d.stroke.addPath(polyline({{8.5, 16}, {13.5, 16}}));
             return d;
         }},
        {"trash", [] {
             Drawing d;
             d.stroke.addPath(polyline({{4, 6.5}, {20, 6.5}}));
             d.stroke.addPath(polyline({{9.5, 6.5}, {9.5, 3.5}, {14.5, 3.5}, {14.5, 6.5}}));
             d.stroke.addPath(polyline({{6, 6.5}, {7, 21}, {17, 21}, {18, 6.5}}));
             d.stroke.addPath(polyline({{10, 10}, {10, 17.5}}));
             d.stroke.addPath(polyline({{14, 10}, {14, 17.5}}));
             return d;
         }},
        {"arrow.up.and.down.and.arrow.left.and.right", [] {
             Drawing d;
             d.stroke.addPath(polyline({{12, 2.5}, {12, 21.5}}));
             d.stroke.addPath(polyline({{2.5, 12}, {21.5, 12}}));
             d.stroke.addPath(polyline({{9, 5.5}, {12, 2.5}, {15, 5.5}}));
             d.stroke.addPath(polyline({{9, 18.5}, {12, 21.5}, {15, 18.5}}));
             d.stroke.addPath(polyline({{5.5, 9}, {2.5, 12}, {5.5, 15}}));
             d.stroke.addPath(polyline({{18.5, 9}, {21.5, 12}, {18.5, 15}}));
             return d;
         }},
        {"hand.draw", [] {
             Drawing d;
             QPainterPath squiggle;
             squiggle.moveTo(3, 18);
             squiggle.cubicTo(7, 10, 10, 22, 14, 14);
             d.stroke.addPath(squiggle);
             d.stroke.addPath(polyline({{13, 15}, {20, 5}}));
             d.stroke.addPath(polyline({{18, 4}, {21.5, 6.5}}));
             return d;
         }},
        {"folder", [] {
             Drawing d;
             // The last point repeats the first to close the outline, since a polyline never
             // closes its path itself.
             d.stroke.addPath(polyline({{3, 19}, {3, 5}, {9, 5}, {11, 7.5}, {21, 7.5}, {21, 19}, {3, 19}}));
             return d;
         }},
        {"magnifyingglass", [] {
             Drawing d;
             d.stroke.addPath(circle(10, 10, 6.5));
             d.stroke.addPath(polyline({{14.8, 14.8}, {20.5, 20.5}}));
             return d;
         }},
        {"xmark.circle.fill", [] {
             Drawing d;
             QPainterPath cross;
             // Two quadrilateral bars lie along the diagonals, each about 2 units thick. They are
             // merged and cut from the disc, leaving the cross transparent.
             cross.addPolygon(QPolygonF({QPointF(8, 9.4), QPointF(9.4, 8), QPointF(16, 14.6), QPointF(14.6, 16)}));
             cross.addPolygon(QPolygonF({QPointF(14.6, 8), QPointF(16, 9.4), QPointF(9.4, 16), QPointF(8, 14.6)}));
             d.fill = circle(12, 12, 10).subtracted(cross.simplified());
             return d;
         }},
        {"checkmark.circle.fill", [] {
             Drawing d;
             QPainterPath tick = polyline({{7.5, 12.5}, {10.5, 15.5}, {16.5, 8.5}});
             QPainterPathStroker stroker;
             stroker.setWidth(2.2);
             stroker.setCapStyle(Qt::RoundCap);
             stroker.setJoinStyle(Qt::RoundJoin);
             // The tick is turned into a 2.2-unit outline with round ends and joins, then cut from
             // the disc. Its thickness does not follow the weight.
             d.fill = circle(12, 12, 10).subtracted(stroker.createStroke(tick).simplified());
             return d;
         }},
        {"circle", [] {
             Drawing d;
             d.stroke.addPath(circle(12, 12, 9.5));
             return d;
         }},
        {"arrow.right", [] {
             Drawing d;
             d.stroke.addPath(polyline({{4, 12}, {20, 12}}));
             d.stroke.addPath(polyline({{13.5, 5.5}, {20, 12}, {13.5, 18.5}}));
             return d;
         }},
        {"chevron.right", [] {
             Drawing d;
             d.stroke.addPath(polyline({{9, 4.5}, {16.5, 12}, {9, 19.5}}));
             return d;
         }},
        {"ellipsis", [] {
             Drawing d;
             for (double x : {5.0, 12.0, 19.0}) d.fill.addPath(circle(x, 12, 1.9));
             return d;
         }},
        {"lock.fill", [] {
             Drawing d;
             // The left leg of the shackle; the arch below continues from its top end.
             d.stroke.addPath(polyline({{8, 11}, {8, 7.5}}));
             QPainterPath arch;
             arch.moveTo(8, 7.5);
             // The arc runs from 180° to 0° over the top of the ellipse centred at (12, 7.5), from
             // (8, 7.5) through (12, 3) to (16, 7.5); then the right leg drops to 11 and tucks
             // into the body.
             arch.arcTo(QRectF(8, 3, 8, 9), 180, -180);
             arch.lineTo(16, 11);
             d.stroke.addPath(arch);
             d.fill = roundedRect(5, 10.5, 14, 11, 2);
             return d;
         }},
        {"text.alignleft", [] {
             Drawing d;
             const double widths[] = {16, 11, 16, 8};
             // Lines are 4.5 apart starting at y = 5.5, so the fourth is at 19; all start at x =
             // 4.
             for (int i = 0; i < 4; ++i) d.stroke.addPath(polyline({{4, 5.5 + i * 4.5}, {4 + widths[i], 5.5 + i * 4.5}}));
             return d;
         }},
        {"doc.on.doc", [] {
             Drawing d;
             d.stroke.addPath(roundedRect(8.5, 7.5, 11, 14, 2));
             d.stroke.addPath(polyline({{5, 16.5}, {5, 4.5}, {6.5, 3}, {15, 3}}));
             return d;
         }},
        {"text.cursor", [] {
             Drawing d;
             d.stroke.addPath(polyline({{12, 4}, {12, 20}}));
             d.stroke.addPath(polyline({{8.5, 4}, {15.5, 4}}));
             d.stroke.addPath(polyline({{8.5, 20}, {15.5, 20}}));
             return d;
         }},
        {"checklist", [] {
             Drawing d;
             for (double y : {6.5, 12.0, 17.5}) {
                 // Each row has a small tick ending 1.6 above the row's line, followed by a line
                 // from 11.5 to 21.
                 d.stroke.addPath(polyline({{3, y}, {4.8, y + 1.8}, {8, y - 1.6}}));
                 d.stroke.addPath(polyline({{11.5, y}, {21, y}}));
             }
             return d;
         }},
        {"ladybug", [] {
             Drawing d;
             d.stroke.addPath(roundedRect(5.5, 7, 13, 15, 6.5));
             d.stroke.addPath(polyline({{12, 8}, {12, 21.5}}));
             d.stroke.addPath(polyline({{9, 7.5}, {9.5, 5}, {14.5, 5}, {15, 7.5}}));
             d.stroke.addPath(polyline({{9.5, 3}, {10.5, 5}}));
             d.stroke.addPath(polyline({{14.5, 3}, {13.5, 5}}));
             d.fill.addPath(circle(9, 12.5, 1.3));
             d.fill.addPath(circle(15, 12.5, 1.3));
             d.fill.addPath(circle(9, 17, 1.1));
             d.fill.addPath(circle(15, 17, 1.1));
             return d;
         }},
        {"arrow.triangle.branch", [] {
             Drawing d;
             d.stroke.addPath(polyline({{7, 21}, {7, 3}}));
             QPainterPath branch;
             branch.moveTo(7, 15);
             branch.cubicTo(7, 10, 17, 11, 17, 5);
             d.stroke.addPath(branch);
             d.stroke.addPath(polyline({{14, 7}, {17, 3.5}, {20, 7}}));
             return d;
         }},
        {"text.line.first.and.arrowtriangle.forward", [] {
             Drawing d;
             // closeSubpath joins the third corner back to the first, making the triangle one
             // closed shape.
             d.fill.addPolygon(QPolygonF({QPointF(3, 3.5), QPointF(8.5, 6.5), QPointF(3, 9.5)}));
             d.fill.closeSubpath();
             d.stroke.addPath(polyline({{11, 6.5}, {21, 6.5}}));
             d.stroke.addPath(polyline({{3, 12.5}, {21, 12.5}}));
             d.stroke.addPath(polyline({{3, 18}, {15, 18}}));
             return d;
         }},
        {"character.bubble", [] {
             Drawing d;
             QPainterPath bubble;
             bubble.addRoundedRect(QRectF(3, 3.5, 18, 14), 4.5, 4.5);
             // moveTo opens a separate subpath, so the tail is two open strokes from the bubble's
             // bottom edge and never crosses the bubble's outline.
             bubble.moveTo(7, 17.5);
             bubble.lineTo(5.5, 21.5);
             bubble.lineTo(11, 17.5);
             d.stroke.addPath(bubble);
             d.stroke.addPath(polyline({{8.5, 14}, {12, 6.5}, {15.5, 14}}));
             d.stroke.addPath(polyline({{9.8, 11.3}, {14.2, 11.3}}));
             return d;
         }},
    };
    return table;
}

// Where a desktop icon theme keeps a symbol of the same meaning.
const std::map<std::string, const char*, std::less<>>& themeNames() {
    // Only these names can come from the icon theme; every other name always uses its drawing.
    // Each name listed here also has a drawing, which paint falls back on when the theme lacks the
    // icon.
    static const std::map<std::string, const char*, std::less<>> names{
        {"info.circle", "dialog-information-symbolic"}, {"mic", "audio-input-microphone-symbolic"},
        {"trash", "user-trash-symbolic"},                {"checkmark", "object-select-symbolic"},
        {"folder", "folder-symbolic"},                   {"camera.viewfinder", "camera-photo-symbolic"},
        {"doc.on.clipboard", "edit-paste-symbolic"},
    };
    return names;
}

// Thin through Light gives 1.3, Normal 1.7, Medium 2.0, DemiBold 2.3, and Bold and heavier 2.7,
// all in grid units.
double strokeWidth(QFont::Weight weight) {
    if (weight <= QFont::Light) return 1.3;
    if (weight < QFont::Medium) return 1.7;
    if (weight < QFont::DemiBold) return 2.0;
    if (weight < QFont::Bold) return 2.3;
    return 2.7;
}

}  // namespace

namespace Symbols {

// Only the drawing table is consulted; themed names pass because every one of them also has a
// drawing.
bool isKnown(std::string_view name) { return drawings().count(name) != 0; }

void paint(QPainter& painter, std::string_view name, const QRectF& box, const QColor& color, double points,
           QFont::Weight weight) {
    // A symbol is about as tall as a capital letter of its point size, a little more for the outline.
    const double side = std::min({points * 1.25, box.width(), box.height()});
    const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);

    // The theme is asked for the icon first, so a theme without it falls through to the drawing
    // below.
    if (const auto themed = themeNames().find(name); themed != themeNames().end() &&
                                                     QIcon::hasThemeIcon(QString::fromLatin1(themed->second))) {
        // The pixmap is requested at the device's pixel ratio so it stays sharp on dense screens;
        // with no paint device the ratio is 1.
        const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        QPixmap pixmap = QIcon::fromTheme(QString::fromLatin1(themed->second))
                             .pixmap(QSize(int(std::ceil(side)), int(std::ceil(side))), dpr);
        QPainter tint(&pixmap);
        // SourceIn keeps the icon's alpha but replaces its colour, so any theme icon takes the
        // token colour. The weight plays no part on this path.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(pixmap.rect(), color);
        tint.end();
        painter.drawPixmap(square, pixmap, QRectF(pixmap.rect()));
        return;
    }
    const auto drawn = drawings().find(name);
    // An unknown name draws nothing and reports nothing.
    if (drawn == drawings().end()) return;
    const Drawing drawing = drawn->second();
    // save and restore keep the translation, scale and antialiasing from leaking into the caller's
    // painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(square.topLeft());
    // The scale maps the 24-unit grid onto the square, and the pen width scales with it. At Normal
    // weight and a side of 13.75, the pen is 1.7 × 13.75 / 24 ≈ 0.97 device-independent pixels.
    painter.scale(side / 24.0, side / 24.0);
    if (!drawing.stroke.isEmpty()) {
        QPen pen(color, strokeWidth(weight), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.strokePath(drawing.stroke, pen);
    }
    // Fills are painted after strokes, so a solid part covers any stroke it overlaps.
    if (!drawing.fill.isEmpty()) painter.fillPath(drawing.fill, color);
    painter.restore();
}

}  // namespace Symbols

SymbolView::SymbolView(std::string name, double points, QFont::Weight weight, const DynamicColor* tint,
                       QWidget* parent)
    : QWidget(parent), name_(std::move(name)), points_(points), weight_(weight), tint_(tint) {
    // Mouse events pass through to the widget below, so a symbol placed over or beside a control
    // does not swallow its clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setTint(const DynamicColor* tint) {
    if (tint_ == tint) return;
    tint_ = tint;
    update();
}

void SymbolView::setName(std::string name) {
    if (name_ == name) return;
    name_ = std::move(name);
    update();
}

QSize SymbolView::sizeHint() const {
    // The same square as a SymbolButton without a frame: ceil(1.25 × points) on each side.
    const int side = int(std::ceil(points_ * 1.25));
    return {side, side};
}

void SymbolView::paintEvent(QPaintEvent*) {
    // Without a tint the view paints nothing but still keeps its size in the layout.
    if (!tint_) return;
    QPainter painter(this);
    Symbols::paint(painter, name_, QRectF(rect()), tint_->resolve(this), points_, weight_);
}

}  // namespace quendel::ui
