// The hotkey roads of a KDE Plasma session against KDE's own services, as Debian packages them: KWin without a
// screen (which runs KDE's shortcut service), the desktop portal and its KDE backend, on a private session bus.

#include "Platform/Desktop/DesktopSession.hpp"
#include "Platform/Desktop/KdeShortcuts/KdeGlobalShortcuts.hpp"
#include "Platform/Desktop/KeyCodes.hpp"
#include "Platform/Desktop/PortalHotkeys.hpp"
#include "Platform/Desktop/Pasteboard.hpp"
#include "Platform/Desktop/SessionRoads.hpp"
#include "Platform/Desktop/SyntheticEvents.hpp"
#include "Platform/Desktop/Wayland/KwinFakeInput.hpp"
#include "Platform/Desktop/Wayland/WaylandConnection.hpp"

#include "PortalBusTest.hpp"
#include "WaylandTextClient.hpp"

#include "support/HeadlessDesktop.hpp"
#include "support/ScopedEnvironment.hpp"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QGuiApplication>

#include <linux/input-event-codes.h>

using namespace platform::desktop;
using Binding = PortalHotkeys::Binding;

namespace {

constexpr std::uint16_t kdeKeyD = 2;
constexpr std::uint16_t kdeKeyF = 3;
constexpr std::uint32_t kdeCtrlAltSuper = HotKeyModifier::control | HotKeyModifier::option | HotKeyModifier::command;

}  // namespace

class KdeDesktopTest : public PortalBusTest {
protected:
    static void SetUpTestSuite() { kde_ = testsupport::HeadlessDesktop::start(testsupport::HeadlessDesktop::Kind::kde, whyNot_); }
    static void TearDownTestSuite() { kde_.reset(); }

    void SetUp() override {
        if (!kde_) GTEST_SKIP() << whyNot_;
        if (!QCoreApplication::instance()) gui_ = std::make_unique<QGuiApplication>(argc_, argv_);
        PortalBusTest::SetUp();
        static int connections = 0;
        name_ = QStringLiteral("kde-test-%1").arg(++connections);
        bus_.emplace(QDBusConnection::connectToBus(QString::fromStdString(kde_->busAddress()), name_));
        ASSERT_TRUE(bus_->isConnected());
    }
    void TearDown() override {
        bus_.reset();
        QDBusConnection::disconnectFromBus(name_);
        PortalBusTest::TearDown();
        gui_.reset();
    }

    // A keyboard of the test's own typing into KWin, as a user's keys arrive.
    static std::unique_ptr<wayland::KwinFakeInput> keyboard() {
        auto connection = std::make_shared<wayland::WaylandConnection>(kde_->socketPath().string());
        return std::make_unique<wayland::KwinFakeInput>(connection);
    }

    // A call to KDE's shortcut service, as the desktop's own settings make it.
    QDBusMessage shortcutService(const QString& path, const QString& interface, const QString& method,
                                 const QVariantList& arguments) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"), path, interface, method);
        call.setArguments(arguments);
        return bus_->call(call, QDBus::Block, 5000);
    }

    // The shortcuts KDE's settings list for Quendel: (id, keys) of each.
    std::vector<std::pair<std::string, std::vector<int>>> listedByTheDesktop() {
        const QDBusMessage reply = shortcutService(QStringLiteral("/component/com_quendel_app"),
                                                   QStringLiteral("org.kde.kglobalaccel.Component"),
                                                   QStringLiteral("allShortcutInfos"), {});
        std::vector<std::pair<std::string, std::vector<int>>> listed;
        if (reply.type() != QDBusMessage::ReplyMessage) return listed;
        const auto argument = reply.arguments().value(0).value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QString id, friendly, component, componentFriendly, context, contextFriendly;
            QList<int> keys, defaults;
            argument.beginStructure();
            argument >> id >> friendly >> component >> componentFriendly >> context >> contextFriendly >> keys >> defaults;
            argument.endStructure();
            listed.emplace_back(id.toStdString(), std::vector<int>(keys.begin(), keys.end()));
        }
        argument.endArray();
        return listed;
    }

    // The desktop's session environment for a DesktopSession of this process.
    static SessionEnvironment sessionEnvironment() {
        SessionEnvironment environment;
        environment.waylandDisplay = kde_->socketPath().string();
        environment.sessionBus = kde_->busAddress();
        environment.runtimeFolder = kde_->runtimeDirectory().string();
        environment.currentDesktop = "KDE";
        return environment;
    }

    static bool answered(const PortalHotkeys& hotkeys) {
        return pumpUntil([&] { return hotkeys.binding().state != Binding::State::pending; }, std::chrono::seconds(20));
    }

    std::unique_ptr<QGuiApplication> gui_;
    inline static std::unique_ptr<testsupport::HeadlessDesktop> kde_;
    inline static std::string whyNot_;
    QString name_;
    std::optional<QDBusConnection> bus_;
};

