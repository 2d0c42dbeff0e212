// A dictation as a user meets it on a Wayland desktop: the desktop started from its own packages, the application
// a Wayland client of it with a new user's settings (the panel shown, hold mode), the hotkey held on a keyboard
// of the desktop's for more than two seconds (the desktop repeats what it repeats), and the text read back from
// a toolkit client of that desktop which had the keyboard focus all along (on GNOME, again by the paste).

#include "DictationFixture.hpp"

#include "Quendel/App/SingleInstance.hpp"
#include "Quendel/Launch/InstanceRequest.hpp"
#include "Quendel/UI/Panel/PillPanel.hpp"

#include "Platform/Desktop/DesktopSession.hpp"
#include "Platform/Desktop/Gnome/GnomeCustomShortcut.hpp"
#include "Platform/Desktop/KeyCodes.hpp"
#include "Platform/Desktop/Pasteboard.hpp"
#include "Platform/Desktop/PortalHotkeys.hpp"
#include "Platform/Desktop/ToolkitWindows.hpp"

#include "Platform/Desktop/PortalBusTest.hpp"
#include "Platform/Desktop/WaylandTextClient.hpp"
#include "Platform/Desktop/Wayland/KwinFakeInput.hpp"
#include "Platform/Desktop/Wayland/WaylandConnection.hpp"
#include "Platform/Desktop/Wayland/WaylandVirtualKeyboard.hpp"
#include "support/HeadlessCompositor.hpp"
#include "support/ChildTestProcess.hpp"
#include "support/HeadlessDesktop.hpp"
#include "support/XvfbServer.hpp"

#include <QMainWindow>

#include <linux/input-event-codes.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iostream>
#include <list>
#include <optional>
#include <sstream>

// Last: Xlib's macros would clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quendel::endtoend {
namespace {

namespace desktop = platform::desktop;
using testsupport::ScopedEnvironment;

// What a program of the desktop's session finds in its environment, in this process: the variables given are
// set, the X display is gone.
class SessionEnvironment {
public:
    explicit SessionEnvironment(const std::map<std::string, std::string>& session) {
        for (const auto& [name, value] : session) variables_.emplace_back(name, value);
    }

private:
    std::list<ScopedEnvironment> variables_;
    ScopedEnvironment platform_{"QT_QPA_PLATFORM", "wayland"};
    ScopedEnvironment noDisplay_{"DISPLAY", std::nullopt};
};


// The roads the session took for the hotkey, the text and the clipboard.
::testing::AssertionResult roadsAre(const AppModel& model, desktop::Road hotkey, desktop::Road text, desktop::Road clipboard) {
    const auto& roads = model.desktopRoads().get();
    if (roads.size() != 3) return ::testing::AssertionFailure() << roads.size() << " roads";
    const desktop::Road wanted[] = {hotkey, text, clipboard};
    for (std::size_t i = 0; i < 3; ++i)
        if (roads[i].chosen != wanted[i]) return ::testing::AssertionFailure() << roads[i].statement();
    return ::testing::AssertionSuccess();
}

// The desktop is started before the application object, which connects to it as a Wayland client.
class WaylandDictationTest : public DictationFixture {
protected:
    virtual std::optional<std::string> startDesktop() = 0;  // why not, when it cannot start
    virtual std::map<std::string, std::string> sessionEnvironment() const = 0;

    void SetUp() override {
        if (!sound_) GTEST_SKIP() << whyNot_;
        if (const auto whyNot = startDesktop()) GTEST_SKIP() << *whyNot;
        session_.emplace(sessionEnvironment());
        DictationFixture::SetUp();
    }

