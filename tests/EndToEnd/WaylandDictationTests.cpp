// A dictation as a user meets it on a Wayland desktop: the desktop started from its own packages, the application
// a Wayland client of it with a new user's settings (the panel shown, hold mode), the hotkey held on a keyboard
// of the desktop's for more than two seconds (the desktop repeats what it repeats), and the text read back from
// a toolkit client of that desktop which had the keyboard focus all along.

#include "DictationFixture.hpp"

#include "Quendel/UI/Panel/PillPanel.hpp"

#include "Platform/Desktop/DesktopSession.hpp"
#include "Platform/Desktop/KeyCodes.hpp"
#include "Platform/Desktop/Pasteboard.hpp"
#include "Platform/Desktop/PortalHotkeys.hpp"

#include "Platform/Desktop/PortalBusTest.hpp"
#include "Platform/Desktop/WaylandTextClient.hpp"
#include "Platform/Desktop/Wayland/KwinFakeInput.hpp"
#include "Platform/Desktop/Wayland/WaylandConnection.hpp"
#include "Platform/Desktop/Wayland/WaylandVirtualKeyboard.hpp"
#include "support/HeadlessCompositor.hpp"
#include "support/HeadlessDesktop.hpp"

#include <X11/keysym.h>
#include <linux/input-event-codes.h>

#include <list>
#include <optional>

namespace quendel::endtoend {
namespace {

namespace desktop = platform::desktop;
using testsupport::ScopedEnvironment;

constexpr auto heldAtLeast = std::chrono::milliseconds(2200);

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
    EXPECT_TRUE(dictateHoldingTheKeys(keyboard, *app, editor, phases));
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
    EXPECT_TRUE(dictateHoldingTheKeys(keyboard, *app, editor, phases));
}

}  // namespace
}  // namespace quendel::endtoend
