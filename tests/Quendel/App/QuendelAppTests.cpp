#include "Quendel/App/QtDesktopShell.hpp"
#include "Quendel/App/QuendelApp.hpp"
#include "Quendel/App/TrayIcon.hpp"
#include "Quendel/Core/App/AppModelHarness.hpp"
#include "Quendel/Core/Support/TestEnvironment.hpp"

#include "Platform/System/Process.hpp"

#include "support/HeadlessDesktop.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/ServerProcess.hpp"
#include "support/TemporaryFolder.hpp"

#include "Quendel/App/TestApplication.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <mutex>

namespace quendel {
namespace {

using testing::AppModelHarness;
using testing::ensureApplication;

// An agent whose stop does not come back until the test lets it.
class HangingPolisher : public testing::FakePolisher {
public:
    explicit HangingPolisher(std::shared_future<void> release) : release_(std::move(release)) {}
    void stop() override {
        entered = true;
        release_.wait();
    }
    std::atomic<bool> entered = false;

private:
    std::shared_future<void> release_;
};

class QuendelAppTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureApplication(); }

    std::unique_ptr<QuendelApp> makeApp() {
        auto app = std::make_unique<QuendelApp>(h.collaborators(), std::make_shared<QtDesktopShell>());
        h.observe(app->delegate().model());
        return app;
    }
    // With the application's own shell among the collaborators, as the real application has it.
    std::unique_ptr<QuendelApp> makeAppWithItsShell() {
        auto shell = std::make_shared<QtDesktopShell>();
        AppModel::Collaborators parts = h.collaborators();
        parts.shell = shell;
        auto app = std::make_unique<QuendelApp>(std::move(parts), shell);
        h.observe(app->delegate().model());
        return app;
    }

    AppModelHarness h;
};

TEST_F(QuendelAppTest, OneMainWindowAndTheStartCommand) {
    auto app = makeApp();
    QMainWindow* window = app->window();
    EXPECT_EQ(window->objectName(), "main");
    EXPECT_EQ(window->windowTitle(), "Quendel");
    EXPECT_EQ(window->size(), QSize(900, 620));
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());

    QAction* start = app->startDictationAction();
    EXPECT_EQ(start->text(), "Start Dictation");
    EXPECT_EQ(start->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+D")));
    EXPECT_EQ(app->quitAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));

    // It finishes the dictation it started, so one can always be finished without the hotkey; the menu's and
    // the tray's command say what a click does now, and cannot be used while the text is being made.
    QAction* tray = app->trayIcon()->startDictationAction();
    start->trigger();
    EXPECT_TRUE(h.model->phase().get().is(AppModel::Phase::Kind::listening));
    for (QAction* action : {start, tray}) {
        EXPECT_EQ(action->text(), "Stop Dictation");
        EXPECT_TRUE(action->isEnabled());
    }
    h.model->updateSettings([](Settings& s) { s.interfaceLanguage = "ru"; });
    EXPECT_EQ(start->text(), "Закончить диктовку");
    EXPECT_EQ(tray->text(), "Закончить диктовку");
    h.model->updateSettings([](Settings& s) { s.interfaceLanguage = "en"; });
    start->trigger();
    EXPECT_TRUE(h.model->phase().get().is(AppModel::Phase::Kind::transcribing));
    EXPECT_EQ(h.recorder->stops, 1);
    for (QAction* action : {start, tray}) {
        EXPECT_EQ(action->text(), "Start Dictation");
        EXPECT_FALSE(action->isEnabled());
    }
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->phase().get().is(AppModel::Phase::Kind::idle); }));
    EXPECT_TRUE(start->isEnabled());
    ASSERT_EQ(h.model->entries().get().size(), 1u);
    EXPECT_EQ(h.recorder->startedWith.size(), 1u);
}