    // Holds Ctrl+Alt+Super+D on a keyboard of the desktop's while speaking, for at least two seconds, and finds
    // the text in the editor, which kept the keyboard focus throughout, on the clipboard and in the history, as
    // one dictation, with the panel shown while it listened.
    template <typename Keyboard>
    ::testing::AssertionResult dictateHoldingTheKeys(Keyboard& keyboard, QuendelApp& app, TextClient& editor,
                                                     const std::vector<Kind>& phases) const {
        AppModel& model = *app.delegate().model();
        if (!keyboard.isAvailable()) return ::testing::AssertionFailure() << keyboard.unavailableReason();
        const auto pressed = std::chrono::steady_clock::now();
        if (!keyboard.postKeys({{KEY_LEFTCTRL, true}, {KEY_LEFTALT, true}, {KEY_LEFTMETA, true}, {KEY_D, true}}))
            return ::testing::AssertionFailure() << "the keys were not typed";
        if (auto listening = eventually([&] { return model.phase().get().is(Kind::listening); }, "listening after the hotkey");
            !listening)
            return listening;
        const auto* panel = dynamic_cast<const ui::PillPanel*>(app.delegate().panel().get());
        if (!panel || !panel->wantsVisible()) return ::testing::AssertionFailure() << "no panel while listening";
        // These desktops offer overlays: the panel is one, and never holds the keyboard.
        if (!panel->overlay() || panel->holdsKeyboardFocus())
            return ::testing::AssertionFailure() << "the panel is no overlay, or holds the keyboard";
        if (auto spoken = speak(); !spoken) return spoken;
        pumpFor(std::chrono::duration_cast<std::chrono::milliseconds>(heldAtLeast - (std::chrono::steady_clock::now() - pressed)));
        if (!keyboard.postKeys({{KEY_D, false}, {KEY_LEFTMETA, false}, {KEY_LEFTALT, false}, {KEY_LEFTCTRL, false}}))
            return ::testing::AssertionFailure() << "the keys were not let go";
        if (auto idle = eventually([&] { return model.phase().get().is(Kind::idle); }, "return to idle"); !idle) return idle;
        if (!editor.waitForLine("text:" + said)) return ::testing::AssertionFailure() << "not in the editor: " << editor.output();
        if (editor.saw("focus:out")) return ::testing::AssertionFailure() << "the editor lost the focus: " << editor.output();
        if (desktop::Pasteboard::general()->string() != said) return ::testing::AssertionFailure() << "not on the clipboard";
        const auto& entries = model.entries().get();
        if (entries.size() != 1 || entries[0].text != said) return ::testing::AssertionFailure() << entries.size() << " entries";
        if (std::count(phases.begin(), phases.end(), Kind::listening) != 1)
            return ::testing::AssertionFailure() << std::count(phases.begin(), phases.end(), Kind::listening)
                                                 << " times listening for one hold of the hotkey";
        return ::testing::AssertionSuccess();
    }

private:
    std::optional<SessionEnvironment> session_;
};

// sway as Debian ships it, headless.
class SwayDictationTest : public WaylandDictationTest {
protected:
    std::optional<std::string> startDesktop() override {
        std::string whyNot;
        sway_ = testsupport::HeadlessCompositor::start(whyNot);
        if (!sway_) return whyNot;
        return std::nullopt;
    }
    std::map<std::string, std::string> sessionEnvironment() const override {
        // sway's runtime folder belongs to the user it runs as; the application keeps its own and finds the
        // compositor by its socket's path.
        return {{"WAYLAND_DISPLAY", sway_->socketPath().string()},
                {"SWAYSOCK", sway_->ipcSocket().string()},
                {"XDG_CURRENT_DESKTOP", "sway"},
                {"XDG_SESSION_TYPE", "wayland"}};
    }
    // The session bus once the application object exists, which its connections need.
    void SetUp() override {
        WaylandDictationTest::SetUp();
        if (IsSkipped()) return;
        bus_.emplace();
        if (!bus_->isRunning()) GTEST_SKIP() << "the session bus did not start";
        busAddress_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    }

    std::unique_ptr<testsupport::HeadlessCompositor> sway_;
    std::optional<PortalBus> bus_;  // a session bus without any portal, unless a test starts one
    std::optional<ScopedEnvironment> busAddress_;
};

// KDE Plasma as Debian ships it, headless: KWin with its shortcut service, the portal with its KDE backend.
class KdeDictationTest : public WaylandDictationTest {
protected:
    std::optional<std::string> startDesktop() override {
        std::string whyNot;
        kde_ = testsupport::HeadlessDesktop::start(testsupport::HeadlessDesktop::Kind::kde, whyNot);
        if (!kde_) return whyNot;
        return std::nullopt;
    }
    std::map<std::string, std::string> sessionEnvironment() const override {
        return {{"WAYLAND_DISPLAY", kde_->socketPath().string()},
                {"XDG_RUNTIME_DIR", kde_->runtimeDirectory().string()},
                {"DBUS_SESSION_BUS_ADDRESS", kde_->busAddress()},
                {"XDG_CURRENT_DESKTOP", "KDE"},
                {"XDG_SESSION_TYPE", "wayland"}};
    }

