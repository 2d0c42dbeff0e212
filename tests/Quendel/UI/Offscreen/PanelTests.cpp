/*
 * Offscreen GoogleTest checks of the dictation pill panel: the view's bar heights, labels and part
 * layout, the window that hosts it, dragging and snapping, the placement backdrop with its dimming
 * and controls, the settings page for the panel, and screenshots in every theme. Each test gets a
 * Panel fixture that starts an AppModelHarness, builds a PillPanel on its model and hands it to
 * the model with setPill. Phase and level are set straight on the model's observables, so views
 * react without a recording running. Panel frames are compared in upward coordinates, where a
 * larger y is higher on the screen, as the bottom-edge checks show.
 */
#include "Quendel/UI/Design/QuietButton.hpp"
#include "Quendel/UI/Design/Row.hpp"
#include "Quendel/UI/Design/Switch.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Panel/PanelBackdrop.hpp"
#include "Quendel/UI/Panel/PanelView.hpp"
#include "Quendel/UI/Panel/PillPanel.hpp"
#include "Quendel/UI/Panel/PillView.hpp"
#include "Quendel/UI/Panel/PrimaryScreen.hpp"

#include "Quendel/UI/UITesting.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QSlider>
#include <QTest>

namespace quendel::ui {
namespace {

using testing::AppModelHarness;

class Panel : public ::testing::Test {
protected:
    // Runs once per suite, before any widget is built, so every test shares one application
    // object.
    static void SetUpTestSuite() { testing::ensureApplication(); }
    // The harness must be started before the panel is built, because PillPanel takes the started
    // model.
    void SetUp() override {
        h.start();
        panel = std::make_shared<PillPanel>(h.model);
        h.model->setPill(panel);
    }
    // The panel goes first, then the usable-area override, so a taskbar set by one test does not
    // reach the next; pending events then run so nothing queued here fires during another test.
    void TearDown() override {
        panel.reset();
        setUsableAreaSource({});
        QCoreApplication::processEvents();
    }
    // The model hands out its observables as const references; the cast lets a test set them
    // directly, and subscribers such as PillView see an ordinary change.
    void publishPhase(AppModel::Phase phase) {
        const_cast<Observable<AppModel::Phase>&>(h.model->phase()).set(phase);
    }
    void publishLevel(float level) { const_cast<Observable<float>&>(h.model->level()).set(level); }
    // The primary screen in upward coordinates.
    static QRectF screen() {
        const QRect primary = QGuiApplication::primaryScreen()->geometry();
        // The primary screen is passed as both the rectangle and its reference, so the result is
        // the whole screen in upward coordinates.
        return PanelGeometry::upward(primary, primary);
    }

