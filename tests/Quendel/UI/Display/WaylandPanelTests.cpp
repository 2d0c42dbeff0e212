#include "Quendel/UI/Design/Row.hpp"
#include "Quendel/UI/Main/MainView.hpp"
#include "Quendel/UI/Panel/PanelBackdrop.hpp"
#include "Quendel/UI/Panel/PillPanel.hpp"
#include "Quendel/UI/Settings/SettingsView.hpp"

#include "Platform/Desktop/Overlay/OverlayWindow.hpp"

#include "Quendel/UI/UITesting.hpp"
#include "DesktopScreens.hpp"
#include "support/ChildTestProcess.hpp"
#include "support/HeadlessDesktop.hpp"
#include "support/HeadlessCompositor.hpp"
#include "support/ServerProcess.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <QGuiApplication>
#include <QPainter>
#include <QMainWindow>
#include <QScrollArea>
#include <QWindow>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace quendel::ui {
namespace {

constexpr const char* desktopVariable = "QUENDEL_TEST_DESKTOP";  // "sway" or "kde": what the child asks
constexpr const char* kwinLogVariable = "QUENDEL_TEST_KWIN_LOG";

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The windows of one process in sway's tree, "W×H" each: the tiled ones, then the floating ones.
void collect(const nlohmann::json& node, int pid, bool floating, std::vector<std::string>& tiled,
             std::vector<std::string>& floated) {
    if (node.value("pid", 0) == pid && node.contains("rect")) {
        const auto& rect = node["rect"];
        const std::string size = std::to_string(rect.value("width", 0)) + "x" + std::to_string(rect.value("height", 0));
        (floating ? floated : tiled).push_back(size);
    }
    for (const char* list : {"nodes", "floating_nodes"}) {
        if (!node.contains(list)) continue;
        for (const auto& child : node[list]) {
            collect(child, pid, floating || std::string(list) == "floating_nodes", tiled, floated);
        }
    }
}

// What sway made of this process's windows: "tiled <count>" and "floating <W×H of the first>".
std::string swayFindings(const std::filesystem::path& scratch) {
    const auto tree = scratch / "tree.json";
    if (std::system(("swaymsg -t get_tree -r > " + tree.string()).c_str()) != 0) return "swaymsg failed";
    std::vector<std::string> tiled, floated;
    collect(nlohmann::json::parse(readFile(tree)), ::getpid(), false, tiled, floated);
    return "tiled " + std::to_string(tiled.size()) + "\nfloating " + (floated.empty() ? "none" : floated.front()) +
           "\n";
}

// What KWin says of this process's windows, through a script of its own that prints them to its log.
std::string kwinFindings(const std::filesystem::path& scratch) {
    const auto script = scratch / "windows.js";
    std::ofstream(script) << "var all = workspace.clientList();\n"
                             "for (var i = 0; i < all.length; i++) {\n"
                             "  var c = all[i];\n"
                             "  try {\n"
                             "    print('window ' + c.pid + ' osd=' + c.onScreenDisplay +\n"
                             "          ' skipTaskbar=' + c.skipTaskbar + ' skipSwitcher=' + c.skipSwitcher +\n"
                             "          ' at ' + c.x + ',' + c.y + ' ' + c.width + 'x' + c.height);\n"
                             "  } catch (e) { print('failed ' + e); }\n"
                             "}\n";
    const std::string send = "dbus-send --session --dest=org.kde.KWin --print-reply ";
    if (std::system((send + "/Scripting org.kde.kwin.Scripting.loadScript string:" + script.string() +
                     " string:quendel-windows > /dev/null").c_str()) != 0 ||
        std::system((send + "/Scripting org.kde.kwin.Scripting.start > /dev/null").c_str()) != 0) {
        return "the script did not load";
    }
    const std::filesystem::path log = std::getenv(kwinLogVariable);
    const std::regex line("window " + std::to_string(::getpid()) + " ([^\n]*)");
    std::string found;
    for (int tries = 0; tries < 100 && found.empty(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string text = readFile(log);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
            found += (*it)[1].str() + "\n";
        }
    }
    return found;
}

// How sharp and how bright the upper middle of a screen is: the mean difference in grey between neighbouring
// pixels, then the mean grey. The panel and the placement controls stay below it.
std::string sharpnessAndBrightness(const QImage& screen) {
    if (screen.isNull()) return "none none";
    const QImage grey = screen.convertToFormat(QImage::Format_Grayscale8);
    double steps = 0, brightness = 0;
    long count = 0;
    for (int y = grey.height() / 8; y < grey.height() / 2; ++y) {
        const uchar* line = grey.constScanLine(y);
        for (int x = grey.width() / 8; x < grey.width() * 7 / 8; ++x) {
            steps += std::abs(int(line[x + 1]) - int(line[x]));
            brightness += line[x];
            ++count;
        }
    }
    return std::to_string(steps / double(count)) + " " + std::to_string(brightness / double(count));
}

// Black and white squares across the screen: what a blur behind a window smooths out.
class Checkerboard : public QWidget {
public:
    Checkerboard() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        for (int y = 0; y < height(); y += 8) {
            for (int x = (y / 8 % 2) * 8; x < width(); x += 16) painter.fillRect(x, y, 8, 8, Qt::black);
        }
    }
};