    std::unique_ptr<testsupport::HeadlessDesktop> kde_;
};

// For a user outside the `input` group and without a shortcut portal: the hotkey is sway's own binding, added
// through its command socket (press and release: hold mode); the paste goes through the virtual keyboard and the
// clipboard through data control.
TEST_F(SwayDictationTest, HoldingTheHotkeyDictatesIntoTheFocusedClientWithThePanelShown) {
    std::vector<Kind> phases;
    const auto app = launchInHoldMode(phases);
    const auto model = app->delegate().model();
    if (!model->desktopRoads().get().empty() && model->desktopRoads().get()[0].chosen == desktop::Road::inputDevices)
        GTEST_SKIP() << "this machine's input devices are readable: they are the hotkey's road";
    EXPECT_TRUE(roadsAre(*model, desktop::Road::swayBindings, desktop::Road::virtualKeyboard, desktop::Road::dataControl));
    ASSERT_TRUE(eventually([&] { return model->hotkeyStatus().get().isBound(); }, "sway's binding of the hotkeys"));
    EXPECT_EQ(model->desktopBinding()->triggers.front(), "Ctrl+Alt+Super+D");

    TextClient editor(sway_->clientEnvironment());
    ASSERT_TRUE(editor.waitForLine("ready")) << editor.output() << sway_->log();
    desktop::wayland::WaylandVirtualKeyboard keyboard(
        std::make_shared<desktop::wayland::WaylandConnection>(sway_->socketPath().string()));
    EXPECT_TRUE(dictateHoldingTheKeys(keyboard, *app, editor, phases)) << logged();
}

// The compositor tells the window with the focus which modifiers are held: while a window of ours has it (the
// panel on GNOME), a paste waits for the hotkey's modifiers to come up; held for another program, nothing tells.
TEST_F(SwayDictationTest, AWindowOfOursWithTheFocusSeesTheModifiersHeld) {
    QMainWindow window;
    window.resize(320, 200);
    window.show();
    ASSERT_TRUE(eventually([] { return desktop::ownWindowHasKeyboardFocus(); }, "the focus in our window"));
    desktop::wayland::WaylandVirtualKeyboard keyboard(
        std::make_shared<desktop::wayland::WaylandConnection>(sway_->socketPath().string()));
    ASSERT_TRUE(keyboard.isAvailable()) << keyboard.unavailableReason();
    EXPECT_FALSE(desktop::ownWindowSeesModifiersHeld());
    ASSERT_TRUE(keyboard.postKeys({{KEY_LEFTCTRL, true}, {KEY_LEFTALT, true}}));
    EXPECT_TRUE(eventually([] { return desktop::ownWindowSeesModifiersHeld(); }, "Ctrl and Alt seen held"));
    ASSERT_TRUE(keyboard.postKeys({{KEY_LEFTALT, false}, {KEY_LEFTCTRL, false}}));
    EXPECT_TRUE(eventually([] { return !desktop::ownWindowSeesModifiersHeld(); }, "Ctrl and Alt seen let go"));

    TextClient editor(sway_->clientEnvironment());
    ASSERT_TRUE(editor.waitForLine("ready")) << editor.output() << sway_->log();
    ASSERT_TRUE(eventually([] { return !desktop::ownWindowHasKeyboardFocus(); }, "the focus in the editor"));
    ASSERT_TRUE(keyboard.postKeys({{KEY_LEFTCTRL, true}}));
    pumpFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(desktop::ownWindowSeesModifiersHeld());
    ASSERT_TRUE(keyboard.postKeys({{KEY_LEFTCTRL, false}}));
}

// A portal with global shortcuts but no remote desktop beside sway (the test portal: the real one of Debian 12
// has no such portal for sway): the hotkey's press and release come from the portal.
TEST_F(SwayDictationTest, ThePortalsHotkeyDictatesIntoTheFocusedClient) {
    ASSERT_TRUE(bus_->startPortal({"--shortcuts=bind", "--remote=absent"})) << "the test portal did not start";
    std::vector<Kind> phases;
    const auto app = launchInHoldMode(phases);
    const auto model = app->delegate().model();
    EXPECT_TRUE(roadsAre(*model, desktop::Road::portalGlobalShortcuts, desktop::Road::virtualKeyboard, desktop::Road::dataControl));
    ASSERT_TRUE(eventually([&] { return model->hotkeyStatus().get().isBound(); }, "the desktop's binding of the hotkeys"));

    TextClient editor(sway_->clientEnvironment());
    ASSERT_TRUE(editor.waitForLine("ready")) << editor.output() << sway_->log();
    const QString dictate = QString::fromStdString(desktop::PortalHotkeys::shortcutId(
        *desktop::keyCodeForKeysym(XK_d),
        desktop::HotKeyModifier::control | desktop::HotKeyModifier::option | desktop::HotKeyModifier::command));
    ASSERT_EQ(bus_->control(QStringLiteral("Activate"), {dictate}).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(eventually([&] { return model->phase().get().is(Kind::listening); }, "listening after the hotkey"));
    ASSERT_TRUE(speak());
    ASSERT_EQ(bus_->control(QStringLiteral("Deactivate"), {dictate}).type(), QDBusMessage::ReplyMessage);

    ASSERT_TRUE(eventually([&] { return model->phase().get().is(Kind::idle); }, "return to idle"));
    EXPECT_TRUE(editor.waitForLine("text:" + said)) << editor.output();
    EXPECT_FALSE(editor.saw("focus:out")) << editor.output();
    // The text stays on the clipboard, as after every paste.
    EXPECT_EQ(desktop::Pasteboard::general()->string(), said);
    ASSERT_EQ(model->entries().get().size(), 1u);
    EXPECT_EQ(model->entries().get()[0].text, said);
    EXPECT_EQ(phases.front(), Kind::listening);
    EXPECT_EQ(phases.back(), Kind::idle);
}

// The hotkey is typed on a keyboard of KWin's and bound by KDE's shortcut service, which announces the press
// again and again while the keys stay down; the clipboard goes through data control and the paste through
// KWin's fake input.
TEST_F(KdeDictationTest, HoldingTheHotkeyDictatesIntoTheFocusedClientWithThePanelShown) {
    std::vector<Kind> phases;
    const auto app = launchInHoldMode(phases);
    const auto model = app->delegate().model();
    EXPECT_TRUE(roadsAre(*model, desktop::Road::kdeShortcuts, desktop::Road::kwinFakeInput, desktop::Road::dataControl));
    ASSERT_TRUE(eventually([&] { return model->hotkeyStatus().get().isBound(); }, "KDE's binding of the hotkeys"));
    EXPECT_EQ(model->desktopBinding()->triggers.front(), "Ctrl+Alt+Super+D");

    TextClient editor(kde_->clientEnvironment());
    ASSERT_TRUE(editor.waitForLine("ready")) << editor.output() << kde_->log();
    desktop::wayland::KwinFakeInput keyboard(
        std::make_shared<desktop::wayland::WaylandConnection>(kde_->socketPath().string()));
    EXPECT_TRUE(dictateHoldingTheKeys(keyboard, *app, editor, phases)) << logged();
}


// The X server GNOME Shell is nested in, as the test's eyes and hands: its screen read, its keyboard and pointer
// driven through XTest. The event loop runs while it waits, so the application keeps answering the desktop.
class NestingScreen {
public:
    explicit NestingScreen(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
    ~NestingScreen() {
        if (display_) XCloseDisplay(display_);
    }
    NestingScreen(const NestingScreen&) = delete;
    NestingScreen& operator=(const NestingScreen&) = delete;
    bool isOpen() const { return display_ != nullptr; }

    void movePointer(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, 0);
        XSync(display_, False);
    }
    // GNOME Shell starts in its overview: Escape, typed where the pointer is, leaves it.
    void leaveTheOverview() {
        movePointer(300, 300);
        tap(XK_Escape);
    }
    void click(int x, int y) {
        movePointer(x, y);
        XTestFakeButtonEvent(display_, 1, True, 0);
        XTestFakeButtonEvent(display_, 1, False, 0);
        XSync(display_, False);
    }
    // Presses (or lets go of) the keys in order (in reverse when letting go).
    void keys(const std::vector<KeySym>& symbols, bool down) {
        std::vector<KeySym> order = symbols;
        if (!down) std::reverse(order.begin(), order.end());
        for (const KeySym symbol : order) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, symbol), down, 0);
        XSync(display_, False);
    }
    void tap(KeySym symbol) {
        keys({symbol}, true);
        keys({symbol}, false);
    }