    AppModelHarness h;
    std::shared_ptr<PillPanel> panel;
};

TEST_F(Panel, LevelBarsShowTheTrailNewestInTheMiddle) {
    PillView view(h.model, nullptr);
    // Published oldest first; the trail keeps the newest at index 0, so 0.9 leads.
    for (float level : {0.2f, 0.5f, 0.9f}) publishLevel(level);
    // Five slots; those no level has reached yet stay 0.
    EXPECT_EQ(view.trail(), (std::array<float, 5>{0.9f, 0.5f, 0.2f, 0, 0}));
    // The newest level drives the middle bar, and bars 1 and 3 mirror each other at 9.375, so the
    // trail spreads outward from the centre.
    EXPECT_NEAR(PillView::barHeight(2, view.trail(), 1), 16.5, 1e-5);
    EXPECT_NEAR(PillView::barHeight(1, view.trail(), 1), 9.375, 1e-5);
    EXPECT_NEAR(PillView::barHeight(3, view.trail(), 1), 9.375, 1e-5);
    EXPECT_NEAR(PillView::barHeight(0, view.trail(), 1), 4.65, 1e-5);
    EXPECT_NEAR(PillView::barHeight(0, {}, 1.5), 4.5, 1e-9);  // silent: 3 × scale

    struct Case {
        AppModel::Phase phase;
        bool arranging;
        std::string label;
    };
    // Loading progress 0.426 reads as 42%, not 43%, so the percentage is cut off rather than
    // rounded.
    for (const auto& c : std::vector<Case>{{AppModel::Phase::loadingModel(0.426), false, "Loading model 42%"},
                                           {AppModel::Phase::idle(), true, "Drag me"},
                                           {AppModel::Phase::idle(), false, "Ready"},
                                           {AppModel::Phase::listening(), false, "Listening"},
                                           {AppModel::Phase::polishing(), false, "Editing"}}) {
        EXPECT_EQ(PillView::labelText(c.phase, c.arranging), c.label);
    }
    // Lying, nine thumbnails fit a row whatever the scale; with the flag set there is one per row,
    // matching the standing layout checked further down.
    EXPECT_EQ(PillView::thumbnailsPerRow(false, 1.0), 9);
    EXPECT_EQ(PillView::thumbnailsPerRow(false, 1.8), 9);
    EXPECT_EQ(PillView::thumbnailsPerRow(true, 1.0), 1);
}

TEST_F(Panel, ChipsAndThumbnailsFollowTheLiveMarks) {
    PillView view(h.model, nullptr);
    publishPhase(AppModel::Phase::listening());
    // No screenshots yet, so there are no thumbnails and no delete button.
    auto parts = view.parts();
    EXPECT_TRUE(parts.screenshotChip.has_value());  // screenshots captured by default
    EXPECT_FALSE(parts.clipboardChip.has_value());
    EXPECT_FALSE(parts.deleteButton.has_value());

    // Eleven screenshots, one of them gone from disk: two rows of thumbnails lying, one per row standing.
    const QImage picture(80, 50, QImage::Format_RGB32);
    for (int i = 0; i < 11; ++i) {
        const auto file = h.folder / ("shot" + std::to_string(i) + ".png");
        picture.save(QString::fromStdString(file.string()));
        h.session->capture(ContextMark::screenshot(file, i));
    }
    // Captures reach liveShots through the event loop, so the test pumps until all eleven are in.
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->liveShots().size() == 11; }));
    parts = view.parts();
    ASSERT_EQ(parts.thumbnails.size(), 11u);
    // Nine per row: thumbnails 0 to 8 share a row and thumbnail 9 starts the next.
    EXPECT_EQ(parts.thumbnails[8].y(), parts.thumbnails[0].y());
    EXPECT_GT(parts.thumbnails[9].y(), parts.thumbnails[8].y());
    EXPECT_TRUE(parts.deleteButton.has_value());
    // Only the file is removed; the next parts() already leaves it out, so the layout follows the
    // files present when it is computed.
    std::filesystem::remove(h.folder / "shot3.png");
    EXPECT_EQ(view.parts().thumbnails.size(), 10u);

    // A left anchor makes the panel stand: 46 wide, no label, thumbnails stacked one under
    // another.
    h.model->updateSettings([](Settings& s) { s.pill.anchor = PillAnchor::left; });
    parts = view.parts();
    EXPECT_TRUE(parts.vertical);
    EXPECT_EQ(parts.size.width(), 46);
    EXPECT_FALSE(parts.label.has_value());
    EXPECT_EQ(parts.thumbnails.size(), 10u);
    EXPECT_GT(parts.thumbnails[1].y(), parts.thumbnails[0].y());
}

