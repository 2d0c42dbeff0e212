#include "Quendel/UI/Design/AppIcon.hpp"
#include "Quendel/UI/Design/Card.hpp"
#include "Quendel/UI/Design/EmptyState.hpp"
#include "Quendel/UI/Design/FlowLayout.hpp"
#include "Quendel/UI/Design/FocusRing.hpp"
#include "Quendel/UI/Design/Palette.hpp"
#include "Quendel/UI/Design/QuietButton.hpp"
#include "Quendel/UI/Design/Row.hpp"
#include "Quendel/UI/Design/StatusChip.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Design/TrailingLayout.hpp"

#include "Quendel/UI/UITesting.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace quendel::ui {
namespace {

using testing::ensureApplication;

class DesignSystem : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureApplication(); }
};

TEST_F(DesignSystem, ColoursResolveAgainstTheViewsOwnAppearance) {
    QWidget window;
    auto* inner = new QWidget(&window);
    auto* innermost = new QWidget(inner);
    EXPECT_EQ(appearanceOf(innermost), Appearance::light);  // the offscreen desktop is light
    forceAppearance(inner, Appearance::dark);
    EXPECT_EQ(appearanceOf(innermost), Appearance::dark);
    EXPECT_EQ(appearanceOf(&window), Appearance::light);
    forceAppearance(innermost, Appearance::light);
    EXPECT_EQ(Palette::card().resolve(innermost), grey(0.955));
    EXPECT_EQ(Palette::card().resolve(inner), grey(0.175));

    // Secondary and tertiary keep their opacity across appearances; label and separator do not.
    EXPECT_NEAR(Palette::secondary().light.alphaF(), 0.56, 1e-4);
    EXPECT_NEAR(Palette::secondary().dark.alphaF(), 0.56, 1e-4);
    EXPECT_NEAR(Palette::tertiary().dark.alphaF(), 0.42, 1e-4);
    EXPECT_NEAR(Palette::label().light.alphaF(), 0.87, 1e-4);
    EXPECT_NEAR(Palette::label().dark.alphaF(), 0.92, 1e-4);
    EXPECT_EQ(Palette::content().light, QColor(Qt::white));
    EXPECT_EQ(Palette::accentText().light, QColor(Qt::white));
    // The accent pair inverts: near-black in light, near-white in dark.
    EXPECT_LT(Palette::accentFill().light.lightness(), 50);
    EXPECT_GT(Palette::accentFill().dark.lightness(), 200);
}

TEST_F(DesignSystem, FlowLayoutArrangesLikeWordsInAParagraph) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<QSizeF> sizes;
        double width;
        QSizeF size;
        std::vector<QPointF> spots;
    };
    const std::vector<Case> cases{
        {"empty", {}, 100, {0, 0}, {}},
        {"one wider than the width", {{150, 20}}, 100, {100, 20}, {{0, 0}}},
        {"third breaks", {{40, 10}, {40, 12}, {40, 8}}, 92, {86, 12 + 6 + 8}, {{0, 0}, {46, 0}, {0, 18}}},
        {"ending exactly at the width stays", {{40, 10}, {40, 10}, {40, 10}}, 86, {86, 26}, {{0, 0}, {46, 0}, {0, 16}}},
        {"no width: one row", {{40, 10}, {30, 20}, {50, 5}}, inf, {132, 20}, {{0, 0}, {46, 0}, {82, 0}}},
        {"overflowing child on its own row", {{20, 5}, {200, 9}, {20, 5}}, 100, {100, 5 + 6 + 9 + 6 + 5},
         {{0, 0}, {0, 11}, {0, 26}}},
    };
    for (const auto& c : cases) {
        const auto arrangement = FlowLayout::arrange(c.sizes, c.width, 6, 6);
        EXPECT_EQ(arrangement.size, c.size) << c.name;
        EXPECT_EQ(arrangement.spots, c.spots) << c.name;
    }
    // A negative spacing with no children: the width is min(W, max(0, -S)).
    EXPECT_EQ(FlowLayout::arrange({}, 100, -4, 0).size, QSizeF(4, 0));
}