    using Colour = std::array<int, 3>;
    // The middle of the patch of `colour` on the screen, when there is one the size of a button.
    std::optional<std::pair<int, int>> button(Colour colour) {
        XWindowAttributes size;
        XGetWindowAttributes(display_, DefaultRootWindow(display_), &size);
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), 0, 0, size.width, size.height, AllPlanes, ZPixmap);
        if (!image) return std::nullopt;
        int left = size.width, top = size.height, right = -1, bottom = -1, count = 0;
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                if (near(pixel(image, x, y), colour)) {
                    left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
                    ++count;
                }
        XDestroyImage(image);
        // A button: a solid patch some tens of pixels wide.
        if (count > 400 && right - left < 200 && bottom - top < 80) return std::pair((left + right) / 2, (top + bottom) / 2);
        return std::nullopt;
    }
    bool shows(std::pair<int, int> at, Colour colour) {
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), at.first, at.second, 1, 1, AllPlanes, ZPixmap);
        const bool seen = image && near(pixel(image, 0, 0), colour);
        if (image) XDestroyImage(image);
        return seen;
    }

private:
    static Colour pixel(XImage* image, int x, int y) {
        const unsigned long value = XGetPixel(image, x, y);
        return {int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff)};
    }
    static bool near(Colour a, Colour b) {
        return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) < 12;
    }

    Display* display_;
};

