// The roads of a Wayland session behind the desktop stand-in's own interfaces (GlobalEvents, the synthetic
// paste, Pasteboard::general), as the application reaches them: a headless sway, the test portal on a private
// session bus, and a Wayland client that shows what was pasted into it.

#include "Platform/Desktop/DesktopSession.hpp"
#include "Platform/Desktop/GlobalEvents.hpp"
#include "Platform/Desktop/InputDevices/InputDeviceMonitor.hpp"
#include "Platform/Desktop/KeyCodes.hpp"
#include "Platform/Desktop/Pasteboard.hpp"
#include "Platform/Desktop/Portal/PortalRemoteDesktop.hpp"
#include "Platform/Desktop/PortalHotkeys.hpp"
#include "Platform/Desktop/SessionRoads.hpp"
#include "Platform/Desktop/Sway/SwayBindings.hpp"
#include "Platform/Desktop/SyntheticEvents.hpp"

#include "PortalBusTest.hpp"
#include "WaylandTextClient.hpp"

#include "support/HeadlessCompositor.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryFolder.hpp"

#include <QGuiApplication>

#include <QTimer>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <linux/input.h>
#include <unistd.h>

using namespace platform::desktop;
using testsupport::HeadlessCompositor;
using testsupport::ScopedEnvironment;
using Binding = PortalHotkeys::Binding;

namespace {

constexpr std::uint16_t roadKeyD = 2;
constexpr std::uint32_t roadCtrlAltCmd = HotKeyModifier::control | HotKeyModifier::option | HotKeyModifier::command;
const std::vector<std::string> remoteControlV{"keycode 29 1", "keycode 47 1", "keycode 47 0", "keycode 29 0"};

// A Wayland session as the environment tells it: this compositor, this session bus, no X display.
struct WaylandSessionEnvironment {
    WaylandSessionEnvironment(const HeadlessCompositor& compositor, const std::string& busAddress)
        : waylandDisplay("WAYLAND_DISPLAY", compositor.socketPath().string()),
          runtime("XDG_RUNTIME_DIR", compositor.runtimeDirectory().string()),
          bus("DBUS_SESSION_BUS_ADDRESS", busAddress) {}

    ScopedEnvironment waylandDisplay;
    ScopedEnvironment runtime;
    ScopedEnvironment bus;
    ScopedEnvironment display{"DISPLAY", std::nullopt};
    ScopedEnvironment sessionType{"XDG_SESSION_TYPE", std::nullopt};
};

}  // namespace

// Runs with a Qt GUI application (offscreen) so that Pasteboard::general gives the desktop's clipboard.
class WaylandSessionRoadsTest : public PortalBusTest {
protected:
    static void SetUpTestSuite() { sway_ = HeadlessCompositor::start(whyNot_); }
    static void TearDownTestSuite() { sway_.reset(); }

    void SetUp() override {
        if (!sway_) GTEST_SKIP() << whyNot_;
        if (!QCoreApplication::instance()) gui_ = std::make_unique<QGuiApplication>(argc_, argv_);
        PortalBusTest::SetUp();
    }
    void TearDown() override {
        PortalBusTest::TearDown();
        gui_.reset();
    }

    static std::shared_ptr<DesktopSession> sessionWith(const HeadlessCompositor& compositor, PortalBus& bus,
                                                       std::optional<WaylandSessionEnvironment>& environment) {
        environment.emplace(compositor, bus.address());
        return DesktopSession::shared();
    }

    std::unique_ptr<QGuiApplication> gui_;
    inline static std::unique_ptr<HeadlessCompositor> sway_;
    inline static std::string whyNot_;
};