TEST_F(DesignSystem, FlowLayoutPlacesByTheBoundsItIsGiven) {
    QWidget host;
    auto* flow = new FlowLayout(6, 6, &host);
    std::vector<QWidget*> children;
    for (int i = 0; i < 3; ++i) {
        auto* child = new QWidget(&host);
        child->setFixedSize(40, 10);
        flow->addWidget(child);
        children.push_back(child);
    }
    EXPECT_EQ(flow->sizeHint(), QSize(132, 10));  // measured without a width: one row
    EXPECT_EQ(flow->heightForWidth(92), 26);
    flow->setGeometry(QRect(5, 7, 92, 26));
    EXPECT_EQ(children[1]->pos(), QPoint(51, 7));
    EXPECT_EQ(children[2]->pos(), QPoint(5, 23));
    flow->setGeometry(QRect(0, 0, 200, 10));  // wider bounds than measured: the rows that fit them
    EXPECT_EQ(children[2]->pos(), QPoint(92, 0));
    // A hidden child takes no place, not even its spacing.
    children[1]->hide();
    EXPECT_EQ(flow->sizeHint(), QSize(86, 10));
    flow->setGeometry(QRect(0, 0, 200, 10));
    EXPECT_EQ(children[2]->pos(), QPoint(46, 0));
}

// A view that would like a given size and can shrink to 40 wide.
class Wanting : public QWidget {
public:
    Wanting(QSize wanted, QWidget* parent) : QWidget(parent), wanted_(wanted) {}
    QSize sizeHint() const override { return wanted_; }
    QSize minimumSizeHint() const override { return {40, wanted_.height()}; }

private:
    QSize wanted_;
};

TEST_F(DesignSystem, TrailingLayoutWrapsTheTrailingViewUnderTheLeadingOne) {
    QWidget host;
    auto* line = new TrailingLayout(14, 8, &host);
    auto* leading = new Wanting({200, 20}, &host);
    auto* trailing = new Wanting({100, 30}, &host);
    line->addWidget(leading);
    line->addWidget(trailing);
    const auto place = [&](int width) {
        const int height = line->heightForWidth(width);
        line->setGeometry(QRect(0, 0, width, height));
        return height;
    };
    // Side by side while the leading view's preferred width and the trailing view fit; the leading one takes the
    // rest of the line, both centred on it.
    EXPECT_EQ(line->sizeHint(), QSize(314, 30));
    EXPECT_FALSE(line->wrapsAt(314));
    EXPECT_EQ(place(400), 30);
    EXPECT_EQ(trailing->geometry(), QRect(300, 0, 100, 30));
    EXPECT_EQ(leading->geometry(), QRect(0, 5, 286, 20));
    // One point narrower: the trailing view goes under, still at the trailing edge, and the leading view gets
    // the whole width.
    EXPECT_TRUE(line->wrapsAt(313));
    EXPECT_EQ(place(313), 20 + 8 + 30);
    EXPECT_EQ(leading->geometry(), QRect(0, 0, 313, 20));
    EXPECT_EQ(trailing->geometry(), QRect(213, 28, 100, 30));
    // The narrowest it gets is the wider of their minimum widths.
    EXPECT_EQ(line->minimumSize().width(), 40);
    // A hidden trailing view leaves the whole line to the leading one.
    trailing->hide();
    EXPECT_FALSE(line->wrapsAt(50));
    EXPECT_EQ(place(50), 20);
    EXPECT_EQ(leading->geometry(), QRect(0, 0, 50, 20));
}