// The portal names a program by the launch scope it runs in; a program started outside one (from a terminal,
// by a test) is no application to it, and its KDE backend binds nothing, yet answers success. That is no
// binding, and the hotkey is not reported bound.
TEST_F(KdeDesktopTest, ThePortalsSuccessWithoutAListedBindingIsNoBinding) {
    PortalHotkeys portal(kde_->busAddress(), PortalHotkeys::Service::portal);
    ASSERT_TRUE(portal.isAvailable()) << portal.unavailableReason() << kde_->log();
    EXPECT_EQ(portal.registerHotKey(kdeKeyD, kdeCtrlAltSuper, [](bool) {}).status, HotKeyStatus::pendingConfirmation);
    ASSERT_TRUE(answered(portal)) << kde_->log();
    const Binding binding = portal.binding();
    EXPECT_NE(binding.state, Binding::State::bound) << kde_->log();
    EXPECT_TRUE(binding.triggers.empty());
    EXPECT_NE(binding.reason.find("lists no binding"), std::string::npos) << binding.reason;
}

// KDE's shortcut service binds for the component we name: the desktop lists the key, and its presses and
// releases reach the handler.
TEST_F(KdeDesktopTest, TheShortcutServiceBindsWhatTheDesktopListsAndDeliversItsPresses) {
    const auto hotkeys = std::make_shared<PortalHotkeys>(kde_->busAddress(), PortalHotkeys::Service::kde);
    ASSERT_TRUE(hotkeys->isAvailable()) << hotkeys->unavailableReason();
    std::vector<bool> heard;
    EXPECT_EQ(hotkeys->registerHotKey(kdeKeyD, kdeCtrlAltSuper, [&](bool released) { heard.push_back(released); }).status,
              HotKeyStatus::pendingConfirmation);
    ASSERT_TRUE(answered(*hotkeys));
    EXPECT_EQ(hotkeys->binding().state, Binding::State::bound) << hotkeys->binding().reason;
    EXPECT_EQ(hotkeys->binding().triggers, std::vector<std::string>{"Ctrl+Alt+Super+D"});

    const std::string id = PortalHotkeys::shortcutId(kdeKeyD, kdeCtrlAltSuper);
    const auto key = kde::KdeGlobalShortcuts::serviceKey(kdeKeyD, kdeCtrlAltSuper);
    ASSERT_TRUE(key);
    const auto listed = listedByTheDesktop();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].first, id);
    EXPECT_EQ(listed[0].second, std::vector<int>{*key});

    // The desktop's own way to set a shortcut off, as its settings and scripts use it.
    const QDBusMessage invoked = shortcutService(QStringLiteral("/component/com_quendel_app"),
                                                 QStringLiteral("org.kde.kglobalaccel.Component"),
                                                 QStringLiteral("invokeShortcut"), {QString::fromStdString(id)});
    ASSERT_EQ(invoked.type(), QDBusMessage::ReplyMessage) << invoked.errorMessage().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return !heard.empty(); }));
    EXPECT_FALSE(heard.front());
}

