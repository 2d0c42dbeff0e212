// The paste into a GTK window on GNOME Shell as Debian ships it, on its own (native) backend without a screen,
// with the input method GNOME runs (IBus) and the keys passed to mutter's remote desktop as GNOME's portal passes
// them once the user has allowed typing. A window of ours with the focus hands the clipboard over, steps aside,
// and Control-V follows: with the keyboard as the user left it (Caps Lock on, a second layout active), the text
// arrives exactly, every time; written without the focus, nothing is typed and the paste says so.

#include "Platform/Desktop/DesktopSession.hpp"
#include "Platform/Desktop/Pasteboard.hpp"
#include "Platform/Desktop/SessionRoads.hpp"
#include "Platform/Desktop/SyntheticEvents.hpp"
#include "Platform/Desktop/ToolkitWindows.hpp"
#include "Platform/Desktop/Portal/PortalRemoteDesktop.hpp"
#include "Platform/Desktop/Wayland/SeatKeymap.hpp"
#include "Platform/Desktop/Wayland/WaylandConnection.hpp"

#include "PortalBusTest.hpp"
#include "WaylandTextClient.hpp"

#include "support/ChildTestProcess.hpp"
#include "support/HeadlessDesktop.hpp"
#include "support/ScopedEnvironment.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>

#include <linux/input-event-codes.h>

#include <cstdlib>
#include <fstream>
#include <list>

using namespace platform::desktop;
using testsupport::ScopedEnvironment;

namespace {

// A window of ours, as the panel is one on GNOME: an ordinary window GNOME gives the focus when it is shown.
class OwnWindow : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::darkGray); }
};

}  // namespace

// The shell's session bus, where mutter's own remote desktop is, as the parent test hands it to its child.
constexpr const char* shellBusVariable = "QUENDEL_TEST_GNOME_SHELL_BUS";

// Runs only as the child of GnomeShellPasteTest, a Wayland client of the shell the parent started: Qt's Wayland
// platform is one per process, and what it leaves behind when the application object goes is best seen in a
// process of its own.
class GnomeShellPasteChild : public PortalBusTest {
protected:
    void SetUp() override {
        if (!testsupport::childResultPath()) GTEST_SKIP() << "runs as the child of GnomeShellPasteTest";
        ASSERT_EQ(QCoreApplication::instance(), nullptr);
        // Qt takes GTK's theme on GNOME, and GTK connects to the shell as well and ends the whole process once the
        // shell is gone: the toolkit takes none of the desktop's settings.
        QGuiApplication::setDesktopSettingsAware(false);
        gui_ = std::make_unique<QGuiApplication>(argc_, argv_);
        PortalBusTest::SetUp();
    }
    void TearDown() override {
        PortalBusTest::TearDown();
        gui_.reset();
    }

    // mutter's own remote desktop, for the test's keys (leaving the overview, the user's Caps Lock and layout
    // switch) and to read the lock state mutter keeps.
    class Mutter {
    public:
        explicit Mutter(const std::string& bus)
            : bus_(QDBusConnection::connectToBus(QString::fromStdString(bus), QStringLiteral("gnome-shell-paste-test"))) {
            const QDBusMessage created = call(QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                                              QStringLiteral("org.gnome.Mutter.RemoteDesktop"), QStringLiteral("CreateSession"));
            session_ = created.arguments().value(0).value<QDBusObjectPath>().path();
            if (!session_.isEmpty()) call(session_, sessionInterface(), QStringLiteral("Start"));
        }
        ~Mutter() {
            if (!session_.isEmpty()) call(session_, sessionInterface(), QStringLiteral("Stop"));
            QDBusConnection::disconnectFromBus(QStringLiteral("gnome-shell-paste-test"));
        }
        bool started() const { return !session_.isEmpty(); }
        void key(std::uint32_t code, bool down) {
            call(session_, sessionInterface(), QStringLiteral("NotifyKeyboardKeycode"), {code, down});
        }
        void tap(std::uint32_t code) {
            key(code, true);
            key(code, false);
        }
        bool capsLock() {
            const QDBusMessage got = call(session_, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                          {sessionInterface(), QStringLiteral("CapsLockState")});
            return got.arguments().value(0).value<QDBusVariant>().variant().toBool();
        }

    private:
        static QString sessionInterface() { return QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"); }
        QDBusMessage call(const QString& path, const QString& interface, const QString& method, const QVariantList& arguments = {}) {
            QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.RemoteDesktop"), path, interface, method);
            message.setArguments(arguments);
            return bus_.call(message, QDBus::Block, 10000);
        }
        QDBusConnection bus_;
        QString session_;
    };

