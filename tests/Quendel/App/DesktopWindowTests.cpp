// The application's windows on real desktops: the executable, first run, on KDE Plasma's compositor as a Wayland
// client and on an X display under KDE's window manager. The onboarding sheet must stay over the main window, and
// a later launch must bring a minimised window back and say so only when it did.

#include "Quendel/App/QtDesktopShell.hpp"
#include "Quendel/App/QuendelApp.hpp"
#include "Quendel/Core/App/AppModelHarness.hpp"

#include "Platform/System/Process.hpp"

#include "Quendel/App/TestApplication.hpp"
#include "Quendel/UI/UITesting.hpp"
#include "support/ChildTestProcess.hpp"
#include "support/HeadlessDesktop.hpp"
#include "support/KWinWindows.hpp"
#include "support/ServerProcess.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/XvfbServer.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QMainWindow>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace quendel {
namespace {

namespace fs = std::filesystem;

bool within(std::chrono::seconds limit, const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The executable with a home of its own inside a desktop's session.
class Quendel {
public:
    Quendel(std::map<std::string, std::string> session, const fs::path& home) : environment_(std::move(session)) {
        environment_["HOME"] = home.string();
        environment_["XDG_DATA_HOME"] = (home / "data").string();
        environment_["XDG_CONFIG_HOME"] = (home / "config").string();
        environment_["XDG_CACHE_HOME"] = (home / "cache").string();
        platform::ProcessOptions options;
        options.executable = QUENDEL_EXECUTABLE;
        options.environment = environment_;
        first_ = std::make_unique<platform::ChildProcess>(
            options, platform::ChildProcess::Callbacks{[](std::string) {}, [](std::string_view) {}, [](int, int) {}});
    }
    ~Quendel() {
        ::kill(first_->pid(), SIGTERM);
        if (!first_->waitForExit(std::chrono::seconds(20))) ::kill(first_->pid(), SIGKILL);
    }
    int pid() const { return first_->pid(); }
    // A later launch: as from a terminal, with no activation token, or as from the desktop's launcher.
    platform::ProcessResult launchAgain(const std::string& activationToken = {}) const {
        platform::ProcessOptions options;
        options.executable = QUENDEL_EXECUTABLE;
        options.environment = environment_;
        options.environment->erase("XDG_ACTIVATION_TOKEN");
        options.environment->erase("DESKTOP_STARTUP_ID");
        if (!activationToken.empty()) (*options.environment)["XDG_ACTIVATION_TOKEN"] = activationToken;
        options.timeout = std::chrono::seconds(30);
        return platform::runProcess(options);
    }

private:
    std::map<std::string, std::string> environment_;
    std::unique_ptr<platform::ChildProcess> first_;
};

std::string describe(const std::vector<testsupport::KWinWindow>& windows) {
    std::ostringstream text;
    for (const auto& w : windows) {
        text << w.id << " over=" << (w.transientFor.empty() ? "-" : w.transientFor) << " minimized=" << w.minimized
             << " active=" << w.active << " stacking=" << w.stacking << "\n";
    }
    return text.str();
}

// The token a launcher gets from the compositor for the application, as KDE Plasma's launcher asks for it (KWin
// grants it to Plasma's launcher, which its desktop entry makes privileged, and to any client while no window is
// active, as here with the application minimised); empty when none is given.
std::string launcherToken(const std::map<std::string, std::string>& session) {
    platform::ProcessOptions options;
    options.executable = QUENDEL_ACTIVATION_TOKEN_TOOL;
    options.arguments = {"com.quendel.app"};
    options.environment = session;
    options.timeout = std::chrono::seconds(20);
    std::string token = platform::runProcess(options).standardOutput;
    while (!token.empty() && (token.back() == '\n' || token.back() == ' ')) token.pop_back();
    return token;
}

// The main window and the onboarding sheet as KWin has them: the sheet stays over the window it belongs to.
struct MainAndSheet {
    testsupport::KWinWindow main, sheet;
    bool sheetOverMain() const { return sheet.transientFor == main.id && sheet.stacking > main.stacking; }
};

// The sheet is the window that stays over another, or, where none does, the one that is not the first.
std::optional<MainAndSheet> mainAndSheet(const std::vector<testsupport::KWinWindow>& windows) {
    if (windows.size() != 2) return std::nullopt;
    const bool firstIsSheet = !windows[0].transientFor.empty();
    return MainAndSheet{windows[firstIsSheet ? 1 : 0], windows[firstIsSheet ? 0 : 1]};
}

TEST(DesktopWindows, OnKdeTheOnboardingStaysOverTheWindowAndALaterLaunchBringsItBack) {
    std::string whyNot;
    const auto kde = testsupport::HeadlessDesktop::start(testsupport::HeadlessDesktop::Kind::kde, whyNot);
    if (!kde) GTEST_SKIP() << whyNot;
    auto session = kde->clientEnvironment();
    session["QT_QPA_PLATFORM"] = "wayland";
    testsupport::TemporaryFolder home;
    Quendel quendel(session, home.path());

    std::vector<testsupport::KWinWindow> windows;
    const auto read = [&] {
        windows = testsupport::kwinWindows(*kde, quendel.pid()).value_or(std::vector<testsupport::KWinWindow>{});
        return mainAndSheet(windows);
    };
    // A fresh home: the onboarding comes with the window, over it, and KWin lets the user reach it.
    ASSERT_TRUE(within(std::chrono::seconds(60), [&] { return read().has_value(); })) << describe(windows) << kde->log();
    ASSERT_TRUE(within(std::chrono::seconds(20), [&] {
        const auto both = read();
        return both && both->sheetOverMain();
    })) << describe(windows);

    // Minimised from its title bar, then started again from a terminal (the windows are mapped anew) or from the
    // launcher (KWin takes the launcher's token and brings back the same windows): the window and its sheet come
    // back in front, the sheet still over the window, and the later launch says so.
    const auto minimisedThenLaunched = [&](bool fromLauncher) {
        EXPECT_TRUE(testsupport::kwinMinimize(*kde, quendel.pid()));
        EXPECT_TRUE(within(std::chrono::seconds(20), [&] {
            const auto both = read();
            return both && both->main.minimized && !both->main.active && !both->sheet.active;
        })) << describe(windows);
        const std::string before = read() ? read()->main.id : std::string();
        const auto again = quendel.launchAgain(fromLauncher ? launcherToken(session) : std::string());
        EXPECT_EQ(again.exitCode, 0) << again.standardError;
        EXPECT_EQ(again.standardError.find("quendel уже запущен, но"), std::string::npos) << again.standardError;
        EXPECT_TRUE(within(std::chrono::seconds(20), [&] {
            const auto both = read();
            return both && !both->main.minimized && !both->sheet.minimized && (both->main.active || both->sheet.active) &&
                   both->sheetOverMain();
        })) << describe(windows);
        const auto both = read();
        ASSERT_TRUE(both);
        EXPECT_EQ(both->main.id == before, fromLauncher) << "before " << before << "\n" << describe(windows);
    };
    minimisedThenLaunched(false);
    minimisedThenLaunched(false);  // and again, with the windows mapped anew the first time
    minimisedThenLaunched(true);
}

// ---- GNOME

// Runs only as the child of the test below, as a Wayland client of the desktop it started: the application's
// window with the onboarding over it, minimised, then asked to come back as a later launch asks. mutter offers no
// way to read its windows from outside without GNOME Shell, so the application says what it has: which of its
// windows has the focus, as the compositor's "activated" state tells it.
TEST(DesktopWindowsChild, ShowsTheOnboardingThenComesBackFromMinimised) {
    const auto result = testsupport::childResultPath();
    if (!result) GTEST_SKIP() << "runs as the child of the DesktopWindows tests";
    testing::ensureApplication();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    std::ofstream findings(*result);
    testing::AppModelHarness h;
    QuendelApp app(h.collaborators(), std::make_shared<QtDesktopShell>());
    h.observe(app.delegate().model());
    app.launch();
    const auto focused = [&]() -> std::string {
        const QWindow* focus = QGuiApplication::focusWindow();
        if (!focus) return "none";
        if (app.onboardingSheet() && focus == app.onboardingSheet()->windowHandle()) return "sheet";
        return focus == app.window()->windowHandle() ? "main" : "other";
    };
    // The newest window takes the focus: the sheet, when it comes after the window it belongs to. A busy machine
    // may hand it over late: where the focus ends is what counts, and each change on the way is noted for a
    // failure to show.
    ui::testing::processUntil([&] { return app.onboardingSheet() && focused() != "none"; }, 20000);
    std::string seen = focused();
    findings << "focus " << seen;
    ui::testing::processUntil([&] {
        if (focused() != seen) findings << " " << (seen = focused());
        return seen == "sheet";
    }, 20000);
    findings << "\n";
    findings << "start " << focused() << "\n";
    app.window()->showMinimized();
    ui::testing::processUntil([&] { return focused() == "none"; }, 10000);
    findings << "minimised " << focused() << "\n";
    std::optional<bool> inFront;
    app.showWindow({}, [&](bool front) { inFront = front; });
    ui::testing::processUntil([&] { return inFront.has_value(); }, 20000);
    findings << "shown " << (inFront ? (*inFront ? "said-in-front" : "said-not-in-front") : "no-answer") << " "
             << focused() << "\n";
}

TEST(DesktopWindows, OnGnomeTheOnboardingComesOverTheWindowAndAMinimisedWindowComesBack) {
    std::string whyNot;
    const auto gnome = testsupport::HeadlessDesktop::start(testsupport::HeadlessDesktop::Kind::gnome, whyNot);
    if (!gnome) GTEST_SKIP() << whyNot;
    const auto session = gnome->clientEnvironment();
    std::vector<std::pair<std::string, std::string>> environment(session.begin(), session.end());
    environment.emplace_back("QT_QPA_PLATFORM", "wayland");
    const auto outcome = testsupport::runTestInChild("DesktopWindowsChild.ShowsTheOnboardingThenComesBackFromMinimised",
                                                     environment);
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.output << gnome->log();
    EXPECT_NE(outcome.result.find("start sheet\n"), std::string::npos) << outcome.result;
    EXPECT_NE(outcome.result.find("minimised none\n"), std::string::npos) << outcome.result;
    const bool back = outcome.result.find("shown said-in-front sheet\n") != std::string::npos ||
                      outcome.result.find("shown said-in-front main\n") != std::string::npos;
    EXPECT_TRUE(back) << outcome.result;
}

// ---- X11

// A connection to the display and what its window manager says of the windows.
class XDisplay {
public:
    explicit XDisplay(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
    ~XDisplay() {
        if (display_) XCloseDisplay(display_);
    }
    explicit operator bool() const { return display_ != nullptr; }

    std::vector<Window> windowsOf(int pid) const {
        std::vector<Window> found;
        for (Window w : windowList(DefaultRootWindow(display_), "_NET_CLIENT_LIST")) {
            const auto owner = cardinal(w, "_NET_WM_PID");
            if (owner && static_cast<int>(*owner) == pid) found.push_back(w);
        }
        return found;
    }
    std::optional<Window> transientFor(Window w) const {
        Window parent = 0;
        if (!XGetTransientForHint(display_, w, &parent) || !parent) return std::nullopt;
        return parent;
    }
    bool iconic(Window w) const {
        const auto state = cardinal(w, "WM_STATE", "WM_STATE");
        return state && *state == IconicState;
    }
    Window active() const {
        const auto list = windowList(DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW");
        return list.empty() ? 0 : list.front();
    }
    // The stacking order, bottom first.
    std::vector<Window> stacking() const { return windowList(DefaultRootWindow(display_), "_NET_CLIENT_LIST_STACKING"); }
    // The whole screen, for a person to look at.
    void saveScreen(const std::string& name) const {
        const Window root = DefaultRootWindow(display_);
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, root, &attributes);
        XImage* image = XGetImage(display_, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        if (!image) return;
        if (image->bits_per_pixel == 32) {
            const QImage shot(reinterpret_cast<const uchar*>(image->data), image->width, image->height,
                              image->bytes_per_line, QImage::Format_RGB32);
            const fs::path folder(QUENDEL_TEST_SCREENS);
            fs::create_directories(folder);
            shot.save(QString::fromStdString((folder / name).string()));
        }
        XDestroyImage(image);
    }
    void iconify(Window w) const {
        XIconifyWindow(display_, w, DefaultScreen(display_));
        XFlush(display_);
    }

private:
    std::vector<unsigned long> property(Window w, const char* name, Atom type) const {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> values;
        if (XGetWindowProperty(display_, w, XInternAtom(display_, name, False), 0, 1024, False, type, &actual, &format,
                               &count, &after, &data) == Success &&
            data && format == 32) {
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            values.assign(items, items + count);
        }
        if (data) XFree(data);
        return values;
    }
    std::vector<Window> windowList(Window w, const char* name) const {
        const auto values = property(w, name, XA_WINDOW);
        return {values.begin(), values.end()};
    }
    std::optional<unsigned long> cardinal(Window w, const char* name, const char* type = nullptr) const {
        const auto values = property(w, name, type ? XInternAtom(display_, type, False) : XA_CARDINAL);
        if (values.empty()) return std::nullopt;
        return values.front();
    }

    Display* display_;
};

TEST(DesktopWindows, OnAnXDisplayALaterLaunchUndoesTheMinimisedState) {
    std::string whyNot;
    const auto display = testsupport::XvfbServer::start(whyNot, {"-screen", "0", "1280x800x24"});
    if (!display) GTEST_SKIP() << whyNot;
    testsupport::TemporaryFolder wmHome;
    // KWin wants a session bus; one of the test's own, which it ends after KWin.
    auto bus = testsupport::PrivateBus::start(wmHome.path(), "bus", std::chrono::seconds(30));
    if (!bus) GTEST_SKIP() << "no session bus (dbus-daemon)";
    auto wmEnvironment = testsupport::minimalEnvironment();
    wmEnvironment["DISPLAY"] = display->display();
    wmEnvironment["HOME"] = wmHome.path().string();
    wmEnvironment["DBUS_SESSION_BUS_ADDRESS"] = bus->address;
    auto wm = testsupport::ServerProcess::spawn({"kwin_x11", "--replace"}, wmEnvironment, wmHome / "kwin.log");
    if (!wm) GTEST_SKIP() << "kwin_x11 is not installed";
    XDisplay x(display->display());
    ASSERT_TRUE(x);

    testsupport::TemporaryFolder home;
    auto session = testing::executableEnvironment(home.path());
    session["QT_QPA_PLATFORM"] = "xcb";
    session["DISPLAY"] = display->display();
    Quendel quendel(session, home.path());

    Window main = 0, sheet = 0;
    ASSERT_TRUE(within(std::chrono::seconds(60), [&] {
        for (Window w : x.windowsOf(quendel.pid())) {
            if (const auto parent = x.transientFor(w)) {
                sheet = w;
                main = *parent;
            }
        }
        return main && sheet;
    })) << "no onboarding sheet over a window";
    const auto index = [&](Window w) {
        const auto order = x.stacking();
        return std::find(order.begin(), order.end(), w) - order.begin();
    };
    EXPECT_GT(index(sheet), index(main));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // drawn
    x.saveScreen("x11-onboarding-over-window.png");

    x.iconify(main);
    ASSERT_TRUE(within(std::chrono::seconds(20), [&] { return x.iconic(main); }));
    const auto again = quendel.launchAgain();
    EXPECT_EQ(again.exitCode, 0) << again.standardError;
    EXPECT_TRUE(within(std::chrono::seconds(20), [&] {
        return !x.iconic(main) && !x.iconic(sheet) && (x.active() == main || x.active() == sheet);
    })) << "iconic " << x.iconic(main) << ", active " << x.active();
    EXPECT_GT(index(sheet), index(main));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    x.saveScreen("x11-launched-again.png");
    wm->terminate();
}

}  // namespace
}  // namespace quendel
