#include "Quendel/UI/Main/MainView.hpp"
#include "Quendel/UI/Panel/PillPanel.hpp"
#include "Quendel/UI/Settings/KeyEvents.hpp"

#include "Quendel/UI/Display/DisplayTesting.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QScreen>

namespace quendel::ui {
namespace {

// The real main window and floating panel on a virtual X display, as a person would see them.
TEST(RealWindows, MainWindowAndPanelComeUpOnAnXDisplay) {
    std::string whyNot;
    if (!testing::sharedDisplay(whyNot)) GTEST_SKIP() << whyNot;
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));

    testing::AppModelHarness h;
    h.start();
    QMainWindow window;
    window.setObjectName(QStringLiteral("main"));
    window.setCentralWidget(new MainView(h.model));
    window.resize(900, 620);
    window.show();
    auto panel = std::make_shared<PillPanel>(h.model);
    h.model->setPill(panel);
    panel->show();
    ASSERT_TRUE(testing::processUntil([&] { return window.isVisible() && panel->window()->isVisible(); }));
    testing::processUntil([] { return false; }, 300);  // let the server map and draw them

    EXPECT_TRUE(panel->window()->testAttribute(Qt::WA_X11DoNotAcceptFocus));
    EXPECT_NE(QGuiApplication::focusWindow(), panel->window()->windowHandle());
    // The panel lies on the bottom edge of the screen's usable area (all of it without a taskbar), centred.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = panel->window()->frameGeometry();
    EXPECT_EQ(frame.bottom(), screen.bottom());
    EXPECT_NEAR(frame.center().x(), screen.center().x(), 1);

    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const std::filesystem::path folder(QUENDEL_TEST_SCREENS);
    std::filesystem::create_directories(folder);
    shot.save(QString::fromStdString((folder / "xvfb-desktop.png").string()));
    // The panel's dark theme is drawn where it stands.
    EXPECT_LT(qGray(shot.pixel(frame.center().x(), frame.top() + 4)), 64);

    // A key of a Cyrillic layout ("в" on the D key) is known by its place on the keyboard, through the server's
    // keyboard map, so a hotkey recorded with it is the one that is bound.
    const QKeyEvent ve(QEvent::KeyPress, 0x432, Qt::ControlModifier, 40, 0x6d7, 0);
    const auto mapped = keyEvent(ve);
    ASSERT_TRUE(mapped.has_value());
    EXPECT_EQ(mapped->keyCode, 2);  // "d"
    EXPECT_EQ(std::get<Hotkey::Choice>(Hotkey::result(*mapped)).text, "ctrl+d");

    panel.reset();
    h.model.reset();
}

}  // namespace
}  // namespace quendel::ui