TEST_F(WaylandSessionRoadsTest, PortalHotkeyVirtualKeyboardAndDataControlCarryADictationIntoAClient) {
    auto bus = busWithPortal({"--shortcuts=bind", "--remote=absent"});
    ASSERT_TRUE(bus) << "the test portal did not start";
    std::optional<WaylandSessionEnvironment> environment;
    const auto session = sessionWith(*sway_, *bus, environment);
    EXPECT_EQ(session->kind(), SessionKind::waylandOnly);

    // The roads, each the first open one.
    EXPECT_EQ(session->choice(Capability::hotkey).chosen, Road::portalGlobalShortcuts);
    const RoadChoice text = session->choice(Capability::textDelivery);
    EXPECT_EQ(text.chosen, Road::virtualKeyboard) << text.statement();
    // sway is no KWin, and this portal has no remote desktop.
    ASSERT_EQ(text.probed.size(), 3u);
    EXPECT_EQ(text.probed[0].road, Road::kwinFakeInput);
    EXPECT_EQ(text.probed[1].road, Road::portalRemoteDesktop);
    EXPECT_FALSE(text.probed[0].reason.empty());
    EXPECT_FALSE(text.probed[1].reason.empty());
    EXPECT_EQ(session->choice(Capability::clipboard).chosen, Road::dataControl);
    EXPECT_TRUE(isProcessTrusted());
    EXPECT_EQ(postingReadiness(), PostingReadiness::ready);

    // The hotkey: registered at once, bound once the desktop answers, pressed and let go through the portal.
    std::vector<std::string> heard;
    const auto events = GlobalEvents::shared();
    ASSERT_TRUE(events->portal());
    const auto registration =
        events->registerHotKey(roadKeyD, roadCtrlAltCmd, [&](bool released) { heard.push_back(released ? "up" : "down"); });
    EXPECT_EQ(registration.status, HotKeyStatus::pendingConfirmation);
    ASSERT_NE(registration.token, 0u);
    ASSERT_TRUE(pumpUntil([&] { return events->portal()->binding().state == Binding::State::bound; }))
        << events->portal()->binding().reason;
    EXPECT_EQ(events->portal()->binding().triggers, std::vector<std::string>{"Ctrl+Alt+Super+D"});
    const QString id = QString::fromStdString(PortalHotkeys::shortcutId(roadKeyD, roadCtrlAltCmd));
    // A desktop that announces the press again while the keys stay down still gives one press, and a release
    // without its press is no release.
    ASSERT_EQ(bus->control(QStringLiteral("Deactivate"), {id}).type(), QDBusMessage::ReplyMessage);
    for (int repeat = 0; repeat < 3; ++repeat)
        ASSERT_EQ(bus->control(QStringLiteral("Activate"), {id}).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(bus->control(QStringLiteral("Deactivate"), {id}).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(bus->control(QStringLiteral("Deactivate"), {id}).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(pumpUntil([&] { return heard.size() >= 2 && heard.back() == "up"; }));
    EXPECT_FALSE(pumpUntil([&] { return heard.size() > 2; }, std::chrono::milliseconds(300)));
    EXPECT_EQ(heard, (std::vector<std::string>{"down", "up"}));
    // A second registration of the same combination is refused; a dropped one hears nothing more.
    EXPECT_EQ(events->registerHotKey(roadKeyD, roadCtrlAltCmd, [](bool) {}).status, HotKeyStatus::taken);
    events->unregisterHotKey(registration.token);
    ASSERT_EQ(bus->control(QStringLiteral("Activate"), {id}).type(), QDBusMessage::ReplyMessage);
    EXPECT_FALSE(pumpUntil([&] { return heard.size() > 2; }, std::chrono::milliseconds(300)));

    // The text: on the compositor's clipboard, pasted into the focused client, and still on the clipboard after.
    TextClient client(sway_->clientEnvironment());
    ASSERT_TRUE(client.waitForLine("ready")) << client.output() << sway_->log();
    const auto pasteboard = Pasteboard::general();
    pasteboard->clearContents();
    ASSERT_TRUE(pasteboard->write(PasteboardItem{.string = "Привет, world!"}));
    ASSERT_TRUE(postPasteKeystroke());
    EXPECT_TRUE(client.waitForLine("text:Привет, world!")) << client.output();
    EXPECT_EQ(pasteboard->string(), "Привет, world!");
    EXPECT_FALSE(isNonModifierKeyDown());
}

TEST_F(WaylandSessionRoadsTest, TheRemoteDesktopPortalTypesControlVOnceTheDesktopHasLetItStart) {
    auto bus = busWithPortal({"--shortcuts=bind"});
    ASSERT_TRUE(bus) << "the test portal did not start";
    std::optional<WaylandSessionEnvironment> environment;
    const auto session = sessionWith(*sway_, *bus, environment);
    EXPECT_EQ(session->choice(Capability::textDelivery).chosen, Road::portalRemoteDesktop);
    // The session is started off the main thread as the road is chosen; the first paste that finds it started
    // goes out.
    bool pasted = false;
    ASSERT_TRUE(pumpUntil([&] { return pasted = pasted || postPasteKeystroke(); }));
    EXPECT_EQ(bus->keys(), remoteControlV);
}

// A remote desktop session the desktop refuses or the user cancels does not stop the pasting: the next open
// road types this paste and the later ones.
TEST_F(WaylandSessionRoadsTest, ARefusedRemoteDesktopHandsThePastesToTheVirtualKeyboard) {
    for (const char* mode : {"--remote=deny", "--remote=cancel"}) {
        SCOPED_TRACE(mode);
        auto bus = busWithPortal({"--shortcuts=absent", mode});
        ASSERT_TRUE(bus) << "the test portal did not start";
        std::optional<WaylandSessionEnvironment> environment;
        const auto session = sessionWith(*sway_, *bus, environment);
        EXPECT_EQ(session->choice(Capability::textDelivery).chosen, Road::portalRemoteDesktop);

        // The paste that finds the refusal is handed over, before any window has the focus: a virtual
        // keyboard made while a client is focused can lose its first keys to the client's change of map.
        const auto pasteboard = Pasteboard::general();
        pasteboard->clearContents();
        bool handedOver = false;
        ASSERT_TRUE(pumpUntil([&] { return handedOver = handedOver || postPasteKeystroke(); }));
        TextClient client(sway_->clientEnvironment());
        ASSERT_TRUE(client.waitForLine("ready")) << client.output() << sway_->log();
        std::string line;  // the client's line gathers what was pasted into it
        for (const std::string text : {"first", "second"}) {
            ASSERT_TRUE(pasteboard->write(PasteboardItem{.string = text}));
            bool pasted = false;
            ASSERT_TRUE(pumpUntil([&] { return pasted = pasted || postPasteKeystroke(); }));
            line += text;
            EXPECT_TRUE(client.waitForLine("text:" + line)) << client.output();
        }
        const RoadChoice choice = session->choice(Capability::textDelivery);
        EXPECT_EQ(choice.chosen, Road::virtualKeyboard) << choice.statement();
        ASSERT_GE(choice.probed.size(), 2u);
        EXPECT_EQ(choice.probed[1].road, Road::portalRemoteDesktop);
        EXPECT_NE(choice.probed[1].reason.find("Starting the remote desktop session"), std::string::npos)
            << choice.probed[1].reason;
        EXPECT_TRUE(bus->keys().empty());
    }
}

// The desktop asks in a dialog whether we may type (GNOME does at every start): while it is open the road is
// chosen but input may not be posted, and the session says it waits for the answer. The answer reaches the
// session's watchers by itself: a yes grants the posting, a refusal or a closed dialog closes the road and the
// next one is taken.
TEST_F(WaylandSessionRoadsTest, InputMayBePostedOnceTheDesktopHasAnsweredItsDialog) {
    const struct {
        uint code;
        Road road;
    } cases[] = {{0, Road::portalRemoteDesktop}, {1, Road::virtualKeyboard}, {2, Road::virtualKeyboard}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto bus = busWithPortal({"--shortcuts=absent", "--remote=silent"});
        ASSERT_TRUE(bus) << "the test portal did not start";
        std::optional<WaylandSessionEnvironment> environment;
        const auto session = sessionWith(*sway_, *bus, environment);
        int told = 0;
        session->watch([&] { ++told; });
        ASSERT_EQ(session->choice(Capability::textDelivery).chosen, Road::portalRemoteDesktop);

        // The dialog is open: the devices are chosen just before the Start it belongs to.
        ASSERT_TRUE(pumpUntil([&] {
            return !qdbus_cast<QVariantMap>(bus->control(QStringLiteral("DeviceOptions")).arguments().value(0)).isEmpty();
        }));
        EXPECT_FALSE(pumpUntil([&] { return told > 0; }, std::chrono::milliseconds(200)));
        EXPECT_FALSE(isProcessTrusted());
        EXPECT_EQ(postingReadiness(), PostingReadiness::awaitingConsent);
        EXPECT_EQ(deliverPaste().result, PasteDelivery::Result::awaitingConsent);

        // Answered once the Start has reached the portal.
        bool answered = false;
        ASSERT_TRUE(pumpUntil([&] {
            return answered = answered || bus->control(QStringLiteral("AnswerStart"), {c.code}).type() ==
                                              QDBusMessage::ReplyMessage;
        }));
        ASSERT_TRUE(pumpUntil([&] { return told > 0; }));
        const RoadChoice text = session->choice(Capability::textDelivery);
        EXPECT_EQ(text.chosen, c.road) << text.statement();
        EXPECT_TRUE(isProcessTrusted());
        EXPECT_EQ(postingReadiness(), PostingReadiness::ready);
        if (c.road == Road::portalRemoteDesktop) {
            ASSERT_TRUE(postPasteKeystroke());
            EXPECT_EQ(bus->keys(), remoteControlV);
        } else {
            ASSERT_GE(text.probed.size(), 2u);
            EXPECT_NE(text.probed[1].reason.find("Starting the remote desktop session"), std::string::npos)
                << text.probed[1].reason;
        }
    }
}

TEST_F(WaylandSessionRoadsTest, TheDesktopsAnswerToTheBindingIsKept) {
    struct Case {
        const char* mode;
        Binding::State state;
    };
    for (const Case& c : {Case{"--shortcuts=deny", Binding::State::denied}, Case{"--shortcuts=cancel", Binding::State::cancelled}}) {
        SCOPED_TRACE(c.mode);
        auto bus = busWithPortal({c.mode, "--remote=absent"});
        ASSERT_TRUE(bus) << "the test portal did not start";
        std::optional<WaylandSessionEnvironment> environment;
        sessionWith(*sway_, *bus, environment);
        const auto events = GlobalEvents::shared();
        ASSERT_TRUE(events->portal());
        EXPECT_EQ(events->registerHotKey(roadKeyD, roadCtrlAltCmd, [](bool) {}).status,
                  HotKeyStatus::pendingConfirmation);
        ASSERT_TRUE(pumpUntil([&] { return events->portal()->binding().state != Binding::State::pending; }));
        EXPECT_EQ(events->portal()->binding().state, c.state);
        EXPECT_FALSE(events->portal()->binding().reason.empty());
        EXPECT_TRUE(events->portal()->binding().triggers.empty());
    }
}

// A hotkey road the desktop refused gives way to the next one, probed off the main thread: here sway's socket
// takes the connection but never answers (a peer only a test makes so slow), and the main queue keeps running
// through the seconds the probe waits.
TEST_F(WaylandSessionRoadsTest, TheNextHotkeyRoadIsProbedWhileTheMainQueueRuns) {
    auto bus = busWithPortal({"--shortcuts=deny", "--remote=absent"});
    ASSERT_TRUE(bus) << "the test portal did not start";
    testsupport::TemporaryFolder folder;
    const std::string silent = (folder.path() / "sway.sock").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", silent.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);  // connections wait in the backlog, never answered
    ScopedEnvironment swaySocket("SWAYSOCK", silent);
    std::optional<WaylandSessionEnvironment> environment;
    const auto session = sessionWith(*sway_, *bus, environment);
    ASSERT_EQ(session->choice(Capability::hotkey).chosen, Road::portalGlobalShortcuts);
    bool moved = false;
    session->watch([&] { moved = true; });

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    const auto start = std::chrono::steady_clock::now();
    GlobalEvents::shared()->registerHotKey(roadKeyD, roadCtrlAltCmd, [](bool) {});
    ASSERT_TRUE(pumpUntil([&] { return moved; }, std::chrono::seconds(20)));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    ::close(listener);

    const RoadChoice hotkey = session->choice(Capability::hotkey);
    if (hotkey.chosen == Road::inputDevices) GTEST_SKIP() << "this machine's input devices are readable";
    EXPECT_EQ(hotkey.chosen, std::nullopt) << hotkey.statement();
    const auto sway = std::find_if(hotkey.probed.begin(), hotkey.probed.end(),
                                   [](const RoadState& state) { return state.road == Road::swayBindings; });
    ASSERT_NE(sway, hotkey.probed.end()) << hotkey.statement();
    EXPECT_NE(sway->reason.find("does not answer"), std::string::npos) << sway->reason;
    // sway's silence took the probe's whole time, and the main queue ran all through it.
    EXPECT_GE(waited, sway::SwayTimeouts{}.probe);
    EXPECT_GE(ticks, static_cast<int>(waited.count() / 20 / 2)) << ticks << " ticks in " << waited.count() << " ms";
}

// The portal binds key combinations only: the monitors that lone modifiers and extra mouse buttons need read
// the input devices beside it, and without them there are none.
TEST_F(WaylandSessionRoadsTest, BesideThePortalTheMonitorsReadTheInputDevices) {
    auto bus = busWithPortal({"--shortcuts=bind", "--remote=absent"});
    ASSERT_TRUE(bus) << "the test portal did not start";
    const auto portal = std::make_shared<PortalHotkeys>(bus->address());
    ASSERT_TRUE(portal->isAvailable());
    EXPECT_FALSE(GlobalEvents(portal).addMonitor(EventMask::flagsChanged, [](const Event&) {}));

    // A keyboard the devices are read from: a pipe that carries kernel input events.
    testsupport::TemporaryFolder folder;
    const auto devices = std::make_shared<InputDeviceMonitor>(folder.path());
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    devices->addEventStream(ends[0]);
    GlobalEvents events(portal, devices);
    EXPECT_EQ(events.registerHotKey(roadKeyD, roadCtrlAltCmd, [](bool) {}).status, HotKeyStatus::pendingConfirmation);
    std::vector<Event> seen;
    const auto token = events.addMonitor(EventMask::flagsChanged, [&](const Event& event) { seen.push_back(event); });
    ASSERT_TRUE(token);
    input_event press[2] = {};  // the key, then the report that ends the batch
    press[0].type = EV_KEY;
    press[0].code = KEY_RIGHTSHIFT;
    press[0].value = 1;
    EXPECT_EQ(::write(ends[1], press, sizeof press), static_cast<ssize_t>(sizeof press));
    EXPECT_TRUE(pumpUntil([&] { return !seen.empty(); }));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, EventType::flagsChanged);
    EXPECT_EQ(seen[0].modifierFlags & EventFlag::shift, EventFlag::shift);
    events.removeMonitor(*token);
    ::close(ends[1]);
}

// A compositor without the wlroots protocols and a portal without either interface, on a machine without
// /dev/input or /dev/uinput: nothing opens but Qt's own clipboard, and each closed road says why.
TEST_F(WaylandSessionRoadsTest, WithoutAnyRoadTheSessionSaysWhatWouldOpenOne) {
    std::string whyNot;
    const auto weston = HeadlessCompositor::start(whyNot, HeadlessCompositor::Kind::weston);
    if (!weston) GTEST_SKIP() << whyNot;
    if (std::filesystem::exists("/dev/uinput") || std::filesystem::exists("/dev/input"))
        GTEST_SKIP() << "this machine has input devices: their roads may open";
    auto bus = busWithPortal({"--shortcuts=absent", "--remote=absent"});
    ASSERT_TRUE(bus) << "the test portal did not start";
    std::optional<WaylandSessionEnvironment> environment;
    const auto session = sessionWith(*weston, *bus, environment);

    const RoadChoice hotkey = session->choice(Capability::hotkey);
    EXPECT_FALSE(hotkey.chosen);
    EXPECT_EQ(hotkey.remedy, Remedy::joinInputGroup);
    const RoadChoice text = session->choice(Capability::textDelivery);
    EXPECT_FALSE(text.chosen);
    EXPECT_EQ(text.remedy, Remedy::installPortal);
    ASSERT_EQ(text.probed.size(), 4u);
    for (const RoadState& state : text.probed) EXPECT_FALSE(state.reason.empty()) << DesktopSession::name(state.road);
    EXPECT_EQ(session->choice(Capability::clipboard).chosen, Road::qtWaylandClipboard);

    EXPECT_EQ(GlobalEvents::shared()->registerHotKey(roadKeyD, roadCtrlAltCmd, [](bool) {}).status,
              HotKeyStatus::noDisplay);
    EXPECT_FALSE(GlobalEvents::shared()->addMonitor(EventMask::flagsChanged, [](const Event&) {}));
    EXPECT_FALSE(isProcessTrusted());
    EXPECT_EQ(postingReadiness(), PostingReadiness::noWaylandRoad);
    EXPECT_FALSE(postPasteKeystroke());
}

// Where the desktop's remote desktop is the only road (GNOME), a no in its dialog is not a missing package: the
// session says the user declined, and nothing is typed. Asked for access, it opens the dialog again, and a yes
// then types.
TEST_F(WaylandSessionRoadsTest, ADeclinedDialogOnTheOnlyRoadIsToldApartFromAMissingPortal) {
    std::string whyNot;
    const auto weston = HeadlessCompositor::start(whyNot, HeadlessCompositor::Kind::weston);
    if (!weston) GTEST_SKIP() << whyNot;
    if (std::filesystem::exists("/dev/uinput") || std::filesystem::exists("/dev/input"))
        GTEST_SKIP() << "this machine has input devices: their roads may open";
    for (const uint code : {1u, 2u}) {  // the dialog closed, the start refused
        SCOPED_TRACE(code);
        auto bus = busWithPortal({"--shortcuts=absent", "--remote=silent"});
        ASSERT_TRUE(bus) << "the test portal did not start";
        std::optional<WaylandSessionEnvironment> environment;
        const auto session = sessionWith(*weston, *bus, environment);
        // The session's news may come after the round that watched it.
        const auto told = std::make_shared<int>(0);
        session->watch([told] { ++*told; });
        ASSERT_EQ(session->choice(Capability::textDelivery).chosen, Road::portalRemoteDesktop);
        bool answered = false;
        ASSERT_TRUE(pumpUntil([&] {
            return answered = answered || bus->control(QStringLiteral("AnswerStart"), {code}).type() ==
                                              QDBusMessage::ReplyMessage;
        }));
        ASSERT_TRUE(pumpUntil([&] { return *told > 0; }));
        const RoadChoice text = session->choice(Capability::textDelivery);
        EXPECT_FALSE(text.chosen) << text.statement();
        EXPECT_EQ(text.remedy, Remedy::allowTyping);
        EXPECT_FALSE(isProcessTrusted());
        EXPECT_EQ(postingReadiness(), PostingReadiness::declined);
        EXPECT_EQ(deliverPaste().result, PasteDelivery::Result::notPosted);
        EXPECT_TRUE(bus->keys().empty());

        *told = 0;
        requestPostingAccess();
        EXPECT_EQ(session->choice(Capability::textDelivery).chosen, Road::portalRemoteDesktop);
        EXPECT_EQ(postingReadiness(), PostingReadiness::awaitingConsent);
        answered = false;
        ASSERT_TRUE(pumpUntil([&] {
            return answered = answered || bus->control(QStringLiteral("AnswerStart"), {0u}).type() ==
                                              QDBusMessage::ReplyMessage;
        }));
        ASSERT_TRUE(pumpUntil([&] { return postingReadiness() == PostingReadiness::ready; }));
        EXPECT_GT(*told, 0);
        EXPECT_TRUE(isProcessTrusted());
        // The session the desktop allowed types (the paste itself waits for a clipboard weston lets others read).
        ASSERT_TRUE(session->roads().remoteDesktop->typePasteShortcut().succeeded());
        EXPECT_EQ(bus->keys(), remoteControlV);
    }
    // Where nothing was declined, there is nothing to ask.
    EXPECT_FALSE(DesktopSession(SessionEnvironment{}).askAgainToType());
}

// A compositor without data control (GNOME's, weston): others see our clipboard only while a window of ours has
// the focus, so Control-V would paste what they held before. Written without the focus, nothing is typed: key
// by key the text could not be checked (the locks and the layout group are not told to a program without the
// focus), and the paste says why.
TEST_F(WaylandSessionRoadsTest, WithoutDataControlNothingIsTypedFromAClipboardOthersCannotRead) {
    std::string whyNot;
    const auto weston = HeadlessCompositor::start(whyNot, HeadlessCompositor::Kind::weston);
    if (!weston) GTEST_SKIP() << whyNot;
    auto bus = busWithPortal({"--shortcuts=absent", "--remote=grant"});
    ASSERT_TRUE(bus) << "the test portal did not start";
    std::optional<WaylandSessionEnvironment> environment;
    const auto session = sessionWith(*weston, *bus, environment);
    ASSERT_EQ(session->choice(Capability::clipboard).chosen, Road::qtWaylandClipboard);
    ASSERT_EQ(session->choice(Capability::textDelivery).chosen, Road::portalRemoteDesktop);

    ASSERT_TRUE(Pasteboard::general()->write(PasteboardItem{.string = "Hé!"}));
    EXPECT_FALSE(Pasteboard::handedOver());
    PasteDelivery delivery;
    // The first deliveries find the desktop not yet asked, or its answer not yet in.
    EXPECT_TRUE(pumpUntil([&] {
        delivery = deliverPaste();
        return delivery.result == PasteDelivery::Result::clipboardUnreachable;
    })) << int(delivery.result);
    EXPECT_FALSE(isPasteHeld());
    EXPECT_TRUE(bus->keys().empty());
}

// A compositor that a busy machine keeps from answering (here stopped outright) when the session first needs it
// decides no road for good: meanwhile the roads it serves are passed over, saying why, and once it answers they
// are chosen again, the watchers told.
TEST_F(WaylandSessionRoadsTest, ACompositorThatAnswersLateStillGetsItsRoads) {
    std::string whyNot;
    const auto late = HeadlessCompositor::start(whyNot);
    if (!late) GTEST_SKIP() << whyNot;
    auto bus = busWithPortal({"--shortcuts=absent", "--remote=absent"});
    ASSERT_TRUE(bus) << "the test portal did not start";
    std::optional<WaylandSessionEnvironment> environment;
    const auto session = sessionWith(*late, *bus, environment);
    int told = 0;
    session->watch([&] { ++told; });

    late->freeze(true);
    const RoadChoice clipboard = session->choice(Capability::clipboard);
    const RoadChoice text = session->choice(Capability::textDelivery);
    late->freeze(false);
    EXPECT_EQ(clipboard.chosen, Road::qtWaylandClipboard) << clipboard.statement();
    ASSERT_FALSE(clipboard.probed.empty());
    EXPECT_NE(clipboard.probed[0].reason.find("did not answer"), std::string::npos) << clipboard.statement();
    EXPECT_NE(text.chosen, Road::virtualKeyboard) << text.statement();

    ASSERT_TRUE(pumpUntil([&] { return told > 0; }));
    EXPECT_EQ(session->choice(Capability::clipboard).chosen, Road::dataControl)
        << session->choice(Capability::clipboard).statement();
    EXPECT_EQ(session->choice(Capability::textDelivery).chosen, Road::virtualKeyboard)
        << session->choice(Capability::textDelivery).statement();
}