TEST_F(DesignSystem, PlateOutlineAndIconFollowTheirMeasures) {
    const QRectF plate(50, 50, 412, 412);
    const auto points = AppIcon::platePoints(plate);
    ASSERT_EQ(points.size(), 388u);
    EXPECT_NEAR(points.front().x(), 462, 1e-9);
    EXPECT_NEAR(points.front().y(), 462 - 103, 1e-9);
    EXPECT_NEAR(points.back().x(), 462, 1e-9);
    EXPECT_NEAR(points.back().y(), 50 + 103, 1e-9);
    // Counter-clockwise in upward coordinates: a positive signed area.
    double area = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const QPointF a = points[i], b = points[(i + 1) % points.size()];
        area += a.x() * b.y() - b.x() * a.y();
    }
    EXPECT_GT(area, 0);
    // A non-square rectangle takes a quarter of its shorter side for every corner.
    const auto wide = AppIcon::platePoints(QRectF(0, 0, 200, 100));
    EXPECT_NEAR(wide.front().y(), 75, 1e-9);
    EXPECT_NEAR(wide[96].x(), 175, 1e-9);

    for (auto [variant, plateGray, barGray] : {std::tuple{AppIconVariant::dark, 19, 237},
                                               std::tuple{AppIconVariant::light, 237, 19}}) {
        const QImage icon = AppIcon::draw(512, variant);
        ASSERT_EQ(icon.size(), QSize(512, 512));
        // Between the bars (a gap left of the middle bar) is plate; the middle of the middle bar is bar.
        EXPECT_NEAR(qGray(icon.pixel(225, 256)), plateGray, 4);
        EXPECT_NEAR(qGray(icon.pixel(256, 256)), barGray, 4);
        // The red dot centred at (375, 375) upward, that is row 512 − 375 from the top.
        const QRgb dot = icon.pixel(375, 512 - 375);
        EXPECT_EQ(QColor(dot), QColor(217, 45, 32));
        EXPECT_EQ(qAlpha(icon.pixel(2, 2)), 0);  // outside plate and shadow
        EXPECT_GT(qAlpha(icon.pixel(256, 512 - 44)), 0);  // the shadow below the plate's lower edge
    }
    const QImage small = AppIcon::draw(128, AppIconVariant::dark);
    EXPECT_EQ(small.size(), QSize(128, 128));
    EXPECT_EQ(qAlpha(small.pixel(3, 64)), 0);  // the plate starts at 12.5, its shadow a little before
    EXPECT_GT(qAlpha(small.pixel(14, 64)), 200);
}

TEST_F(DesignSystem, SparklesSitFromTheTopLeftCorner) {
    const QPainterPath stars = Sparkles::path(QRectF(0, 0, 15, 15));
    // The largest star: centre (8.875, 8.5), radius 5.
    EXPECT_TRUE(stars.contains(QPointF(8.875, 8.5)));
    EXPECT_TRUE(stars.contains(QPointF(3.875, 4.0)));
    EXPECT_TRUE(stars.contains(QPointF(4.125, 11.375)));
    EXPECT_FALSE(stars.contains(QPointF(13.5, 13.5)));  // pinched sides
    // Wider than high: proportions kept, drawn from the left, not centred.
    const QPainterPath wide = Sparkles::path(QRectF(0, 0, 60, 15));
    EXPECT_LT(wide.boundingRect().right(), 15);
}

TEST_F(DesignSystem, RowReservesItsTrailingFrameAndDrawsItsDivider) {
    auto* narrow = new QLabel(QStringLiteral("x"));
    narrow->setFixedWidth(40);
    Row row(QStringLiteral("Title"), std::nullopt, true, narrow);
    row.resize(500, row.sizeHint().height());
    row.show();
    row.layout()->activate();
    EXPECT_EQ(row.trailingFrame()->width(), Row::minimumTrailingWidth);
    EXPECT_EQ(narrow->geometry().right(), row.trailingFrame()->width() - 1);  // right-aligned in the frame
    EXPECT_TRUE(row.showsDivider());
    EXPECT_FALSE(row.subtitleLabel()->isVisibleTo(&row));

    auto* wide = new QLabel(QStringLiteral("wide"));
    wide->setFixedWidth(200);
    Row other(QStringLiteral("Title"), QStringLiteral("Subtitle"), false, wide);
    other.resize(600, other.sizeHint().height());
    other.show();
    other.layout()->activate();
    EXPECT_EQ(other.trailingFrame()->width(), 200);
    EXPECT_FALSE(other.showsDivider());
    // Too narrow for both, the row asks for room for its view rather than cutting it.
    EXPECT_GE(other.minimumSizeHint().width(), 200 + 2 * 14);
    EXPECT_EQ(row.trailingFrame()->minimumSizeHint().width(), Row::minimumTrailingWidth);

    // A subtitle arriving later grows the title block.
    const int before = row.titleBlock()->height();
    row.setSubtitle(QStringLiteral("A subtitle that arrives"));
    EXPECT_TRUE(testing::processUntil([&] { return row.titleBlock()->height() > before; }, 1000));
}

