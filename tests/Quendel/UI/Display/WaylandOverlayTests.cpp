// The floating panel and placement mode with Quendel a Wayland client of the desktop, as users run it: a text
// program of the desktop keeps the keyboard while they show (keys typed meanwhile reach it), the panel sits
// where its settings place it, placement mode covers the screen, and the compositor's own pointer clicks the
// panel's stop button, drags the panel and clicks Done.

#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Panel/PanelBackdrop.hpp"
#include "Quendel/UI/Panel/PanelView.hpp"
#include "Quendel/UI/Panel/PillPanel.hpp"
#include "Quendel/UI/Panel/PillView.hpp"
#include "Quendel/UI/Panel/PlacementStage.hpp"

#include "Platform/Desktop/Overlay/OverlayWindow.hpp"
#include "Platform/Desktop/Wayland/KwinFakeInput.hpp"
#include "Platform/Desktop/Wayland/WaylandConnection.hpp"
#include "Platform/Desktop/Wayland/WaylandVirtualKeyboard.hpp"

#include "DesktopScreens.hpp"
#include "Platform/Desktop/WaylandTextClient.hpp"
#include "Quendel/UI/UITesting.hpp"
#include "VirtualPointer.hpp"
#include "support/ChildTestProcess.hpp"
#include "support/HeadlessCompositor.hpp"
#include "support/HeadlessDesktop.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <linux/input-event-codes.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace quendel::ui {
namespace {

constexpr const char* overlayDesktopVariable = "QUENDEL_TEST_OVERLAY_DESKTOP";  // "sway", "kde" or "gnome"

using Keys = std::vector<std::pair<std::uint32_t, bool>>;

Keys keystrokes(std::initializer_list<std::uint32_t> codes) {
    Keys keys;
    for (const std::uint32_t code : codes) {
        keys.emplace_back(code, true);
        keys.emplace_back(code, false);
    }
    return keys;
}

// The smallest rectangle holding every pixel that differs clearly between two pictures of the screen.
QRect changedArea(const QImage& before, const QImage& after) {
    if (before.size() != after.size()) return {};
    QRect area;
    for (int y = 0; y < after.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(before.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(after.constScanLine(y));
        for (int x = 0; x < after.width(); ++x) {
            const int difference = std::abs(qRed(a[x]) - qRed(b[x])) + std::abs(qGreen(a[x]) - qGreen(b[x])) +
                                   std::abs(qBlue(a[x]) - qBlue(b[x]));
            if (difference > 30) area |= QRect(x, y, 1, 1);
        }
    }
    return area;
}

double meanGrey(const QImage& image, const QRect& area) {
    double sum = 0;
    long count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            sum += qGray(image.pixel(x, y));
            ++count;
        }
    }
    return count ? sum / double(count) : 0;
}

// The grey of the lightest pixel in an area.
int brightest(const QImage& image, const QRect& area) {
    int lightest = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) lightest = std::max(lightest, qGray(image.pixel(x, y)));
    }
    return lightest;
}

std::string words(const QRect& r) {
    return std::to_string(r.x()) + " " + std::to_string(r.y()) + " " + std::to_string(r.width()) + " " +
           std::to_string(r.height());
}

QPointF globalCentre(const QWidget* widget) {
    const QWidget* window = widget->window();
    return QPointF(window->geometry().topLeft() + widget->mapTo(window, widget->rect().center()));
}

// A finding per line: its first word, then numbers.
std::map<std::string, std::vector<double>> findingsOf(const std::string& text) {
    std::map<std::string, std::vector<double>> found;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        double value = 0;
        while (words >> value) found[name].push_back(value);
    }
    return found;
}