// A dictation can be finished from the panel itself: its stop button, there only while listening, in every
// arrangement but placement mode. The window keeps one size, so tiling desktops float it.
TEST_F(Panel, TheStopButtonFinishesTheListeningDictation) {
    // startDictation reaches listening synchronously, so the next line can assert without pumping.
    h.model->startDictation();
    ASSERT_TRUE(h.model->phase().get().is(AppModel::Phase::Kind::listening));
    ASSERT_NE(panel->window(), nullptr);
    EXPECT_TRUE(panel->wantsVisible());
    // Equal minimum and maximum sizes pin the window to one size.
    EXPECT_EQ(panel->window()->minimumSize(), panel->window()->maximumSize());
    EXPECT_EQ(panel->window()->size(), panel->window()->minimumSize());
    PillView* view = panel->view();
    auto parts = view->parts();
    ASSERT_TRUE(parts.stopButton.has_value());
    EXPECT_TRUE(QRectF(QPointF(0, 0), parts.size).contains(*parts.stopButton));
    EXPECT_GE(parts.stopButton->left(), parts.label->right());  // after the words, not over them
    // Standing at the right edge, the stop button moves below the waveform instead of after the
    // label.
    h.model->updateSettings([](Settings& s) { s.pill.anchor = PillAnchor::right; });
    parts = view->parts();
    ASSERT_TRUE(parts.stopButton.has_value());
    EXPECT_GE(parts.stopButton->top(), parts.waveform.bottom());
    EXPECT_TRUE(QRectF(QPointF(0, 0), parts.size).contains(*parts.stopButton));
    // Placement mode hides the stop button; it is switched back off so the click below can find
    // it.
    const_cast<Observable<bool>&>(h.model->isArrangingPanel()).set(true);
    EXPECT_FALSE(view->parts().stopButton.has_value());
    const_cast<Observable<bool>&>(h.model->isArrangingPanel()).set(false);

    // The widget is sized to its hint so its geometry matches the coordinates parts() reports
    // before the click.
    view->resize(view->sizeHint());
    QTest::mouseClick(view, Qt::LeftButton, {}, view->parts().stopButton->center().toPoint());
    EXPECT_EQ(h.recorder->stops, 1);
    // The finished dictation runs on through the event loop; once idle it has left exactly one
    // entry.
    ASSERT_TRUE(h.pumpUntil([&] { return h.idle(); }));
    EXPECT_EQ(h.model->entries().get().size(), 1u);
    EXPECT_FALSE(view->parts().stopButton.has_value());
}