TEST_F(DesignSystem, QuietButtonSurfaceFollowsPressHoverAndEnabled) {
    QWidget window;
    auto* normal = new QuietButton(QStringLiteral("Check"), QuietButton::Role::normal, &window);
    auto* prominent = new QuietButton(QStringLiteral("Install"), QuietButton::Role::prominent, &window);
    auto* destructive = new QuietButton(QStringLiteral("Clear"), QuietButton::Role::destructive, &window);
    window.show();
    EXPECT_EQ(normal->targetSurfaceColor(), Palette::cardHover().light);
    EXPECT_EQ(prominent->targetSurfaceColor(), Palette::accentFill().light);
    EXPECT_EQ(prominent->labelColor(), Palette::accentText().light);
    EXPECT_EQ(destructive->labelColor(), Palette::negative().light);

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(prominent, &enter);
    EXPECT_EQ(prominent->targetSurfaceColor(), withOpacity(Palette::accentFill().light, 0.9));
    prominent->setDown(true);  // pressed wins over hovering
    EXPECT_EQ(prominent->targetSurfaceColor(), withOpacity(Palette::accentFill().light, 0.78));
    prominent->setDown(false);
    QCoreApplication::sendEvent(normal, &enter);
    EXPECT_EQ(normal->targetSurfaceColor(), withOpacity(Palette::selection().light, 0.7));

    prominent->setEnabled(false);
    EXPECT_DOUBLE_EQ(prominent->contentOpacity(), 0.4);
    // The surface leaves room for the ring, 1.5 outside it, on every side.
    EXPECT_EQ(normal->surfaceRect(), QRectF(normal->rect()).adjusted(2, 2, -2, -2));
}

TEST_F(DesignSystem, ChipsEmptyStatesAndFocusRings) {
    StatusChip chip("checkmark", QStringLiteral("granted"), StatusChip::Tone::positive);
    EXPECT_EQ(chip.label()->color(), &Palette::positive());
    EXPECT_EQ(chip.accessibleName(), QStringLiteral("granted"));
    EXPECT_FALSE(chip.autoFillBackground());
    EXPECT_EQ(&StatusChip::toneColor(StatusChip::Tone::neutral), &Palette::secondary());

    auto* detail = new TokenLabel(QString(60, QLatin1Char('w')).replace(QLatin1Char('w'), QStringLiteral("word ")),
                                  QFont(), &Palette::secondary());
    EmptyState empty("waveform", QStringLiteral("Nothing yet"), detail);
    empty.resize(800, 400);
    empty.show();
    empty.layout()->activate();
    EXPECT_LE(detail->width(), EmptyState::maximumTextWidth);
    EXPECT_GT(detail->height(), detail->fontMetrics().height());  // wrapped onto several lines

    QWidget host;
    auto* field = new QWidget(&host);
    field->setGeometry(20, 20, 100, 24);
    host.show();
    FocusRing* ring = focusRing(field, false, 7);
    EXPECT_EQ(ring->geometry(), QRect(18, 18, 104, 28));
    ring->setShown(true);
    EXPECT_TRUE(testing::processUntil([&] { return ring->ringOpacity() >= 1.0; }, 1000));
}

}  // namespace
}  // namespace quendel::ui