// Quitting never throws a dictation away: a listening one is finished and its text delivered (and kept in the
// history) before the application goes; asked again while it waits, it goes at once.
TEST_F(QuendelAppTest, QuittingWhileListeningFirstDeliversTheDictation) {
    auto app = makeApp();
    int terminations = 0;
    const auto terminate = [&] { ++terminations; };
    app->delegate().applicationShouldTerminate(terminate);
    EXPECT_EQ(terminations, 1);  // nothing under way

    app->startDictationAction()->trigger();
    app->delegate().applicationShouldTerminate(terminate);
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(app->delegate().isWaitingToTerminate());
    EXPECT_EQ(h.recorder->stops, 1);
    ASSERT_TRUE(h.pumpUntil([&] { return terminations == 2; }));
    EXPECT_TRUE(h.model->phase().get().is(AppModel::Phase::Kind::idle));
    ASSERT_EQ(h.model->entries().get().size(), 1u);
    ASSERT_EQ(h.paste->pasted.size(), 1u);
    EXPECT_FALSE(app->delegate().isWaitingToTerminate());

    // Asked twice: the second goes at once, and the first never runs after it.
    app->startDictationAction()->trigger();
    app->delegate().applicationShouldTerminate(terminate);
    app->delegate().applicationShouldTerminate(terminate);
    EXPECT_EQ(terminations, 3);
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->phase().get().is(AppModel::Phase::Kind::idle); }));
    h.queue->pump();
    EXPECT_EQ(terminations, 3);
    EXPECT_EQ(h.model->entries().get().size(), 2u);
}

// The icon's colour at the left edge of its tile: dark for the dark variant, light for the light one.
int tileGray(const QIcon& icon) { return qGray(icon.pixmap(64).toImage().pixel(8, 32)); }

TEST_F(QuendelAppTest, TheTrayIconBringsTheClosedWindowBackAndStartsDictations) {
    h.settings.appIcon = AppIconVariant::light;
    auto app = makeAppWithItsShell();
    app->launch();
    TrayIcon* tray = app->trayIcon();
    QSystemTrayIcon* icon = tray->systemTrayIcon();
    EXPECT_TRUE(icon->isVisible());
    EXPECT_GT(tileGray(icon->icon()), 192);
    EXPECT_EQ(icon->contextMenu(), tray->menu());
    QStringList texts;
    for (QAction* action : tray->menu()->actions()) {
        if (!action->isSeparator()) texts << action->text();
    }
    EXPECT_EQ(texts, (QStringList{"Show", "Start Dictation", "Quit Quendel"}));

    QMainWindow* window = app->window();
    window->close();
    emit icon->activated(QSystemTrayIcon::Context);  // opens the menu only
    EXPECT_FALSE(window->isVisible());
    emit icon->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window->isVisible());
    window->close();
    tray->showAction()->trigger();
    EXPECT_TRUE(window->isVisible());
    window->showMinimized();
    emit icon->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_FALSE(window->isMinimized());

    tray->startDictationAction()->trigger();
    EXPECT_TRUE(h.model->phase().get().is(AppModel::Phase::Kind::listening));
    tray->startDictationAction()->trigger();  // and finishes
    EXPECT_EQ(h.recorder->startedWith.size(), 1u);
    EXPECT_EQ(h.recorder->stops, 1);

    // The icon follows the variant chosen in the settings.
    h.model->updateSettings([](Settings& settings) { settings.appIcon = AppIconVariant::dark; });
    EXPECT_LT(tileGray(icon->icon()), 64);
}

// A new interface language reaches the menu bar and the tray menu at once, not at the next start.
TEST_F(QuendelAppTest, TheMenusFollowTheInterfaceLanguage) {
    auto app = makeAppWithItsShell();
    app->launch();
    const auto texts = [](QMenu* menu) {
        QStringList shown;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator()) shown << action->text();
        }
        return shown;
    };
    h.model->updateSettings([](Settings& settings) { settings.interfaceLanguage = "ru"; });
    EXPECT_EQ(texts(app->trayIcon()->menu()), (QStringList{"Показать", "Начать диктовку", "Выйти из Quendel"}));
    EXPECT_EQ(app->startDictationAction()->text(), "Начать диктовку");
    EXPECT_EQ(app->quitAction()->text(), "Выйти из Quendel");
    h.model->updateSettings([](Settings& settings) { settings.interfaceLanguage = "de"; });
    EXPECT_EQ(texts(app->trayIcon()->menu()), (QStringList{"Zeigen", "Diktat starten", "Quendel beenden"}));
    EXPECT_EQ(app->quitAction()->text(), "Quendel beenden");
}