// Runs only as the child of the tests below, as a Wayland client of the desktop they started: placement mode
// over a sharp pattern, and, on KDE Plasma, what KWin shows of the screen before, during and after it.
TEST(WaylandPanelChild, ShowsThePlacementBackdrop) {
    const auto result = testsupport::childResultPath();
    if (!result) GTEST_SKIP() << "runs as the child of the WaylandPanel tests";
    testing::ensureApplication("wayland");
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    const bool kde = std::string(std::getenv(desktopVariable)) == "kde";
    std::ofstream findings(*result);
    const auto screen = [&](const char* name) {
        if (!kde) return;
        // Kept for a person to look at. Taken once: KWin's next picture without a new frame between can come out
        // without the blur, which the screen itself keeps.
        const QImage shot = testing::kwinScreen();
        const std::filesystem::path folder(QUENDEL_TEST_SCREENS);
        std::filesystem::create_directories(folder);
        shot.save(QString::fromStdString((folder / ("kde-backdrop-" + std::string(name) + ".png")).string()));
        findings << name << " " << sharpnessAndBrightness(shot) << "\n";
    };

    Checkerboard pattern;
    pattern.setGeometry(QGuiApplication::primaryScreen()->geometry());
    pattern.show();
    ASSERT_TRUE(testing::processUntil([&] { return pattern.windowHandle()->isExposed(); }));
    testing::processUntil([] { return false; }, 500);  // let the compositor draw it
    screen("plain");

    testing::AppModelHarness h;
    h.start();
    auto panel = std::make_shared<PillPanel>(h.model);
    h.model->setPill(panel);
    h.model->beginPlacing();
    PanelBackdrop& backdrop = panel->backdrop();
    ASSERT_TRUE(testing::processUntil([&] {
        return backdrop.dimmingShown();
    }));
    testing::processUntil([] { return false; }, 800);  // the fade, and the compositor's frames
    findings << "asked " << backdrop.desktopBlurs() << "\n";
    screen("placing");

    h.model->cancelPlacing();
    ASSERT_TRUE(testing::processUntil([&] { return !backdrop.dimmingWindow()->isVisible(); }));
    testing::processUntil([] { return false; }, 500);
    findings << "kept " << backdrop.desktopBlurs() << "\n";
    screen("after");
    panel.reset();
}

// Runs only as the child of the tests below, as a Wayland client of the desktop they started: the main window
// and the panel of a listening dictation, then what the desktop made of them.
TEST(WaylandPanelChild, ShowsTheMainWindowAndTheListeningPanel) {
    const auto result = testsupport::childResultPath();
    if (!result) GTEST_SKIP() << "runs as the child of the WaylandPanel tests";
    testing::ensureApplication("wayland");
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));

    testing::AppModelHarness h;
    // A session whose desktop has not yet confirmed the hotkey: what the sidebar and the settings row say of it.
    using platform::desktop::Road;
    h.roads->sessionKind = platform::desktop::SessionKind::waylandOnly;
    h.roads->roads = {platform::desktop::RoadChoice{platform::desktop::Capability::hotkey,
                                                    {{Road::portalGlobalShortcuts, true, ""}},
                                                    Road::portalGlobalShortcuts,
                                                    platform::desktop::Remedy::none}};
    using Binding = platform::desktop::PortalHotkeys::Binding;
    h.roads->binding = Binding{Binding::State::pending, "", {}};
    h.catalogue->installed.insert("v3");
    h.start();
    h.model->stateDesktopRoads();
    QMainWindow window;
    window.setCentralWidget(new MainView(h.model));
    window.show();
    auto panel = std::make_shared<PillPanel>(h.model);
    h.model->setPill(panel);
    h.model->startDictation();
    ASSERT_TRUE(testing::processUntil([&] {
        const bool panelShown = panel->overlay() ? panel->overlay()->hasShown()
                                                 : panel->window() && panel->window()->windowHandle()->isExposed();
        return panelShown && window.windowHandle()->isExposed();
    }));
    testing::processUntil([] { return false; }, 500);  // let the compositor arrange and draw them

    const std::string desktop = std::getenv(desktopVariable);
    const auto scratch = result->parent_path();
    const QSize size = panel->window()->size();
    std::ofstream(*result) << "panel " << size.width() << "x" << size.height() << "\n"
                           << (desktop == "sway" ? swayFindings(scratch) : kwinFindings(scratch));
    // The screen for a person to look at, where the compositor can be pictured: the panel over the tiled window,
    // then, idle, the settings page's hotkey line beside the sidebar's status.
    const std::filesystem::path folder(QUENDEL_TEST_SCREENS);
    std::filesystem::create_directories(folder);
    const auto grab = [&](const std::string& name) {
        if (desktop != "sway") return;
        testing::processUntil([] { return false; }, 300);
        [[maybe_unused]] const int grabbed = std::system(("grim " + (folder / name).string() + " 2>/dev/null").c_str());
    };
    grab("sway-panel-listening.png");
    h.model->finishDictation();
    h.pumpUntil([&] { return h.idle(); });
    auto* view = static_cast<MainView*>(window.centralWidget());
    view->select(Section::settings);
    view->content()->ensureWidgetVisible(static_cast<SettingsView*>(view->page())->sessionRow());
    grab("sway-settings.png");
    panel.reset();
}