// Runs only as the child of the tests below, as a Wayland client of a desktop whose compositor offers
// overlays (sway, KWin), beside the text client the parent started: the listening panel, its stop button, then
// placement mode, a drag of the panel to the left edge and Done; keys typed at each step. Pictures of the
// screen are kept for a person to look at.
TEST(WaylandOverlayChild, ShowsThePanelAndPlacementMode) {
    const auto result = testsupport::childResultPath();
    if (!result) GTEST_SKIP() << "runs as the child of the WaylandOverlay tests";
    testing::ensureApplication("wayland");
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    ASSERT_TRUE(platform::desktop::OverlayWindow::offered());
    const std::string desktop = std::getenv(overlayDesktopVariable);
    const bool kde = desktop == "kde";
    const auto scratch = result->parent_path();
    std::ofstream findings(*result);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    findings << "screen " << screen.width() << " " << screen.height() << "\n";
    const std::filesystem::path folder(QUENDEL_TEST_SCREENS);
    std::filesystem::create_directories(folder);
    const auto shoot = [&](const std::string& name) {
        testing::processUntil([] { return false; }, 400);  // the compositor's next frames
        QImage shot = kde ? testing::kwinScreen().convertToFormat(QImage::Format_RGB32) : testing::swayScreen(scratch);
        shot.save(QString::fromStdString((folder / (desktop + "-overlay-" + name + ".png")).string()));
        return shot;
    };

    // Keys as a user's typing tool sends them, through the compositor.
    const auto connection = std::make_shared<platform::desktop::wayland::WaylandConnection>();
    std::unique_ptr<platform::desktop::wayland::KwinFakeInput> fakeInput;
    std::unique_ptr<platform::desktop::wayland::WaylandVirtualKeyboard> keyboard;
    if (kde) {
        fakeInput = std::make_unique<platform::desktop::wayland::KwinFakeInput>(connection);
        ASSERT_TRUE(fakeInput->isAvailable()) << fakeInput->unavailableReason();
    } else {
        keyboard = std::make_unique<platform::desktop::wayland::WaylandVirtualKeyboard>(connection);
        ASSERT_TRUE(keyboard->isAvailable()) << keyboard->unavailableReason();
    }
    const auto type = [&](const Keys& keys) { return kde ? fakeInput->postKeys(keys) : keyboard->postKeys(keys); };
    // The text client takes on the new keyboard with its first key: a Shift, which types nothing.
    ASSERT_TRUE(type(keystrokes({KEY_LEFTSHIFT})));
    testing::VirtualPointer pointer(std::getenv("WAYLAND_DISPLAY"), screen.size());
    ASSERT_EQ(pointer.unavailableReason(), "");
    pointer.moveTo(QPointF(screen.width() / 2.0, screen.height() / 4.0));
    const QImage before = shoot("before");

    testing::AppModelHarness h;
    h.catalogue->installed.insert("v3");
    h.start();
    auto panel = std::make_shared<PillPanel>(h.model);
    h.model->setPill(panel);
    h.model->startDictation();
    ASSERT_TRUE(testing::processUntil([&] { return panel->overlay() && panel->overlay()->hasShown(); }));
    const QImage listening = shoot("listening");
    findings << "panel " << words(changedArea(before, listening)) << " " << words(panel->window()->geometry()) << "\n";
    // The overlay never holds the keyboard: a paste need not wait for it to step aside.
    EXPECT_FALSE(panel->holdsKeyboardFocus());
    ASSERT_TRUE(type(keystrokes({KEY_O, KEY_K})));

    // The stop button, clicked with the compositor's pointer, ends the dictation.
    const auto stop = panel->view()->parts().stopButton;
    ASSERT_TRUE(stop);
    pointer.moveTo(QPointF(panel->window()->geometry().topLeft() +
                           panel->view()->mapTo(panel->window(), stop->center().toPoint())));
    testing::processUntil([] { return false; }, 100);
    pointer.press();
    pointer.release();
    const bool stopped = testing::processUntil([&] {
        h.queue->pump();
        return !h.model->phase().get().is(AppModel::Phase::Kind::listening);
    });
    findings << "stopped " << stopped << "\n";
    h.pumpUntil([&] { return h.idle(); });

    // Placement mode: the screen dimmed, the panel and the controls above the dimming.
    h.model->beginPlacing();
    PanelBackdrop& backdrop = panel->backdrop();
    ASSERT_TRUE(testing::processUntil([&] {
        return backdrop.dimmingShown() && backdrop.controlsShown() && panel->overlay()->hasShown();
    }));
    const QImage placing = shoot("placing");
    const QRect corner(0, 0, screen.width() / 4, screen.height() / 4);
    findings << "dimmed " << meanGrey(placing, corner) / std::max(1.0, meanGrey(before, corner)) << "\n";
    ASSERT_TRUE(type(keystrokes({KEY_G, KEY_O})));

    // A drag from the panel's middle to the left edge's.
    const QPointF grab(panel->window()->geometry().center());
    const QPointF drop(20, screen.height() / 2.0);
    pointer.moveTo(grab);
    testing::processUntil([] { return false; }, 100);
    pointer.press();
    // A few points first: the drag takes hold where the pointer is when it starts to move.
    pointer.moveTo(grab + QPointF(-3, 0));
    testing::processUntil([] { return false; }, 40);
    for (int step = 1; step <= 12; ++step) {
        pointer.moveTo(grab + (drop - grab) * (step / 12.0));
        testing::processUntil([] { return false; }, 40);
    }
    pointer.release();
    testing::processUntil([&] { return h.model->settings().get().pill.anchor == PillAnchor::left; });
    shoot("dragged");
    const PillSettings pill = h.model->settings().get().pill;
    findings << "anchor " << (pill.anchor == PillAnchor::left) << " " << pill.y.value_or(-1) << " "
             << panel->window()->geometry().x() << "\n";

    QAbstractButton* done = backdrop.controls()->doneButton();
    pointer.moveTo(globalCentre(done));
    testing::processUntil([] { return false; }, 100);
    pointer.press();
    pointer.release();
    findings << "done " << testing::processUntil([&] { return !h.model->isPlacingPanel().get(); }) << "\n";
    panel.reset();
}