TEST_F(QuendelAppTest, QuitFromTheTrayEndsTheEventLoopThroughTheQuitSequence) {
    auto app = makeApp();
    app->launch();
    QTimer::singleShot(0, app->trayIcon()->quitAction(), &QAction::trigger);
    // A quit that never comes fails the test instead of hanging it.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(h.polisher->stops, 1);
}

TEST_F(QuendelAppTest, LaunchSetsTheIconBindsHotkeysChecksForUpdatesAndAsksForTheMicrophone) {
    testing::LogCapture log;
    h.settings.appIcon = AppIconVariant::light;
    h.inputs->current = AudioDevices::Permission::undetermined;
    h.inputs->devices = {{1, "mic", "Microphone"}};
    auto app = makeApp();
    app->launch();

    EXPECT_TRUE(app->window()->isVisible());
    EXPECT_TRUE(log.contains(platform::LogLevel::info, "Запуск quendel"));
    EXPECT_EQ(h.shell->icons, std::vector<AppIconVariant>{AppIconVariant::light});
    ASSERT_EQ(h.hotkeys->registered.size(), 2u);
    EXPECT_EQ(h.hotkeys->registered[0].text, "ctrl+alt+cmd+d");
    // The window's own permission refresh may publish the inputs first: wait for the answer itself.
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->micPermission().get() == AudioDevices::Permission::granted; }));
    EXPECT_EQ(h.inputs->requests, 1);
    EXPECT_FALSE(h.model->inputs().get().empty());
    ASSERT_TRUE(h.pumpUntil([&] { return h.updater->checkCount() == 1; }));
    EXPECT_EQ(h.updater->checks[0], (std::pair<std::string, bool>{"1.4.2", false}));
    EXPECT_TRUE(h.transcriber->prepared.empty());  // no engine is loaded at launch
}

TEST_F(QuendelAppTest, OnboardingIsDecidedWhenTheWindowComesOnScreen) {
    h.inputs->current = AudioDevices::Permission::granted;
    auto app = makeApp();
    EXPECT_FALSE(app->showsOnboarding());
    app->window()->show();
    EXPECT_TRUE(app->showsOnboarding());  // the selected model is not installed

    h.model->finishOnboarding();
    EXPECT_TRUE(app->showsOnboarding());  // only re-read when the window shows again
    app->window()->hide();
    app->window()->show();
    EXPECT_FALSE(app->showsOnboarding());
}

TEST_F(QuendelAppTest, QuitStopsTheAgentAndWaitsAtMostTwoSeconds) {
    auto app = makeApp();
    app->delegate().applicationWillTerminate();
    EXPECT_EQ(h.polisher->stops, 1);

    // An agent that does not stop: the quit still returns.
    std::promise<void> release;
    auto hanging = std::make_shared<HangingPolisher>(release.get_future().share());
    AppModel::Collaborators parts = h.collaborators();
    parts.polisher = hanging;
    AppDelegate delegate(std::move(parts));
    delegate.applicationWillTerminate();
    EXPECT_TRUE(hanging->entered);
    release.set_value();
}

TEST(QtDesktopShell, DrawsEachIconVariant) {
    ensureApplication();
    const QImage dark = QtDesktopShell::icon(AppIconVariant::dark).pixmap(64).toImage();
    ASSERT_EQ(dark.size(), QSize(64, 64));
    EXPECT_LT(tileGray(QtDesktopShell::icon(AppIconVariant::dark)), 64);
    EXPECT_GT(tileGray(QtDesktopShell::icon(AppIconVariant::light)), 192);
    EXPECT_EQ(qAlpha(dark.pixel(0, 0)), 0);
}

// The executable itself, on the offscreen platform with a home folder of its own: it comes up, stays up and
// quits cleanly when asked to.
TEST(QuendelExecutable, StartsAndQuitsCleanlyWhenAsked) {
    testsupport::TemporaryFolder home;
    platform::ProcessOptions options;
    options.executable = QUENDEL_EXECUTABLE;
    options.environment = testing::executableEnvironment(home.path());
    std::promise<std::pair<int, int>> exited;
    platform::ChildProcess child(options, {[](std::string) {}, [](std::string_view) {},
                                           [&](int code, int signal) { exited.set_value({code, signal}); }});
    // Up once it listens for later launches; termination signals are honoured from before that on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(testing::instanceSocket(home.path()))) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the application never came up";
        ASSERT_FALSE(child.waitForExit(std::chrono::milliseconds(10)));
    }
    EXPECT_TRUE(child.isRunning());

    ::kill(child.pid(), SIGTERM);
    ASSERT_TRUE(child.waitForExit(std::chrono::seconds(20)));
    const auto [code, signal] = exited.get_future().get();
    EXPECT_EQ(signal, 0);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(std::filesystem::is_directory(home / "data" / "com.quendel.app"));
}