// Whether a process runs the dictation command now.
bool dictationCommandRuns() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        std::string arguments;
        // A process that ends between the listing and the read answers ESRCH, which the stream throws.
        try {
            arguments.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        } catch (const std::ios_base::failure&) {
            continue;
        }
        if (arguments.rfind(QUENDEL_PROGRAM, 0) == 0 &&
            arguments.find(std::string("--toggle-dictation\0", 19)) != std::string::npos)
            return true;
    }
    return false;
}

// GNOME 43 as Debian ships it: GNOME Shell nested in a virtual X display, with its portal, its media-keys service
// and a private system bus. The application runs as its Wayland client; the program's dictation command, which
// GNOME's custom shortcut runs, reaches it as a later launch reaches the running instance.
// On GNOME Qt loads GTK's theme, and GTK stays tied for the life of the process to the first display it met: when
// that desktop stops, GTK ends the process. So each case runs in a child process of its own (GnomeDictationTest
// below), which writes how it ended to its result file.
class GnomeDictationChild : public WaylandDictationTest {
protected:
    void SetUp() override {
        if (!testsupport::childResultPath()) GTEST_SKIP() << "runs as the child of a GnomeDictationTest case";
        WaylandDictationTest::SetUp();
    }
    void TearDown() override {
        WaylandDictationTest::TearDown();
        if (const auto result = testsupport::childResultPath())
            std::ofstream(*result) << (IsSkipped() ? "skipped" : HasFailure() ? "failed" : "passed");
    }

    std::optional<std::string> startDesktop() override {
        std::string whyNot;
        const auto display = testsupport::XvfbServer::spawn(screenFolder_ / "Xvfb.log", screenServer_, whyNot);
        if (!display) return whyNot;
        screenName_ = *display;
        gnome_ = testsupport::HeadlessDesktop::start(testsupport::HeadlessDesktop::Kind::gnomeShellNested, whyNot,
                                                     screenName_);
        if (!gnome_) return "GNOME Shell did not start: " + whyNot;
        return std::nullopt;
    }
    std::map<std::string, std::string> sessionEnvironment() const override {
        auto client = gnome_->clientEnvironment();
        return {{"WAYLAND_DISPLAY", gnome_->socketPath().string()},
                {"XDG_RUNTIME_DIR", gnome_->runtimeDirectory().string()},
                {"DBUS_SESSION_BUS_ADDRESS", gnome_->busAddress()},
                {"XDG_CURRENT_DESKTOP", "GNOME"},
                {"XDG_SESSION_TYPE", "wayland"},
                // GNOME's settings where its media-keys service reads the custom shortcuts.
                {"GSETTINGS_BACKEND", client["GSETTINGS_BACKEND"]},
                {"XDG_CONFIG_HOME", client["XDG_CONFIG_HOME"]}};
    }

    // GNOME's dialog asking whether a program may type ("Remote desktop", a switch and a Share button), answered
    // on the screen: the Share button found by its colour (pale while the switch is off), the switch turned on
    // from the keyboard, and the button, blue now, clicked.
    ::testing::AssertionResult answerTypingDialog(NestingScreen& screen) const {
        const NestingScreen::Colour pale{144, 183, 231}, blue{53, 132, 228};
        std::optional<std::pair<int, int>> share;
        // GNOME asks once the application shows a window (a busy machine takes its time over both).
        if (auto seen = eventually([&] { return (share = screen.button(pale)).has_value(); },
                                   "dialog with a pale Share button", std::chrono::seconds(40));
            !seen)
            return seen;
        screen.tap(XK_space);  // the switch row has the dialog's focus
        if (auto enabled = eventually([&] { return screen.shows(*share, blue); }, "blue Share button"); !enabled)
            return enabled;
        screen.click(share->first, share->second);
        // The dialog goes once GNOME has taken the answer.
        return eventually([&] { return !screen.shows(*share, blue); }, "closing of the dialog after Share");
    }