// Runs only as the child of the GNOME test below, over a light window that fills the screen: placement mode on
// GNOME's stage, pictures of the screen before and while it shows, then the panel dragged with mutter's own
// pointer (its remote desktop interface, as a remote-control program would move it).
TEST(WaylandOverlayChild, PlacesThePanelOnTheStage) {
    const auto result = testsupport::childResultPath();
    if (!result) GTEST_SKIP() << "runs as the child of the WaylandOverlay tests";
    // Qt would take GTK's theme on GNOME, and GTK would make a connection of its own to the shell: the toolkit
    // takes none of the desktop's settings, as the application's own windows need none here.
    QGuiApplication::setDesktopSettingsAware(false);
    testing::ensureApplication("wayland");
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    std::ofstream findings(*result);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    findings << "screen " << screen.width() << " " << screen.height() << "\n";
    const std::filesystem::path folder(QUENDEL_TEST_SCREENS);
    std::filesystem::create_directories(folder);
    const auto shoot = [&](const std::string& name) {
        testing::processUntil([] { return false; }, 400);  // the shell's next frames
        QImage shot = testing::gnomeShellScreen(result->parent_path());
        shot.save(QString::fromStdString((folder / ("gnome-stage-" + name + ".png")).string()));
        return shot;
    };

    QDBusInterface remote(QStringLiteral("org.gnome.Mutter.RemoteDesktop"), QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                          QStringLiteral("org.gnome.Mutter.RemoteDesktop"));
    const QDBusReply<QDBusObjectPath> made = remote.call(QStringLiteral("CreateSession"));
    ASSERT_TRUE(made.isValid()) << made.error().message().toStdString();
    QDBusInterface session(QStringLiteral("org.gnome.Mutter.RemoteDesktop"), made.value().path(),
                           QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"));
    ASSERT_TRUE(session.call(QStringLiteral("Start")).errorMessage().isEmpty());

    // A patch of the light window away from the panel, the controls and the shell's notices (top middle); and
    // the top bar's left end, where its labels are.
    const QRect behind(screen.width() / 4 - 10, screen.height() / 2 - 10, 20, 20);
    const QRect topBar(0, 0, screen.width() / 4, 24);
    // GNOME Shell starts in its overview: Escape leaves it, and the light window comes into sight.
    QImage before;
    testing::processUntil([&] {
        for (const bool down : {true, false}) session.call(QStringLiteral("NotifyKeyboardKeycode"), unsigned(KEY_ESC), down);
        before = shoot("before");
        return !before.isNull() && meanGrey(before, behind) > 200;
    }, 20000);
    ASSERT_FALSE(before.isNull()) << "GNOME Shell gave no picture of its screen";
    findings << "before " << meanGrey(before, behind) << " " << brightest(before, topBar) << "\n";

    testing::AppModelHarness h;
    h.start();
    {
        // The panel page says what is so here: placement mode dims nothing, and the desktop puts the window.
        PanelView page(h.model);
        findings << "page " << (page.dragNote()->text().toStdString() == L(Phrase::panelDragNoteDesktopPlaces)) << " "
                 << (page.anchorHint()->text().toStdString() == L(Phrase::anchorHintBarDesktopPlaces)) << "\n";
    }
    auto panel = std::make_shared<PillPanel>(h.model);
    h.model->setPill(panel);
    h.model->beginPlacing();
    PlacementStage* stage = panel->backdrop().stage();
    ASSERT_TRUE(stage);
    // The size is the compositor's answer to the full-screen request.
    const bool covered = testing::processUntil([&] {
        return stage->windowHandle() && stage->windowHandle()->isExposed() && stage->size() == screen.size();
    }, 10000);
    findings << "stage " << covered << " " << stage->width() << " " << stage->height() << "\n";
    findings << "inside " << (panel->window()->window() == stage) << "\n";
    const QImage placing = shoot("placing");
    QAbstractButton* done = panel->backdrop().controls()->doneButton();
    const QRect doneOnScreen(stage->origin() + done->mapTo(stage, QPoint(0, 0)), done->size());
    findings << "placing " << meanGrey(placing, behind) << " " << brightest(placing, topBar) << " "
             << meanGrey(placing, doneOnScreen) << "\n";

    // Mutter moves its pointer by distances only (without a screen cast): from the top-left corner, where a
    // long move up and left leaves it.
    QPointF at;
    const auto moveTo = [&](QPointF to) {
        const QPoint by = (to - at).toPoint();
        session.call(QStringLiteral("NotifyPointerMotionRelative"), double(by.x()), double(by.y()));
        at += QPointF(by);
        testing::processUntil([] { return false; }, 40);
    };
    const auto button = [&](bool pressed) {
        session.call(QStringLiteral("NotifyPointerButton"), int(BTN_LEFT), pressed);
        testing::processUntil([] { return false; }, 60);
    };
    // Mutter takes the new pointer's events only once it has set it up: until the stage sees it move, it is
    // sent to the corner and a point out again.
    const bool moving = testing::processUntil([&] {
        session.call(QStringLiteral("NotifyPointerMotionRelative"), -4.0 * screen.width(), -4.0 * screen.height());
        session.call(QStringLiteral("NotifyPointerMotionRelative"), 1.0, 1.0);
        testing::processUntil([] { return false; }, 50);
        return stage->pointer().has_value();
    });
    ASSERT_TRUE(moving);
    at = *stage->pointer();
    const QPointF grab(panel->window()->geometry().translated(stage->origin()).center());
    const QPointF drop(20, screen.height() / 2.0);
    moveTo(grab);
    button(true);
    moveTo(grab + QPointF(-3, 0));
    for (int step = 1; step <= 12; ++step) moveTo(grab + (drop - grab) * (step / 12.0));
    button(false);
    testing::processUntil([&] { return h.model->settings().get().pill.anchor == PillAnchor::left; });
    const PillSettings pill = h.model->settings().get().pill;
    findings << "anchor " << (pill.anchor == PillAnchor::left) << " " << pill.y.value_or(-1) << " "
             << panel->frame().x() << "\n";

    moveTo(QPointF(stage->origin() + done->mapTo(stage, done->rect().center())));
    button(true);
    button(false);
    findings << "done " << testing::processUntil([&] { return !h.model->isPlacingPanel().get(); }) << "\n";
    // The panel leaves the stage, a window of its own again, hidden as no dictation runs.
    findings << "released "
             << testing::processUntil([&] { return panel->window()->isWindow() && !panel->window()->isVisible(); })
             << "\n";
    session.call(QStringLiteral("Stop"));
    panel.reset();
}

// What the overlays' desktops share: the panel at the bottom edge's middle where the desktop shows it, its stop
// button working, the screen dimmed, the panel dragged to the left edge and stored there, Done working, and the
// keys typed at every step in the text program.
void expectOverlaysLeaveTheKeyboard(const testsupport::ChildTestOutcome& outcome, TextClient& client) {
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.output;
    const auto found = findingsOf(outcome.result);
    ASSERT_EQ(found.count("panel"), 1u) << outcome.result;
    const double width = found.at("screen").at(0), height = found.at("screen").at(1);
    const auto& panel = found.at("panel");
    ASSERT_EQ(panel.size(), 8u) << outcome.result;
    // Where the screen shows it, as the application placed it: on the bottom edge, in the middle.
    EXPECT_NEAR(panel[0], panel[4], 1) << outcome.result;
    EXPECT_NEAR(panel[1], panel[5], 1) << outcome.result;
    EXPECT_NEAR(panel[2], panel[6], 2) << outcome.result;
    EXPECT_NEAR(panel[3], panel[7], 2) << outcome.result;
    EXPECT_NEAR(panel[1] + panel[3], height, 1) << outcome.result;
    EXPECT_NEAR(panel[0] + panel[2] / 2, width / 2, 2) << outcome.result;
    EXPECT_EQ(found.at("stopped"), std::vector<double>{1}) << outcome.result;
    // The corner far from the panel and the controls, under the dimming.
    EXPECT_LT(found.at("dimmed").at(0), 0.7) << outcome.result;
    const auto& anchor = found.at("anchor");
    EXPECT_EQ(anchor.at(0), 1) << outcome.result;
    // Snapped to the middle of the left edge (stored upward, from the bottom), and shown there.
    EXPECT_NEAR(anchor.at(1), height / 2, 1) << outcome.result;
    EXPECT_EQ(anchor.at(2), 0) << outcome.result;
    EXPECT_EQ(found.at("done"), std::vector<double>{1}) << outcome.result;
    EXPECT_TRUE(client.waitForLine("text:ok")) << client.output();
    EXPECT_TRUE(client.waitForLine("text:okgo")) << client.output();
}

TEST(WaylandOverlay, OnSwayThePanelAndPlacementModeLeaveTheKeyboardWithTheTarget) {
    std::string whyNot;
    const auto sway = testsupport::HeadlessCompositor::start(whyNot);
    if (!sway) GTEST_SKIP() << whyNot;
    auto environment = sway->clientEnvironment();
    environment["QUENDEL_TEXT_CLIENT_FILLS"] = "1";
    TextClient client(environment);
    ASSERT_TRUE(client.waitForLine("ready")) << client.output() << sway->log();
    const auto outcome = testsupport::runTestInChild(
        "WaylandOverlayChild.ShowsThePanelAndPlacementMode",
        {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", sway->socketPath().string()},
         {"XDG_RUNTIME_DIR", sway->runtimeDirectory().string()}, {overlayDesktopVariable, "sway"}});
    expectOverlaysLeaveTheKeyboard(outcome, client);
    if (HasFailure()) ADD_FAILURE() << sway->log();
}

TEST(WaylandOverlay, OnKdeThePanelAndPlacementModeLeaveTheKeyboardWithTheTarget) {
    std::string whyNot;
    const auto kde = testsupport::HeadlessDesktop::start(testsupport::HeadlessDesktop::Kind::kde, whyNot);
    if (!kde) GTEST_SKIP() << whyNot;
    auto environment = kde->clientEnvironment();
    environment["QUENDEL_TEXT_CLIENT_FILLS"] = "1";
    TextClient client(environment);
    ASSERT_TRUE(client.waitForLine("ready")) << client.output() << kde->log();
    std::vector<std::pair<std::string, std::string>> child(environment.begin(), environment.end());
    child.emplace_back("QT_QPA_PLATFORM", "wayland");
    child.emplace_back(overlayDesktopVariable, "kde");
    const auto outcome = testsupport::runTestInChild("WaylandOverlayChild.ShowsThePanelAndPlacementMode", child);
    expectOverlaysLeaveTheKeyboard(outcome, client);
    if (HasFailure()) ADD_FAILURE() << kde->log();
}

// GNOME lets no program place windows or keep them above others: placement mode is one full-screen window, on
// which mutter's pointer drags the panel to the left edge. GNOME Shell on its own (headless) backend, as users
// run it, with a light window filling the screen behind.
TEST(WaylandOverlay, OnGnomePlacementModeCoversTheScreenAndThePanelIsDragged) {
    std::string whyNot;
    const auto gnome = testsupport::HeadlessDesktop::start(testsupport::HeadlessDesktop::Kind::gnomeShell, whyNot);
    if (!gnome) GTEST_SKIP() << whyNot;
    auto session = gnome->clientEnvironment();
    session["QUENDEL_TEXT_CLIENT_FILLS"] = "1";
    TextClient light(session);
    std::vector<std::pair<std::string, std::string>> environment(session.begin(), session.end());
    environment.emplace_back("QT_QPA_PLATFORM", "wayland");
    environment.emplace_back(overlayDesktopVariable, "gnome");
    const auto outcome = testsupport::runTestInChild("WaylandOverlayChild.PlacesThePanelOnTheStage", environment);
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.output << gnome->log();
    const auto found = findingsOf(outcome.result);
    ASSERT_EQ(found.count("placing"), 1u) << outcome.result << outcome.output;
    const double height = found.at("screen").at(1);
    EXPECT_EQ(found.at("stage"), (std::vector<double>{1, found.at("screen").at(0), height})) << outcome.result;
    // Before: the light window behind, the top bar's labels above it.
    const auto& before = found.at("before");
    EXPECT_GT(before.at(0), 200) << outcome.result;
    EXPECT_GT(before.at(1), 150) << outcome.result;
    // What the README says GNOME shows: mutter draws black behind a translucent full-screen window, so nothing
    // behind shows through the stage, which covers the top bar too; Done stands where the controls were placed,
    // the stage's corner being the screen's.
    const auto& placing = found.at("placing");
    EXPECT_LT(placing.at(0), 16) << outcome.result;
    EXPECT_LT(placing.at(1), 40) << outcome.result;
    EXPECT_GT(placing.at(2), 180) << outcome.result;
    EXPECT_EQ(found.at("inside"), std::vector<double>{1}) << outcome.result;
    // The panel page neither promises a dimmed screen nor a place the panel keeps.
    EXPECT_EQ(found.at("page"), (std::vector<double>{1, 1})) << outcome.result;
    const auto& anchor = found.at("anchor");
    EXPECT_EQ(anchor.at(0), 1) << outcome.result;
    EXPECT_NEAR(anchor.at(1), height / 2, 1) << outcome.result;
    EXPECT_EQ(anchor.at(2), 0) << outcome.result;
    EXPECT_EQ(found.at("done"), std::vector<double>{1}) << outcome.result;
    EXPECT_EQ(found.at("released"), std::vector<double>{1}) << outcome.result;
}

}  // namespace
}  // namespace quendel::ui