// The application's own errors reach its standard error, which the session's journal keeps, one line each and
// beside the system log: without a syslog daemon they are seen all the same. Information stays in the log.
TEST(QuendelExecutable, ErrorsAlsoGoToStandardErrorOneLineEach) {
    testsupport::TemporaryFolder home;
    const auto support = home / "data" / "com.quendel.app";
    std::filesystem::create_directories(support);
    std::ofstream(support / "settings.json") << "{\"pill\": [unfinished";
    platform::ProcessOptions options;
    options.executable = QUENDEL_EXECUTABLE;
    options.environment = testing::executableEnvironment(home.path());
    std::mutex mutex;
    std::string standardError;
    platform::ChildProcess child(options, {[](std::string) {},
                                           [&](std::string_view chunk) {
                                               std::lock_guard lock(mutex);
                                               standardError += chunk;
                                           },
                                           [](int, int) {}});
    const auto text = [&] {
        std::lock_guard lock(mutex);
        return standardError;
    };
    const std::string damaged = "Настройки повреждены (";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (text().find(damaged) == std::string::npos && std::chrono::steady_clock::now() < deadline &&
           !child.waitForExit(std::chrono::milliseconds(10))) {
    }
    ::kill(child.pid(), SIGTERM);
    ASSERT_TRUE(child.waitForExit(std::chrono::seconds(20)));

    const std::string seen = text();
    const auto at = seen.find(damaged);
    ASSERT_NE(at, std::string::npos) << seen;
    const auto start = seen.rfind('\n', at) == std::string::npos ? 0 : seen.rfind('\n', at) + 1;
    const std::string line = seen.substr(start, seen.find('\n', at) - start);
    EXPECT_EQ(line.rfind("quendel: error: com.quendel.app/app: " + damaged, 0), 0u) << line;
    EXPECT_NE(line.find("), беру умолчания"), std::string::npos) << line;
    EXPECT_EQ(seen.find("Запуск quendel"), std::string::npos) << seen;  // info lines stay in the system log
}

// On GNOME with the panel off, nothing of ours has the focus when the text is ready, so GNOME keeps the clipboard
// from the target and the paste fails. The main window, where toasts show, is away: the message goes to GNOME
// Shell (headless, on its private bus) as a notification, seen on the bus as it arrives.
TEST_F(QuendelAppTest, AFailedPasteIsAGnomeShellNotificationWhileTheMainWindowIsAway) {
    std::string whyNot;
    const auto gnome = testsupport::HeadlessDesktop::start(testsupport::HeadlessDesktop::Kind::gnomeShell, whyNot);
    if (!gnome) GTEST_SKIP() << whyNot;
    const testsupport::TemporaryFolder folder;
    const auto log = folder / "monitor.log";
    auto monitor = testsupport::ServerProcess::spawn(
        {"dbus-monitor", "--address", gnome->busAddress(),
         "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"},
        testsupport::minimalEnvironment(), log);
    ASSERT_TRUE(monitor);
    const auto logged = [&] {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const auto waitFor = [&](const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (logged().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    };
    ASSERT_TRUE(waitFor("NameLost")) << logged();  // the monitor watches from here on
    ASSERT_TRUE(gnome->hasOwner("org.freedesktop.Notifications")) << gnome->log();

    const testsupport::ScopedEnvironment bus{"DBUS_SESSION_BUS_ADDRESS", gnome->busAddress()};
    h.settings.pill.visible = false;
    auto app = makeAppWithItsShell();
    h.paste->failure = L(Phrase::errorPasteNeedsFocusedWindow);
    ASSERT_TRUE(h.dictate());
    EXPECT_TRUE(waitFor("Not pasted: GNOME lets other windows read the clipboard")) << logged();
    EXPECT_NE(logged().find("string \"Quendel\""), std::string::npos) << logged();
}

}  // namespace
}  // namespace quendel