    // Holds Ctrl+Alt+Super+D (for more than two seconds unless told) with the X server's key repeat on, GNOME
    // running the command again at every repeat, and waits until GNOME has run it for every repeat: a press among
    // them would count as one more repeat. Notes when the keys came up.
    ::testing::AssertionResult holdTheShortcut(NestingScreen& screen,
                                               std::chrono::milliseconds held = heldAtLeast) {
        const std::vector<KeySym> shortcut{XK_Control_L, XK_Alt_L, XK_Super_L, XK_d};
        screen.keys(shortcut, true);
        pumpFor(held);
        screen.keys(shortcut, false);
        const auto up = std::chrono::steady_clock::now();
        keysUp_ = up;
        auto quietSince = up;
        const auto deadline = quietSince + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() - quietSince < std::chrono::milliseconds(2400)) {
            if (std::chrono::steady_clock::now() > deadline)
                return ::testing::AssertionFailure() << "GNOME still ran the dictation command a minute later";
            // A run of the command may end between two looks: its request reaching the instance counts too.
            if (dictationCommandRuns()) quietSince = std::chrono::steady_clock::now();
            if (!commandsArrived_.empty()) quietSince = std::max(quietSince, commandsArrived_.back());
            pumpFor(std::chrono::milliseconds(20));
        }
        return ::testing::AssertionSuccess();
    }

    // The shortcut set up as the settings page's button sets it up, and the application running as its Wayland
    // client, the instance that the shortcut's command asks (as the program wires it).
    struct Running {
        std::unique_ptr<QuendelApp> app;
        std::unique_ptr<SingleInstance> instance;
    };
    Running runWithTheShortcut(std::vector<Kind>& phases) {
        Running running;
        const auto problem = desktop::gnome::GnomeCustomShortcut::install(
            {"Quendel: dictate", desktop::gnome::GnomeCustomShortcut::toggleCommand(QUENDEL_PROGRAM), "<Control><Alt><Super>d"});
        EXPECT_EQ(problem, std::nullopt);
        running.app = launchInHoldMode(phases);
        running.instance = std::make_unique<SingleInstance>();
        EXPECT_TRUE(running.instance->claim());
        EXPECT_TRUE(running.instance->listens());
        running.instance->onRequest([this, app = running.app.get()](const SingleInstance::Request& request,
                                                                     SingleInstance::Reply reply) {
            if (request.kind == SingleInstance::Request::Kind::toggleDictation) {
                commandsArrived_.push_back(std::chrono::steady_clock::now());
                // How long the command took from its start to its request, both in seconds since boot.
                if (request.startedAt)
                    commandTimes_.push_back(InstanceRequest::secondsSinceBoot() - *request.startedAt);
            }
            app->answer(request, std::move(reply));
        });
        return running;
    }

    // When the keys of the last hold came up; when each dictation command reached the instance, and how long it
    // took from its start to get there (seconds).
    std::chrono::steady_clock::time_point keysUp_;
    std::vector<std::chrono::steady_clock::time_point> commandsArrived_;
    std::vector<double> commandTimes_;

    testsupport::TemporaryFolder screenFolder_;
    std::optional<testsupport::ServerProcess> screenServer_;
    std::string screenName_;
    std::unique_ptr<testsupport::HeadlessDesktop> gnome_;
};