    // GNOME's settings tool with the session's own settings (this process's environment is the session's).
    static std::optional<std::string> gsettings(const std::vector<std::string>& arguments) {
        std::vector<std::string> command{"gsettings"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        std::map<std::string, std::string> session;
        for (char** entry = environ; *entry; ++entry) {
            const std::string variable(*entry);
            const auto equals = variable.find('=');
            if (equals != std::string::npos) session[variable.substr(0, equals)] = variable.substr(equals + 1);
        }
        return testsupport::runCommand(command, session, 10);
    }

    // Shows our window until GNOME gives it the focus, writes the text to the clipboard from it, hides it and
    // waits until the target has the focus again: the panel's part of a dictation on GNOME.
    ::testing::AssertionResult handOver(const std::string& text, TextClient& target) {
        OwnWindow window;
        window.resize(300, 60);
        window.show();
        if (!pumpUntil([] { return ownWindowHasKeyboardFocus(); }, std::chrono::seconds(20)))
            return ::testing::AssertionFailure() << "GNOME gave our window no focus";
        // The remote desktop starts once a window of ours is shown, as the application's first window.
        const auto& start = *DesktopSession::shared()->roads().remoteDesktopStart;
        if (!pumpUntil([&] { return start.answered.load(); }, std::chrono::seconds(20)))
            return ::testing::AssertionFailure() << "the remote desktop did not start";
        if (!start.refusal.empty()) return ::testing::AssertionFailure() << start.refusal;
        if (!pumpUntil([&] { return target.lastLine("active:") == "active:0"; }, std::chrono::seconds(20)))
            return ::testing::AssertionFailure() << "the target kept the focus: " << target.output();
        if (!Pasteboard::general()->write(PasteboardItem{.string = text})) return ::testing::AssertionFailure() << "not written";
        if (!Pasteboard::handedOver()) return ::testing::AssertionFailure() << "not handed over";
        window.hide();
        if (!pumpUntil([&] { return !ownWindowHasKeyboardFocus() && target.lastLine("active:") == "active:1"; },
                       std::chrono::seconds(20)))
            return ::testing::AssertionFailure() << "the focus did not go back to the target: " << target.output();
        return ::testing::AssertionSuccess();
    }

    // The paste as the application makes it: Control-V with Control held until the target has taken it.
    ::testing::AssertionResult paste() {
        const PasteDelivery delivery = deliverPaste();
        if (delivery.result != PasteDelivery::Result::awaitingTarget)
            return ::testing::AssertionFailure() << "delivered as " << int(delivery.result);
        const bool taken = pumpUntil([] { return heldPasteTaken(); }, std::chrono::seconds(20));
        const bool letGo = endHeldPaste();
        if (!taken)
            return ::testing::AssertionFailure() << "the target did not fetch the clipboard (fetches: "
                                                 << Pasteboard::general()->fetchesByOthers().value_or(-1) << ")";
        if (!letGo) return ::testing::AssertionFailure() << "Control was not let go";
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<QGuiApplication> gui_;
};

TEST_F(GnomeShellPasteChild, TheTextArrivesExactlyWhateverTheLocksAndLayoutOrIsNotTypedAtAll) {
    const char* shellBus = std::getenv(shellBusVariable);
    ASSERT_TRUE(shellBus);
    std::map<std::string, std::string> gtk;
    for (const char* name : {"HOME", "PATH", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "WAYLAND_DISPLAY",
                             "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "GSETTINGS_BACKEND"})
        if (const char* value = std::getenv(name)) gtk[name] = value;
    gtk["GDK_BACKEND"] = "wayland";
    TextClient target(gtk, {"/usr/bin/python3", QUENDEL_GTK_TEXT_TARGET});
    ASSERT_TRUE(target.waitForLine("ready", std::chrono::seconds(30))) << target.output();
    auto bus = busWithPortal({"--remote=grant", "--remote-to-mutter=" + std::string(shellBus)});
    ASSERT_TRUE(bus) << "the test portal did not start";
    ScopedEnvironment portalBus("DBUS_SESSION_BUS_ADDRESS", bus->address());

    // GNOME Shell starts in its overview; mutter has a keyboard once a remote desktop session makes one.
    Mutter mutter(shellBus);
    ASSERT_TRUE(mutter.started());
    ASSERT_TRUE(pumpUntil([&] {
        if (target.lastLine("active:") == "active:1") return true;
        mutter.tap(KEY_ESC);
        pumpUntil([] { return false; }, std::chrono::milliseconds(700));
        return target.lastLine("active:") == "active:1";
    }, std::chrono::seconds(30))) << target.output();

    const auto session = DesktopSession::shared();
    // The application makes its clipboard as it starts, before any window of its own is shown.
    ASSERT_TRUE(Pasteboard::general());
    ASSERT_EQ(session->choice(Capability::textDelivery).chosen, Road::portalRemoteDesktop);
    ASSERT_EQ(session->choice(Capability::clipboard).chosen, Road::qtWaylandClipboard);
    // The keys of the shortcut come from the keymap mutter hands its keyboards.
    wayland::SeatKeymap keymap(std::make_shared<wayland::WaylandConnection>());
    const auto layout = keymap.layout(std::chrono::seconds(10));
    ASSERT_TRUE(layout) << keymap.unavailableReason();
    EXPECT_EQ(layout->controlKey(), unsigned(KEY_LEFTCTRL));
    EXPECT_EQ(layout->vKey(), unsigned(KEY_V));

    // Several pastes in each state: the input method's timing differs from one to the next.
    const std::string said = "Привет, World! 42";
    std::string line;
    int pastes = 0;
    const auto pasteTimes = [&](const char* state) {
        SCOPED_TRACE(state);
        for (int round = 0; round < 3; ++round) {
            const std::string text = said + " " + std::to_string(++pastes);
            ASSERT_TRUE(handOver(text, target));
            ASSERT_TRUE(paste()) << target.output();
            line += text;
            ASSERT_TRUE(pumpUntil([&] { return target.lastLine("text:") == "text:" + line; }, std::chrono::seconds(20)))
                << target.lastLine("text:");
        }
    };
    // Written while no window of ours has the focus: GNOME keeps the clipboard from the target, and typing key by
    // key could not be checked, so nothing is sent, whatever the keyboard's state.
    const auto typedRoadReports = [&](const char* state) {
        SCOPED_TRACE(state);
        const std::size_t keysBefore = bus->keys().size();
        ASSERT_TRUE(Pasteboard::general()->write(PasteboardItem{.string = "Hello"}));
        EXPECT_FALSE(Pasteboard::handedOver());
        EXPECT_EQ(deliverPaste().result, PasteDelivery::Result::clipboardUnreachable);
        EXPECT_FALSE(isPasteHeld());
        EXPECT_EQ(bus->keys().size(), keysBefore);
        pumpUntil([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(target.lastLine("text:"), "text:" + line);
    };
    pasteTimes("plain");
    typedRoadReports("plain");

    mutter.tap(KEY_CAPSLOCK);
    ASSERT_TRUE(pumpUntil([&] { return mutter.capsLock(); }, std::chrono::seconds(10)));
    pasteTimes("Caps Lock on");
    typedRoadReports("Caps Lock on");
    mutter.tap(KEY_CAPSLOCK);
    ASSERT_TRUE(pumpUntil([&] { return !mutter.capsLock(); }, std::chrono::seconds(10)));

    // A second input source, made active as the user does (Super+Space): GNOME keeps both layouts in one keymap
    // and locks the second group.
    ASSERT_TRUE(gsettings({"set", "org.gnome.desktop.input-sources", "sources", "[('xkb', 'us'), ('xkb', 'ru')]"}));
    pumpUntil([] { return false; }, std::chrono::seconds(1));
    ASSERT_TRUE(pumpUntil([&] {
        mutter.key(KEY_LEFTMETA, true);
        mutter.tap(KEY_SPACE);
        mutter.key(KEY_LEFTMETA, false);
        return pumpUntil([&] { return gsettings({"get", "org.gnome.desktop.input-sources", "mru-sources"}).value_or("")
                                          .rfind("[('xkb', 'ru')", 0) == 0; }, std::chrono::seconds(3));
    }, std::chrono::seconds(20)));
    pasteTimes("second layout active");

    typedRoadReports("second layout active");
    if (!HasFailure()) std::ofstream(*testsupport::childResultPath()) << "pasted";
}

// GNOME Shell as Debian ships it, on its own backend without a screen; the child above is its Wayland client.
TEST(GnomeShellPasteTest, TheTextArrivesExactlyWhateverTheLocksAndLayoutOrIsNotTypedAtAll) {
    std::string whyNot;
    const auto shell = testsupport::HeadlessDesktop::start(testsupport::HeadlessDesktop::Kind::gnomeShell, whyNot);
    if (!shell) GTEST_SKIP() << whyNot;
    auto session = shell->clientEnvironment();
    std::vector<std::pair<std::string, std::string>> environment(session.begin(), session.end());
    environment.emplace_back("QT_QPA_PLATFORM", "wayland");
    environment.emplace_back("DISPLAY", "");
    environment.emplace_back(shellBusVariable, shell->busAddress());
    // Under the sanitizers: whole stacks for what LeakSanitizer reports, so that what Qt's Wayland platform
    // leaves behind is told from anything of ours.
    if (const char* sanitizer = std::getenv("ASAN_OPTIONS"); sanitizer && *sanitizer)
        environment.emplace_back("ASAN_OPTIONS", std::string(sanitizer) + ":fast_unwind_on_malloc=0");
    const auto outcome = testsupport::runTestInChild(
        "GnomeShellPasteChild.TheTextArrivesExactlyWhateverTheLocksAndLayoutOrIsNotTypedAtAll", environment);
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.output << shell->log();
    EXPECT_EQ(outcome.result, "pasted") << outcome.output;
}
