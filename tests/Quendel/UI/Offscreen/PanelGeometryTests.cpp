/*
 * Unit tests for the panel geometry functions. They cover migrating stored corners to centres,
 * placing a panel from its anchor and stored centre, sizing within limits, edge and anchor
 * detection, centre-line snapping, positioning the controls bar, drawing the miniature preview,
 * and converting between coordinate systems. Positions are in upward coordinates, where y counts
 * from the screen's bottom, so a bottom-anchored origin has y 0.
 */
#include "Quendel/UI/Panel/PanelGeometry.hpp"

#include <gtest/gtest.h>

namespace quendel::ui {
namespace {

using namespace PanelGeometry;

// Reference screen, 1440 by 900 at the origin, shared by most tests.
const QRectF screen(0, 0, 1440, 900);

// Builds settings that already store a centre, so the tests skip migration; an empty x or y means
// no saved position.
PillSettings centred(std::optional<double> x, std::optional<double> y, double scale = 1) {
    PillSettings pill;
    pill.x = x;
    pill.y = y;
    pill.storesCentre = true;
    pill.scale = scale;
    return pill;
}

TEST(PanelGeometry, OldCornersBecomeCentresOnce) {
    PillSettings old;
    old.x = 100;
    old.y = 200;
    // A corner plus half the size gives the centre: 100 + 125 = 225 and 200 + 17 = 217.
    const PillSettings migrated = migratedToCentre(old, {250, 34});
    EXPECT_EQ(migrated.x, 225.0);
    EXPECT_EQ(migrated.y, 217.0);
    EXPECT_TRUE(migrated.storesCentre);
    // Migration runs only once, because a second pass leaves already-centred settings unchanged.
    EXPECT_EQ(migratedToCentre(migrated, {250, 34}), migrated);
    PillSettings onlyX;
    onlyX.x = 10;
    EXPECT_EQ(migratedToCentre(onlyX, {250, 34}).y, std::nullopt);
}

TEST(PanelGeometry, PlacesByAnchorFromTheStoredCentre) {
    struct Case {
        const char* name;
        PillAnchor anchor;
        PillSettings pill;
        QSizeF size;
        QPointF origin;
    };
    // Expected origins are the centre minus half the size; for example, free with no position
    // gives 720 - 125 = 595 and 450 - 17 = 433. A free panel is clamped so that 12 points stay on
    // screen sideways (12 - 250 and 1440 - 12), but it stays fully inside vertically (900 - 34 =
    // 866). A bottom panel stays fully inside sideways (1440 - 250 = 1190).
    const std::vector<Case> cases{
        {"bottom, no position: centred on the bottom edge", PillAnchor::bottom, centred({}, {}), {250, 34}, {595, 0}},
        {"left, no position: vertically centred", PillAnchor::left, centred({}, {}), {46, 170}, {0, 365}},
        {"right, no position", PillAnchor::right, centred({}, {}), {46, 170}, {1394, 365}},
        {"free, no position: the screen's centre", PillAnchor::free, centred({}, {}), {250, 34}, {595, 433}},
        {"bottom ignores y", PillAnchor::bottom, centred(300, 700), {250, 34}, {175, 0}},
        {"left ignores x", PillAnchor::left, centred(900, 300), {46, 170}, {0, 215}},
        {"free far left keeps 12 on screen", PillAnchor::free, centred(-5000, 400), {250, 34}, {12 - 250, 383}},
        {"free far right keeps 12 on screen", PillAnchor::free, centred(9000, 400), {250, 34}, {1428, 383}},
        {"free far above: top edge at the screen's top", PillAnchor::free, centred(700, 5000), {250, 34}, {575, 866}},
        {"bottom clamped at the right edge", PillAnchor::bottom, centred(1440, {}), {250, 34}, {1190, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(origin(c.size, c.anchor, c.pill, screen), c.origin) << c.name;
    }
    // With no screen, the origin falls back to (0, 0).
    EXPECT_EQ(origin({250, 34}, PillAnchor::free, centred(1, 1), std::nullopt), QPointF(0, 0));
}

TEST(PanelGeometry, SizesWithinTheAnchorsLimits) {
    // Width is capped at 460 for bottom and raised to at least 120 for free, and height rises to
    // at least 34.
    EXPECT_EQ(fittedSize({600, 30}, PillAnchor::bottom, 1.0), QSizeF(460, 34));
    EXPECT_EQ(fittedSize({100, 40}, PillAnchor::free, 1.0), QSizeF(120, 40));
    EXPECT_EQ(fittedSize({300, 30}, PillAnchor::bottom, 0.2).width(), 92);  // the scaled bound wins
    EXPECT_EQ(fittedSize({40, 300}, PillAnchor::left, 0.5), QSizeF(40, 260));
    EXPECT_EQ(fittedSize({40, 50}, PillAnchor::right, 1.0), QSizeF(44, 80));
    // The preview is the base size times the scale: 46 × 1.5 = 69 and 170 × 1.5 = 255 for a side
    // anchor.
    EXPECT_EQ(previewSize(centred({}, {}, 1.5), PillAnchor::left), QSizeF(69, 255));
    EXPECT_EQ(previewSize(centred({}, {}, 1.0), PillAnchor::free), QSizeF(250, 34));
}

TEST(PanelGeometry, TouchedEdgesAndAnchorsNearEdges) {
    const auto bottomAt = [](double y) { return QRectF(500, y, 250, 34); };
    // An edge counts as touched when the panel is at most 1 from it or beyond it, so y 1 touches
    // and y 1.5 does not.
    EXPECT_TRUE(touchedEdges(bottomAt(0), screen).contains(ScreenEdges::bottom));
    EXPECT_TRUE(touchedEdges(bottomAt(1), screen).contains(ScreenEdges::bottom));
    EXPECT_TRUE(touchedEdges(bottomAt(-3), screen).contains(ScreenEdges::bottom));
    EXPECT_FALSE(touchedEdges(bottomAt(1.5), screen).contains(ScreenEdges::bottom));
    EXPECT_EQ(touchedEdges(QRectF(0, 866, 1440, 34), screen),
              (ScreenEdges{ScreenEdges::left, ScreenEdges::right, ScreenEdges::top}));

    struct Case {
        QRectF panel;
        PillAnchor anchor;
    };
    // A panel anchors to an edge when it is less than 12 from it: 11.9 anchors and 12 stays free.
    const std::vector<Case> cases{
        {{11.9, 400, 250, 34}, PillAnchor::left},
        {{12, 400, 250, 34}, PillAnchor::free},
        {{5, 5, 250, 34}, PillAnchor::left},                // left wins a tie with the bottom
        {{1440 - 250 - 5, 5, 250, 34}, PillAnchor::right},  // right wins a tie with the bottom
        {{600, 3, 250, 34}, PillAnchor::bottom},
        {{600, 900 - 34, 250, 34}, PillAnchor::free},  // the top edge never anchors
        {{-40, 400, 250, 34}, PillAnchor::left},       // beyond an edge is near it
    };
    for (const auto& c : cases) EXPECT_EQ(anchorNear(c.panel, screen), c.anchor) << c.panel.x() << "," << c.panel.y();
}

TEST(PanelGeometry, SnapsToTheCentreLineWithinFourteen) {
    const QSizeF lying(250, 34), standing(46, 170);
    const double centreX = 720 - 125;
    // An origin 13.9 from the centre line snaps to it and shows the vertical guide, while 14 away
    // does not snap.
    auto vertical = snapped({centreX + 13.9, 0}, lying, PillAnchor::bottom, screen);
    EXPECT_EQ(vertical.origin.x(), centreX);
    EXPECT_EQ(vertical.guide, PanelGuide::vertical);
    EXPECT_EQ(snapped({centreX - 14, 0}, lying, PillAnchor::free, screen).guide, PanelGuide::none);
    // A standing panel 10 above the screen's middle (450 - 85 = 365) snaps to the horizontal
    // guide.
    auto horizontal = snapped({0, 450 - 85 + 10}, standing, PillAnchor::left, screen);
    EXPECT_EQ(horizontal.origin.y(), 365);
    EXPECT_EQ(horizontal.guide, PanelGuide::horizontal);
    // Clamping a bottom panel forces y to 0 and pulls x back onto the screen.
    EXPECT_EQ(clamped({-30, 500}, lying, PillAnchor::bottom, screen), QPointF(0, 0));
}

TEST(PanelGeometry, ControlsStandAtTheBottomUnlessThePanelIsNear) {
    const QSizeF bar(470, 52);
    // The bar is centred sideways, (1440 - 470) / 2 = 485, and stands 110 above the bottom.
    EXPECT_EQ(controlsOrigin(screen, bar, std::nullopt), QPointF(485, 110));
    // The bar grown by 16 reaches up to 110 + 52 + 16 = 178.
    EXPECT_EQ(controlsOrigin(screen, bar, QRectF(600, 178, 250, 34)), QPointF(485, 900 - 110 - 52));
    EXPECT_EQ(controlsOrigin(screen, bar, QRectF(600, 179, 250, 34)), QPointF(485, 110));
    EXPECT_EQ(controlsOrigin(screen, bar, QRectF(600, 0, 250, 34)), QPointF(485, 110));  // 94 + 16 is 94 below
    // A panel spanning 60 to 94 meets the grown bar's lower limit of 94, so the bar moves to the
    // top at 900 - 162.
    EXPECT_EQ(controlsOrigin(screen, bar, QRectF(600, 60, 250, 34)), QPointF(485, 900 - 162));
}

TEST(PanelGeometry, MiniatureFollowsTheScreensProportions) {
    // No screen: a fixed sliver.
    EXPECT_EQ(miniature(centred(1, 1), PillAnchor::free, std::nullopt), QRectF(52, 75, 28, 5));
    // A screen with zero width gets the same fixed sliver as no screen.
    EXPECT_EQ(miniature(centred(1, 1), PillAnchor::free, QRectF(0, 0, 0, 900)), QRectF(52, 75, 28, 5));

    // The miniature is 132 by 82 with y growing downward, so the bottom anchor ends at 82 and
    // centres on 66.
    const QRectF bottom = miniature(centred({}, {}), PillAnchor::bottom, screen);
    EXPECT_NEAR(bottom.y() + bottom.height(), 82, 1e-9);  // on the miniature's bottom edge
    EXPECT_NEAR(bottom.center().x(), 66, 1e-9);
    const QRectF left = miniature(centred({}, {}), PillAnchor::left, screen);
    EXPECT_EQ(left.x(), 0);
    EXPECT_NEAR(left.center().y(), 41, 1e-9);
    // Far outside to the left: 12 points of the panel still on the screen sideways, in miniature.
    const QRectF free = miniature(centred(-9000, 99999), PillAnchor::free, screen);
    EXPECT_NEAR(free.x() + free.width(), 12 * 132.0 / 1440, 1e-9);
    // Upward y 866 maps to 82 - 866 × 82 / 900, and the height of 5 is then subtracted to reach
    // the top.
    EXPECT_NEAR(free.y(), 82 - 82.0 / 900 * 866 - 5, 1e-9);  // at its top, 5 high at least
    // A tall screen and a small scale never go below 5 high or 7 wide.
    const QRectF thin = miniature(centred({}, {}, 0.1), PillAnchor::bottom, QRectF(0, 0, 100000, 100000));
    EXPECT_EQ(thin.width(), 7);
    EXPECT_EQ(thin.height(), 5);

    // A miniature's rounded corners take half its short side, 4 / 2 or 5 / 2, and the corners on
    // the anchored side stay square.
    EXPECT_EQ(miniatureCorners(PillAnchor::bottom, {30, 4}), (CornerRadii{2, 2, 0, 0}));
    EXPECT_EQ(miniatureCorners(PillAnchor::right, {5, 20}), (CornerRadii{2.5, 0, 0, 2.5}));
    // A panel corner radius is 16 times the scale, so scale 0.5 gives 8.
    EXPECT_EQ(panelCorners(ScreenEdges::bottom, 1), (CornerRadii{16, 16, 0, 0}));
    EXPECT_EQ(panelCorners(ScreenEdges::left, 0.5), (CornerRadii{0, 8, 8, 0}));
}

TEST(PanelGeometry, ConvertsBetweenQtAndUpwardCoordinates) {
    const QRect primary(0, 0, 1440, 900);
    // The flip maps y to the primary height minus the top minus the height: 900 - 0 - 50 = 850.
    EXPECT_EQ(upward(QRect(10, 0, 100, 50), primary), QRectF(10, 850, 100, 50));
    EXPECT_EQ(downward(QRectF(10, 850, 100, 50), primary), QRect(10, 0, 100, 50));
}

}  // namespace
}  // namespace quendel::ui