// The dictation shortcut is GNOME's own custom shortcut running quendel --toggle-dictation, as the settings page's
// "Set up in GNOME" writes it, held for two seconds at each end of the dictation (GNOME runs the command at every
// key repeat); hold mode, the user's setting, is not offered where the road cannot hear the keys let go. GNOME's
// consent dialog is answered as a user would. The text, with its capitals, punctuation and Cyrillic, must
// arrive in a GTK window that had the focus, from one dictation.
TEST_F(GnomeDictationChild, AHeldCustomShortcutDictatesIntoAGtkWindow) {
    NestingScreen screen(screenName_);
    ASSERT_TRUE(screen.isOpen());
    auto gtk = gnome_->clientEnvironment();
    gtk["GDK_BACKEND"] = "wayland";
    TextClient target(gtk, {"/usr/bin/python3", QUENDEL_GTK_TEXT_TARGET});
    ASSERT_TRUE(target.waitForLine("ready", std::chrono::seconds(30))) << target.output() << gnome_->log();
    screen.leaveTheOverview();
    ASSERT_TRUE(target.waitForLine("active:1", std::chrono::seconds(20))) << target.output();
    std::vector<Kind> phases;
    const Running running = runWithTheShortcut(phases);
    ASSERT_FALSE(HasFailure());
    const auto& app = running.app;
    const auto model = app->delegate().model();
    ASSERT_TRUE(eventually([&] { return model->desktopRoads().get().size() == 3 &&
                                        model->desktopRoads().get()[0].chosen == desktop::Road::desktopCommand; },
                           "GNOME's custom shortcut as the hotkey's road"));
    EXPECT_TRUE(roadsAre(*model, desktop::Road::desktopCommand, desktop::Road::portalRemoteDesktop,
                         desktop::Road::qtWaylandClipboard));
    EXPECT_EQ(model->effectiveHotkeyMode(), HotkeyMode::toggle);

    // The dialog comes over the window; once answered, the window is closed and the GTK window has the focus.
    app->showWindow();
    ASSERT_TRUE(answerTypingDialog(screen)) << gnome_->log();
    app->window()->close();
    ASSERT_TRUE(eventually([&] { return target.lastLine("active:") == "active:1"; }, "focus back in the GTK window"))
        << target.output();

    ASSERT_TRUE(holdTheShortcut(screen));
    ASSERT_TRUE(eventually([&] { return model->phase().get().is(Kind::listening); }, "listening after the shortcut"))
        << logged();
    const auto* panel = dynamic_cast<const ui::PillPanel*>(app->delegate().panel().get());
    ASSERT_TRUE(panel && panel->wantsVisible()) << "no panel while listening";
    // GNOME offers no overlays: the panel is an ordinary window, which GNOME gives the focus.
    EXPECT_EQ(panel->overlay(), nullptr);
    ASSERT_TRUE(speak());
    ASSERT_TRUE(holdTheShortcut(screen));
    ASSERT_TRUE(eventually([&] { return target.saw("text:" + said) && model->phase().get().is(Kind::idle); },
                           "the text in the GTK window", std::chrono::seconds(60)))
        << target.output() << "phases:" << [&] {
               std::string seen;
               for (const auto kind : phases) seen += " " + std::to_string(int(kind));
               return seen;
           }() << "; " << model->entries().get().size() << " in the history; toast: "
           << model->toast().get().value_or("none") << "; the application's log:\n" << logged();
    ASSERT_EQ(model->entries().get().size(), 1u);
    EXPECT_EQ(model->entries().get()[0].text, said);
    EXPECT_EQ(std::count(phases.begin(), phases.end(), Kind::listening), 1) << "listening again for a held shortcut";

    // Again, speaking while the start is held, and the stop a short tap soon after the keys came up, while GNOME
    // may still be running the commands of the held start: the panel saw the keys come up and go down again, so
    // the tap stops the dictation however close it comes to them.
    const std::vector<KeySym> shortcut{XK_Control_L, XK_Alt_L, XK_Super_L, XK_d};
    const auto pressed = std::chrono::steady_clock::now();
    screen.keys(shortcut, true);
    ASSERT_TRUE(eventually([&] { return model->phase().get().is(Kind::listening); }, "listening again")) << logged();
    ASSERT_TRUE(speak());
    pumpFor(std::chrono::duration_cast<std::chrono::milliseconds>(heldAtLeast - (std::chrono::steady_clock::now() - pressed)));
    screen.keys(shortcut, false);
    pumpFor(std::chrono::milliseconds(300));
    screen.keys(shortcut, true);
    pumpFor(std::chrono::milliseconds(100));
    screen.keys(shortcut, false);
    ASSERT_TRUE(eventually([&] { return target.saw("text:" + said + said) && model->phase().get().is(Kind::idle); },
                           "the second text in the GTK window", std::chrono::seconds(60)))
        << target.output() << "toast: " << model->toast().get().value_or("none") << "; the application's log:\n" << logged();
    ASSERT_EQ(model->entries().get().size(), 2u);
    EXPECT_EQ(std::count(phases.begin(), phases.end(), Kind::listening), 2);
    // The commands still queued of the stop do not start another dictation.
    pumpFor(std::chrono::seconds(3));
    EXPECT_EQ(std::count(phases.begin(), phases.end(), Kind::listening), 2);
}