// Keys another program holds are not ours: the service lists nothing for us, the road is closed with the
// desktop's answer and the session takes the next one, telling its watchers.
TEST_F(KdeDesktopTest, KeysAnotherProgramHoldsCloseTheRoadAndTheSessionMovesOn) {
    const auto key = kde::KdeGlobalShortcuts::serviceKey(kdeKeyF, kdeCtrlAltSuper);
    ASSERT_TRUE(key);
    const QStringList other{QStringLiteral("other.program"), QStringLiteral("fire"), QStringLiteral("Other"), QStringLiteral("Fire")};
    const QString service = QStringLiteral("org.kde.KGlobalAccel");
    ASSERT_EQ(shortcutService(QStringLiteral("/kglobalaccel"), service, QStringLiteral("doRegister"), {other}).type(),
              QDBusMessage::ReplyMessage);
    qDBusRegisterMetaType<QList<int>>();
    ASSERT_EQ(shortcutService(QStringLiteral("/kglobalaccel"), service, QStringLiteral("setShortcut"),
                              {other, QVariant::fromValue(QList<int>{*key}), 2u})
                  .type(),
              QDBusMessage::ReplyMessage);

    DesktopSession session(sessionEnvironment());
    int changes = 0;
    session.watch([&] { ++changes; });
    ASSERT_EQ(session.choice(Capability::hotkey).chosen, Road::kdeShortcuts);
    const auto hotkeys = session.roads().portalHotkeys;
    ASSERT_TRUE(hotkeys);
    hotkeys->registerHotKey(kdeKeyF, kdeCtrlAltSuper, [](bool) {});
    ASSERT_TRUE(pumpUntil([&] { return session.choice(Capability::hotkey).chosen != Road::kdeShortcuts; },
                          std::chrono::seconds(20)));
    EXPECT_TRUE(pumpUntil([&] { return changes >= 1; }));
    const RoadChoice choice = session.choice(Capability::hotkey);
    ASSERT_FALSE(choice.probed.empty());
    EXPECT_EQ(choice.probed.front().road, Road::kdeShortcuts);
    EXPECT_NE(choice.probed.front().reason.find("lists no binding"), std::string::npos) << choice.probed.front().reason;
    // The portal comes next: it would need the application named, so it is not bound either once it answers.
    EXPECT_EQ(choice.chosen, Road::portalGlobalShortcuts) << choice.statement();
}

// The combination typed on a keyboard reaches KWin, which hands it to its shortcut service: pressed, then let
// go, so the hold mode works on KDE.
TEST_F(KdeDesktopTest, KeysTypedIntoTheCompositorPressAndReleaseTheBoundShortcut) {
    constexpr std::uint16_t keyG = 5;
    const auto hotkeys = std::make_shared<PortalHotkeys>(kde_->busAddress(), PortalHotkeys::Service::kde);
    std::vector<bool> heard;
    hotkeys->registerHotKey(keyG, kdeCtrlAltSuper, [&](bool released) { heard.push_back(released); });
    ASSERT_TRUE(answered(*hotkeys));
    ASSERT_EQ(hotkeys->binding().state, Binding::State::bound) << hotkeys->binding().reason;

    const auto keys = keyboard();
    ASSERT_TRUE(keys->isAvailable()) << keys->unavailableReason();
    ASSERT_TRUE(keys->postKeys({{KEY_LEFTCTRL, true}, {KEY_LEFTALT, true}, {KEY_LEFTMETA, true}, {KEY_G, true}}));
    ASSERT_TRUE(pumpUntil([&] { return heard.size() == 1; }, std::chrono::seconds(10))) << kde_->log();
    ASSERT_TRUE(keys->postKeys({{KEY_G, false}, {KEY_LEFTMETA, false}, {KEY_LEFTALT, false}, {KEY_LEFTCTRL, false}}));
    ASSERT_TRUE(pumpUntil([&] { return heard.size() == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(heard, (std::vector<bool>{false, true}));
}

// The text roads of KDE: the clipboard handed over through data control, and the paste typed through KWin's
// fake input (granted here as KWin grants it to the installed program), read back from a Wayland client.
TEST_F(KdeDesktopTest, TheClipboardAndThePasteReachAWaylandClientOfKWin) {
    testsupport::ScopedEnvironment waylandDisplay("WAYLAND_DISPLAY", kde_->socketPath().string());
    testsupport::ScopedEnvironment runtime("XDG_RUNTIME_DIR", kde_->runtimeDirectory().string());
    testsupport::ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", kde_->busAddress());
    testsupport::ScopedEnvironment desktop("XDG_CURRENT_DESKTOP", "KDE");
    testsupport::ScopedEnvironment display("DISPLAY", std::nullopt);
    const auto session = DesktopSession::shared();
    EXPECT_EQ(session->choice(Capability::hotkey).chosen, Road::kdeShortcuts);
    EXPECT_EQ(session->choice(Capability::textDelivery).chosen, Road::kwinFakeInput)
        << session->choice(Capability::textDelivery).statement();
    EXPECT_EQ(session->choice(Capability::clipboard).chosen, Road::dataControl);

    TextClient client(kde_->clientEnvironment());
    ASSERT_TRUE(client.waitForLine("ready")) << client.output() << kde_->log();
    ASSERT_TRUE(Pasteboard::general()->write(PasteboardItem{.string = "Привет, world!"}));
    ASSERT_TRUE(postPasteKeystroke());
    EXPECT_TRUE(client.waitForLine("text:Привет, world!")) << client.output();
}