// On a tiling compositor the panel is not tiled beside the main window: it is no window of sway's tree at
// all, but an overlay above them.
TEST(WaylandPanel, OnSwayThePanelIsNotTiledBesideTheMainWindow) {
    std::string whyNot;
    const auto sway = testsupport::HeadlessCompositor::start(whyNot);
    if (!sway) GTEST_SKIP() << whyNot;
    const std::string ipc = sway->ipcSocket().string();
    const auto outcome = testsupport::runTestInChild(
        "WaylandPanelChild.ShowsTheMainWindowAndTheListeningPanel",
        {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", sway->socketPath().string()},
         {"XDG_RUNTIME_DIR", sway->runtimeDirectory().string()}, {"SWAYSOCK", ipc}, {desktopVariable, "sway"}});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.output << sway->log();
    std::istringstream lines(outcome.result);
    std::string word, size, tiled, floating;
    lines >> word >> size >> word >> tiled >> word >> floating;
    EXPECT_EQ(tiled, "1") << outcome.result;  // the main window alone
    EXPECT_EQ(floating, "none") << outcome.result;
}

// KDE Plasma's compositor on its virtual backend with a session bus of its own, as the desktop runs it.
class KWinSession {
public:
    static std::unique_ptr<KWinSession> start(std::string& whyNot) {
        std::unique_ptr<KWinSession> session(new KWinSession());
        const auto& folder = session->folder_.path();
        // The installed program carries a file capability that a container may refuse to run; a copy has none.
        std::error_code error;
        std::filesystem::copy_file("/usr/bin/kwin_wayland", folder / "kwin_wayland", error);
        if (error) {
            whyNot = "kwin_wayland is not installed";
            return nullptr;
        }
        const auto runtime = folder / "runtime";
        std::filesystem::create_directory(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        auto bus = testsupport::PrivateBus::start(folder, "bus", std::chrono::seconds(10));
        if (!bus) {
            whyNot = "no session bus (dbus-daemon)";
            return nullptr;
        }
        const std::string address = bus->address;
        session->bus_ = std::move(bus->daemon);
        auto environment = testsupport::minimalEnvironment();
        environment["HOME"] = folder.string();
        environment["XDG_RUNTIME_DIR"] = runtime.string();
        environment["DBUS_SESSION_BUS_ADDRESS"] = address;
        environment["QT_LOGGING_RULES"] = "js=true;kwin_scripting=true";
        session->kwin_ = testsupport::ServerProcess::spawn(
            {(folder / "kwin_wayland").string(), "--virtual", "--no-lockscreen", "--socket", "wayland-kde", "--width",
             "1440", "--height", "900"},
            environment, folder / "kwin.log");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!session->kwin_ || !session->kwin_->isRunning()) break;
            // Up once it owns its name on the bus, after the Wayland socket.
            if (testsupport::runCommand({"dbus-send", "--session", "--dest=org.kde.KWin", "--print-reply", "/KWin",
                                         "org.freedesktop.DBus.Peer.Ping"},
                                        {{"DBUS_SESSION_BUS_ADDRESS", address}, {"PATH", environment["PATH"]}}, 2)) {
                session->environment_ = {{"QT_QPA_PLATFORM", "wayland"},
                                         {"WAYLAND_DISPLAY", "wayland-kde"},
                                         {"XDG_RUNTIME_DIR", runtime.string()},
                                         {"DBUS_SESSION_BUS_ADDRESS", address},
                                         {kwinLogVariable, (folder / "kwin.log").string()}};
                return session;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        whyNot = "kwin_wayland did not come up: " + session->log();
        return nullptr;
    }

    ~KWinSession() {
        if (kwin_) kwin_->terminate();
        if (bus_) bus_->terminate();
    }
    const std::vector<std::pair<std::string, std::string>>& clientEnvironment() const { return environment_; }
    std::string log() const { return readFile(folder_.path() / "kwin.log"); }

private:
    KWinSession() = default;
    testsupport::TemporaryFolder folder_;
    std::optional<testsupport::ServerProcess> bus_;
    std::optional<testsupport::ServerProcess> kwin_;
    std::vector<std::pair<std::string, std::string>> environment_;
};

// On KDE Plasma the panel is an overlay: in neither the taskbar nor the window switcher, and where the
// application placed it (plain Wayland windows go where the compositor puts them).
TEST(WaylandPanel, OnKdeThePanelIsOutOfTheTaskbarWhereItWasPlaced) {
    std::string whyNot;
    const auto kwin = KWinSession::start(whyNot);
    if (!kwin) GTEST_SKIP() << whyNot;
    auto environment = kwin->clientEnvironment();
    environment.emplace_back(desktopVariable, "kde");
    const auto outcome =
        testsupport::runTestInChild("WaylandPanelChild.ShowsTheMainWindowAndTheListeningPanel", environment);
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.output << kwin->log();
    // The panel's default place: centred on the bottom edge of KWin's 1440 × 900 screen.
    std::smatch found;
    const std::regex indicator("skipTaskbar=true skipSwitcher=true at (\\d+),(\\d+) (\\d+)x(\\d+)");
    ASSERT_TRUE(std::regex_search(outcome.result, found, indicator)) << outcome.result << kwin->log();
    const int x = std::stoi(found[1]), y = std::stoi(found[2]);
    const int width = std::stoi(found[3]), height = std::stoi(found[4]);
    EXPECT_NEAR(x + width / 2.0, 720, 1) << outcome.result;
    EXPECT_EQ(y + height, 900) << outcome.result;
    // The main window, an ordinary one.
    EXPECT_NE(outcome.result.find("skipTaskbar=false skipSwitcher=false"), std::string::npos) << outcome.result;
}

// KDE Plasma blurs what lies behind placement mode's dimming when asked; the request goes with the dimming,
// and the screen is as sharp again as before.
TEST(WaylandPanel, OnKdeKWinBlursBehindThePlacementBackdropUntilItGoes) {
    std::string whyNot;
    const auto kde = testsupport::HeadlessDesktop::start(testsupport::HeadlessDesktop::Kind::kde, whyNot);
    if (!kde) GTEST_SKIP() << whyNot;
    const auto session = kde->clientEnvironment();
    std::vector<std::pair<std::string, std::string>> environment(session.begin(), session.end());
    environment.emplace_back("QT_QPA_PLATFORM", "wayland");
    environment.emplace_back(desktopVariable, "kde");
    const auto outcome = testsupport::runTestInChild("WaylandPanelChild.ShowsThePlacementBackdrop", environment);
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.output << kde->log();
    std::istringstream lines(outcome.result);
    std::string word;
    double plainSharp = 0, plainBright = 0, placingSharp = 0, placingBright = 0, afterSharp = 0, afterBright = 0;
    int asked = -1, kept = -1;
    lines >> word >> plainSharp >> plainBright >> word >> asked >> word >> placingSharp >> placingBright >> word >>
        kept >> word >> afterSharp >> afterBright;
    ASSERT_FALSE(lines.fail()) << outcome.result << outcome.output;
    EXPECT_EQ(asked, 1) << outcome.result;
    EXPECT_EQ(kept, 0) << outcome.result;
    EXPECT_GT(plainSharp, 20) << outcome.result;  // the pattern is on KWin's screen
    // Dimmed alone, the squares' edges would keep more than half their contrast; blurred, they are gone.
    EXPECT_LT(placingSharp, plainSharp * 0.15) << outcome.result;
    EXPECT_LT(placingBright, plainBright * 0.75) << outcome.result;
    EXPECT_GT(afterSharp, plainSharp * 0.9) << outcome.result;
}

// Where the compositor offers no blur (sway, as GNOME), the backdrop dims alone and asks for nothing.
TEST(WaylandPanel, WithoutTheDesktopsBlurTheBackdropDimsAlone) {
    std::string whyNot;
    const auto sway = testsupport::HeadlessCompositor::start(whyNot);
    if (!sway) GTEST_SKIP() << whyNot;
    const auto outcome = testsupport::runTestInChild(
        "WaylandPanelChild.ShowsThePlacementBackdrop",
        {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", sway->socketPath().string()},
         {"XDG_RUNTIME_DIR", sway->runtimeDirectory().string()}, {desktopVariable, "sway"}});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.output << sway->log();
    EXPECT_EQ(outcome.result, "asked 0\nkept 0\n");
}

}  // namespace
}  // namespace quendel::ui