// GNOME runs the shortcut's command again at every key repeat, even after a long hold, and goes on running the
// queued ones after the keys came up: a press among them would count as one more repeat. The command only asks
// the running instance, loading none of the application, so that each run is over in a moment and does not hold
// up the next ones on a busy machine. The long hold is one press.
TEST_F(GnomeDictationChild, TheCommandsOfALongHoldEndWithTheKeys) {
    // From a command's start to its request reaching the instance, for most of them: less than loading the
    // application alone takes of CPU time (0.35 s), where the command takes 0.03 s.
    constexpr double commandTakesAtMost = 0.3;
    NestingScreen screen(screenName_);
    ASSERT_TRUE(screen.isOpen());
    screen.leaveTheOverview();
    std::vector<Kind> phases;
    const Running running = runWithTheShortcut(phases);
    ASSERT_FALSE(HasFailure());
    const auto model = running.app->delegate().model();
    ASSERT_TRUE(eventually([&] { return model->desktopRoads().get().size() == 3 &&
                                        model->desktopRoads().get()[0].chosen == desktop::Road::desktopCommand; },
                           "GNOME's custom shortcut as the hotkey's road"));

    ASSERT_TRUE(holdTheShortcut(screen, std::chrono::milliseconds(3000)));
    ASSERT_FALSE(commandTimes_.empty()) << "no command reached the instance";
    std::sort(commandTimes_.begin(), commandTimes_.end());
    const double median = commandTimes_[commandTimes_.size() / 2];
    const auto lastArrival = std::chrono::duration_cast<std::chrono::milliseconds>(commandsArrived_.back() - keysUp_);
    // What the hold came to, for whoever looks into GNOME's pace.
    std::cout << "figure: " << commandsArrived_.size() << " dictation commands reached the instance, each " << median * 1000
              << " ms after its start (median), the last " << lastArrival.count()
              << " ms after the keys came up from a 3 s hold\n";
    EXPECT_LT(median, commandTakesAtMost);
    ASSERT_TRUE(eventually([&] { return model->phase().get().is(Kind::listening); }, "listening after the hold"))
        << logged();
    EXPECT_EQ(std::count(phases.begin(), phases.end(), Kind::listening), 1) << "listening again for a held shortcut";
}

// A no in GNOME's typing dialog (Escape closes it) is told as such, not as a missing portal; Allow, as the
// onboarding and the About page offer it, opens the dialog again, and a yes there lets Quendel type.
TEST_F(GnomeDictationChild, TypingDeclinedInGnomesDialogIsAskedAgainFromAllow) {
    using Readiness = desktop::PostingReadiness;
    NestingScreen screen(screenName_);
    ASSERT_TRUE(screen.isOpen());
    screen.leaveTheOverview();
    std::vector<Kind> phases;
    const auto app = launchInHoldMode(phases);
    const auto model = app->delegate().model();
    app->showWindow();
    const NestingScreen::Colour pale{144, 183, 231};
    ASSERT_TRUE(eventually([&] { return screen.button(pale).has_value(); }, "the typing dialog",
                           std::chrono::seconds(40)))
        << gnome_->log();
    // Escape closes it once it has the focus, which a busy machine may give it late.
    ASSERT_TRUE(eventually([&] {
        if (!screen.button(pale)) return true;
        screen.tap(XK_Escape);
        pumpFor(std::chrono::milliseconds(500));
        return !screen.button(pale);
    }, "the dialog closed by Escape"));
    ASSERT_TRUE(eventually([&] { return model->postingReadiness().get() == Readiness::declined; },
                           "the no told as declined"))
        << int(model->postingReadiness().get()) << "; the application's log:\n" << logged();
    EXPECT_FALSE(model->accessibilityTrusted().get());
    const auto& roads = model->desktopRoads().get();
    const auto text = std::find_if(roads.begin(), roads.end(),
                                   [](const auto& choice) { return choice.capability == desktop::Capability::textDelivery; });
    ASSERT_NE(text, roads.end());
    EXPECT_EQ(text->remedy, desktop::Remedy::allowTyping) << text->statement();

    model->requestAccessibility();
    ASSERT_TRUE(answerTypingDialog(screen)) << gnome_->log();
    ASSERT_TRUE(eventually([&] {
        return model->postingReadiness().get() == Readiness::ready && model->accessibilityTrusted().get();
    }, "typing allowed after the second dialog")) << logged();
}

// Runs a GnomeDictationChild case in a process of its own: it passes, skips or fails as the child did.
void runGnomeCaseInChild(const std::string& name) {
    const auto outcome = testsupport::runTestInChild("GnomeDictationChild." + name, {});
    if (outcome.exitStatus == 0 && outcome.result == "skipped") GTEST_SKIP() << outcome.output;
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.output;
    EXPECT_EQ(outcome.result, "passed") << outcome.output;
    // The figures the case measured, for whoever looks into GNOME's pace.
    std::istringstream lines(outcome.output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("figure: ", 0) == 0) std::cout << line << "\n";
}

TEST(GnomeDictationTest, AHeldCustomShortcutDictatesIntoAGtkWindow) {
    runGnomeCaseInChild("AHeldCustomShortcutDictatesIntoAGtkWindow");
}

TEST(GnomeDictationTest, TheCommandsOfALongHoldEndWithTheKeys) { runGnomeCaseInChild("TheCommandsOfALongHoldEndWithTheKeys"); }

TEST(GnomeDictationTest, TypingDeclinedInGnomesDialogIsAskedAgainFromAllow) {
    runGnomeCaseInChild("TypingDeclinedInGnomesDialogIsAskedAgainFromAllow");
}

}  // namespace
}  // namespace quendel::endtoend