TEST_F(Panel, ShowsLaysOutAndStoresCentresOnce) {
    // Old settings keep x and y as a corner, with storesCentre unset.
    PillSettings old;
    old.x = 100;
    old.y = 200;
    h.model->updateSettings([&](Settings& s) { s.pill = old; });
    // Showing converts the corner to a centre and saves it: x becomes 100 plus half the frame
    // width, y 200 plus half its height.
    panel->show();
    ASSERT_NE(panel->window(), nullptr);
    EXPECT_TRUE(panel->window()->isVisible());
    // A window that does not accept focus leaves keyboard input with the window being dictated
    // into.
    EXPECT_TRUE(panel->window()->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(panel->window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    const QSizeF size = panel->frame().size();
    const PillSettings stored = Settings::load(h.settingsFile()).pill;
    EXPECT_TRUE(stored.storesCentre);
    EXPECT_EQ(stored.x, 100 + size.width() / 2);
    EXPECT_EQ(stored.y, 200 + size.height() / 2);
    // A bottom panel on the bottom edge: the edge reported, the lower corners square.
    EXPECT_EQ(panel->frame().y(), screen().y());
    EXPECT_TRUE(h.model->panelEdges().get().contains(ScreenEdges::bottom));

    // Opacity is applied to the open window as soon as the settings change.
    h.model->updateSettings([](Settings& s) { s.pill.opacity = 0.7; });
    EXPECT_NEAR(panel->window()->windowOpacity(), 0.7, 0.01);
    panel->hide();
    EXPECT_FALSE(panel->window()->isVisible());
    // hide() also clears wantsVisible, not only the window's visibility.
    EXPECT_FALSE(panel->wantsVisible());
}

// Taskbars along the bottom and the left side: the panel, its edges and the placement controls keep to the
// rest of the screen, while the dimming still covers all of it.
TEST_F(Panel, StandsInTheUsableAreaClearOfTaskbars) {
    const QRectF s = screen();
    // In upward coordinates this trims 30 off the left side and 40 off the bottom.
    const QRectF usable(s.x() + 30, s.y() + 40, s.width() - 30, s.height() - 40);
    setUsableAreaSource([usable] { return std::optional<QRectF>(usable); });
    panel->show();
    // The panel's bottom rests on the usable area's bottom, not the screen's, and still counts as
    // the bottom edge.
    EXPECT_EQ(panel->frame().y(), usable.y());
    EXPECT_NEAR(panel->frame().center().x(), usable.center().x(), 1);
    EXPECT_TRUE(h.model->panelEdges().get().contains(ScreenEdges::bottom));
    EXPECT_FALSE(h.model->panelEdges().get().contains(ScreenEdges::left));

    h.model->beginPlacing();
    PanelBackdrop& backdrop = panel->backdrop();
    // The placement controls sit 110 above the usable bottom, clear of the taskbar.
    EXPECT_EQ(backdrop.controlsFrame().y(), usable.y() + 110);
    // The dimming uses Qt's own screen geometry, the whole screen, taskbars included.
    EXPECT_EQ(backdrop.dimmingWindow()->geometry(), QGuiApplication::primaryScreen()->geometry());
    // Dropped 8 from the usable area's left edge (38 from the screen's), it stands against the taskbar.
    QPointF pointer = panel->frame().center();
    // The lambda reads the local pointer by reference, so each assignment below moves the drag.
    panel->setPointerSource([&] { return pointer; });
    panel->beginDrag();
    // This puts the frame's left side 8 past the usable edge, near enough to snap.
    pointer = QPointF(usable.x() + 8 + panel->frame().width() / 2, usable.center().y() + 50);
    panel->dragToPointer();
    EXPECT_EQ(h.model->draggedAnchor().get(), PillAnchor::left);
    panel->endDrag();
    // After the drop the 8 are gone: the frame stands flush with the usable area's left edge.
    EXPECT_EQ(panel->frame().x(), usable.x());
    EXPECT_TRUE(h.model->panelEdges().get().contains(ScreenEdges::left));
    // Ends placement so the backdrop does not outlive the test.
    h.model->finishPlacing();
}

TEST_F(Panel, DraggingChoosesTheAnchorSnapsAndStoresWhereItWasDropped) {
    // Placement shows the panel window, so it exists before the drag.
    h.model->beginPlacing();
    ASSERT_NE(panel->window(), nullptr);
    const QRectF s = screen();
    QPointF pointer = panel->frame().center();
    panel->setPointerSource([&] { return pointer; });
    panel->beginDrag();
    // beginDrag records a grab fraction before any pointer move.
    ASSERT_TRUE(panel->grabFraction().has_value());

    // Near the vertical centre line: snapped onto it, the guide shown.
    pointer = QPointF(s.center().x() + 10, 200);
    panel->dragToPointer();
    EXPECT_EQ(panel->backdrop().guide(), PanelGuide::vertical);
    // The pointer is 10 right of the centre line, yet the frame centre lands on it within 1.
    EXPECT_NEAR(panel->frame().center().x(), s.center().x(), 1);

    // Into the left zone: the dragged anchor and the standing preview size at once.
    pointer = QPointF(s.x() + 5, s.center().y() + 100);
    panel->dragToPointer();
    EXPECT_EQ(h.model->draggedAnchor().get(), PillAnchor::left);
    // The frame takes the standing size, 46 by 170, while still being dragged.
    EXPECT_EQ(panel->frame().size(), QSizeF(46, 170));
    EXPECT_EQ(panel->frame().x(), s.x());

    // The drop writes the anchor with a centre position, then clears the dragged anchor and the
    // guide.
    panel->endDrag();
    EXPECT_EQ(h.model->settings().get().pill.anchor, PillAnchor::left);
    EXPECT_TRUE(h.model->settings().get().pill.storesCentre);
    EXPECT_EQ(h.model->draggedAnchor().get(), std::nullopt);
    EXPECT_EQ(panel->backdrop().guide(), PanelGuide::none);

    testing::saveScreen(panel->view(), "panel-placing-left");
    h.model->finishPlacing();
    // Finishing placement hides the window again, since nothing is being dictated.
    EXPECT_FALSE(panel->window()->isVisible());
}

TEST_F(Panel, BackdropDimsPutsWindowsAwayAndFadesOut) {
    // An ordinary window, which placement is expected to put away and bring back.
    QWidget appWindow;
    appWindow.show();
    // A window the window manager does not look after, as the tray icon's is, stays where it is.
    QWidget trayIcon(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    trayIcon.show();
    PanelBackdrop& backdrop = panel->backdrop();
    backdrop.hide();  // never shown: nothing fades, the revision stays
    EXPECT_EQ(backdrop.revision(), 0);

    h.model->beginPlacing();
    // The revision counts backdrop shows and hides: 1 after this show, 2 after the cancel below.
    EXPECT_EQ(backdrop.revision(), 1);
    EXPECT_TRUE(backdrop.dimmingWindow()->isVisible());
    EXPECT_TRUE(backdrop.controlsWindow()->isVisible());
    EXPECT_FALSE(appWindow.isVisible());
    EXPECT_TRUE(trayIcon.isVisible());
    // Only the ordinary window is counted; the tray-style window, the panel and the backdrop's own
    // windows are left alone.
    EXPECT_EQ(backdrop.hiddenCount(), 1u);
    EXPECT_TRUE(panel->window()->isVisible());  // the panel is never put away
    EXPECT_EQ(backdrop.controls()->shownState().toStdString(), "At the bottom edge, lying as a bar");
    // The panel sits on the bottom edge, far from the bar's place 110 above it.
    EXPECT_EQ(backdrop.controlsFrame().y(), screen().y() + 110);
    // A panel frame near the bar sends it to the top.
    backdrop.update(PanelGuide::none, QRectF(screen().center().x(), screen().y() + 120, 100, 30));
    // Sent to the top, the controls' upper side sits 110 below the screen's top.
    EXPECT_EQ(backdrop.controlsFrame().y() + backdrop.controlsFrame().height(), screen().y() + screen().height() - 110);

    backdrop.show(std::nullopt);  // a second show only re-places
    EXPECT_EQ(backdrop.revision(), 1);
    EXPECT_EQ(backdrop.controlsFrame().y(), screen().y() + 110);

    // The controls' state text follows the anchor while placement is under way.
    h.model->updateSettings([](Settings& s) { s.pill.anchor = PillAnchor::right; });
    EXPECT_EQ(backdrop.controls()->shownState().toStdString(), "At the right edge, standing as a column");
    testing::saveScreen(backdrop.controlsWindow(), "placement-controls");

    // Escape cancels: the stored placement comes back, the windows return, the dimming fades out.
    backdrop.controls()->cancelButton()->click();
    EXPECT_EQ(h.model->settings().get().pill.anchor, PillAnchor::bottom);
    EXPECT_FALSE(h.model->isPlacingPanel().get());
    EXPECT_TRUE(appWindow.isVisible());
    EXPECT_EQ(backdrop.revision(), 2);
    EXPECT_FALSE(backdrop.controlsWindow()->isVisible());
    // The dimming disappears only after its fade, so the test polls for it.
    EXPECT_TRUE(testing::processUntil([&] { return !backdrop.dimmingWindow()->isVisible(); }));

    // A show during the fade-out brings the backdrop back, and the stale order-out is skipped.
    h.model->beginPlacing();
    // Finishing starts a fade-out; the revision is read while it runs.
    h.model->finishPlacing();
    const long fading = backdrop.revision();
    // Beginning again mid-fade bumps the revision by one.
    h.model->beginPlacing();
    const long revision = backdrop.revision();
    EXPECT_EQ(revision, fading + 1);
    EXPECT_TRUE(backdrop.controlsWindow()->isVisible());
    QCoreApplication::processEvents();
    // Waiting past the fade's length: an unchanged revision and a visible dimming show the old
    // fade did not hide the new show.
    testing::processUntil([] { return false; }, PanelBackdrop::fadeMilliseconds + 100);
    EXPECT_EQ(backdrop.revision(), revision);
    EXPECT_TRUE(backdrop.dimmingWindow()->isVisible());
    h.model->finishPlacing();
}

TEST_F(Panel, PanelPageWritesThePanelSettings) {
    // Gives the page a fixed usable area of 1440 by 900.
    setUsableAreaSource([] { return std::optional<QRectF>(QRectF(0, 0, 1440, 900)); });
    {
        // The page lives only in this block, so its destruction can be checked after it.
        PanelView page(h.model);
        page.show();
        EXPECT_EQ(page.anchorHint()->text(), QStringLiteral("Lying as a bar along the bottom edge"));
        EXPECT_EQ(page.sizeRow()->subtitleLabel()->text(), QStringLiteral("100%"));
        EXPECT_EQ(page.opacityRow()->subtitleLabel()->text(), QStringLiteral("Opaque"));

        // The size slider counts tenths: 14 gives scale 1.4, shown as 140%.
        page.sizeSlider()->setValue(14);
        EXPECT_DOUBLE_EQ(h.model->settings().get().pill.scale, 1.4);
        EXPECT_EQ(page.sizeRow()->subtitleLabel()->text(), QStringLiteral("140%"));
        // The opacity slider counts twentieths: 19 gives 0.95, shown as 95%.
        page.opacitySlider()->setValue(19);
        EXPECT_NEAR(h.model->settings().get().pill.opacity, 0.95, 1e-9);
        EXPECT_EQ(page.opacityRow()->subtitleLabel()->text(), QStringLiteral("95%"));
        page.showSwitch()->click();
        EXPECT_FALSE(h.model->settings().get().pill.visible);
        QComboBox* themes = page.themePicker();
        ASSERT_EQ(themes->count(), 6);
        EXPECT_EQ(themes->itemText(2), QStringLiteral("Match the system"));
        // QComboBox emits activated only on user interaction, so after setting the index the test
        // emits it itself.
        themes->setCurrentIndex(3);
        emit themes->activated(3);
        EXPECT_EQ(h.model->settings().get().pill.theme, PillTheme::terminal);

        // The hint follows the stored anchor, the miniature the dragged one.
        h.model->setDraggedAnchor(PillAnchor::right);
        EXPECT_EQ(page.illustration()->anchor(), PillAnchor::right);
        EXPECT_EQ(page.anchorHint()->text(), QStringLiteral("Lying as a bar along the bottom edge"));
        h.model->setDraggedAnchor(std::nullopt);
        testing::saveScreen(&page, "panel-page", QSize(640, page.sizeHint().height()));

        page.arrangeButton()->click();
        EXPECT_TRUE(h.model->isPlacingPanel().get());
        // Reset restores the default panel settings while placement is still on; leaving the page
        // ends it.
        page.resetButton()->click();
        const PillSettings reset = h.model->settings().get().pill;
        EXPECT_EQ(reset.anchor, PillAnchor::bottom);
        EXPECT_EQ(reset.x, std::nullopt);
        EXPECT_EQ(reset.scale, 1.0);
        EXPECT_EQ(reset.theme, PillTheme::dark);
        EXPECT_TRUE(reset.visible);
    }
    // Leaving the page ends the placement still under way.
    EXPECT_FALSE(h.model->isPlacingPanel().get());
    // 0.99 already counts as opaque, while 0.85 is shown as a percentage.
    EXPECT_EQ(PanelView::opacityLabel(0.99), "Opaque");
    EXPECT_EQ(PanelView::opacityLabel(0.85), "85%");
}

TEST_F(Panel, ScreenshotsOfThePanelInEveryTheme) {
    publishPhase(AppModel::Phase::listening());
    for (float level : {0.3f, 0.8f, 0.5f}) publishLevel(level);
    // Clipboard capture is off by default, as the chip check above shows; switching it on gives
    // the shots a clipboard chip.
    h.model->updateSettings([](Settings& s) { s.captureClipboard = true; });
    for (PillTheme theme : allPillThemes) {
        for (PillAnchor anchor : {PillAnchor::bottom, PillAnchor::left}) {
            h.model->updateSettings([&](Settings& s) {
                s.pill.theme = theme;
                s.pill.anchor = anchor;
            });
            PillView view(h.model, nullptr);
            // Each new view starts with an empty trail, so the levels are published again after it
            // is built.
            for (float level : {0.3f, 0.8f, 0.5f}) publishLevel(level);
            const QSize size = view.sizeHint();
            const QImage shot = testing::saveScreen(
                &view, "panel-" + std::string(rawValue(theme)) + "-" + std::string(rawValue(anchor)), size);
            // The middle of the left border area is the theme's background.
            const QColor background = themeColors(theme).background;
            const QColor seen(shot.pixel(size.width() / 2, 3));
            // Red and green must each lie within 30 of the theme's background; blue is not
            // checked.
            EXPECT_NEAR(seen.red(), background.red(), 30) << rawValue(theme);
            EXPECT_NEAR(seen.green(), background.green(), 30) << rawValue(theme);
        }
    }
}

}  // namespace
}  // namespace quendel::ui
