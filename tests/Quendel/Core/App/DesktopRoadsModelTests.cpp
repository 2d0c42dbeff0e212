#include "Quendel/Core/App/AppModelHarness.hpp"
#include "Quendel/Core/Hotkeys/Hotkey.hpp"
#include "Quendel/Core/Support/TestEnvironment.hpp"

#include "Platform/Desktop/KeyCodes.hpp"
#include "Quendel/Localization/Localization.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quendel {
namespace {

using platform::desktop::Capability;
using platform::desktop::DesktopSession;
using platform::desktop::Road;
using platform::desktop::RoadChoice;
using platform::desktop::SessionKind;
using testing::AppModelHarness;
using testing::LogCapture;

// The choices a session of this kind makes when only these roads are open.
std::vector<RoadChoice> roadsOf(SessionKind kind, const std::set<Road>& open) {
    std::vector<RoadChoice> choices;
    for (Capability capability : {Capability::hotkey, Capability::textDelivery, Capability::clipboard}) {
        choices.push_back(DesktopSession::choose(kind, capability, [&](Road road) -> std::optional<std::string> {
            if (open.count(road)) return std::nullopt;
            return std::string("closed here");
        }));
    }
    return choices;
}

// The roads of a GNOME session: its custom shortcut, the portal's remote desktop, Qt's clipboard.
void startOnGnomesRoads(AppModelHarness& h) {
    h.roads->sessionKind = SessionKind::waylandOnly;
    h.roads->roads = roadsOf(SessionKind::waylandOnly, {Road::desktopCommand, Road::portalRemoteDesktop, Road::qtWaylandClipboard});
    h.start();
    h.model->stateDesktopRoads();
}

TEST(DesktopRoadsModel, TheChoiceIsLoggedOncePerCapabilityAndPublished) {
    AppModelHarness h;
    h.roads->sessionKind = SessionKind::waylandOnly;
    h.roads->roads = roadsOf(SessionKind::waylandOnly, {Road::portalGlobalShortcuts, Road::dataControl});
    h.start();
    LogCapture log;
    h.model->stateDesktopRoads();
    EXPECT_EQ(h.model->desktopRoads().get(), h.roads->roads);
    std::vector<std::string> lines;
    for (const auto& record : log.records()) lines.push_back(record.message);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Сеанс рабочего стола (Wayland): Hotkey: desktop portal (GlobalShortcuts)",
                         "Сеанс рабочего стола (Wayland): Text delivery: none (KWin fake input: closed here; desktop "
                         "portal (RemoteDesktop): closed here; Wayland virtual keyboard: closed here; virtual keyboard "
                         "device (/dev/uinput): closed here)",
                         "Сеанс рабочего стола (Wayland): Clipboard: Wayland data control"}));
}

// A hotkey that cannot be bound: in a Wayland session without a road the user learns what opens one; anywhere
// else the combination is taken, as before.
TEST(DesktopRoadsModel, AnUnboundHotkeySaysWhyInItsSession) {
    struct Case {
        const char* name;
        SessionKind kind;
        std::set<Road> open;
        std::string hotkey;  // the dictation hotkey, refused
        Phrase toast;
    };
    const std::vector<Case> cases = {
        {"Wayland without a road", SessionKind::waylandWithXWayland, {Road::dataControl}, "ctrl+alt+cmd+d",
         Phrase::roadHotkeyNoRoad},
        {"Wayland with the portal", SessionKind::waylandOnly, {Road::portalGlobalShortcuts}, "ctrl+alt+cmd+d",
         Phrase::toastHotkeyTaken},
        // The portal binds key combinations only: a lone modifier or mouse button needs the input devices.
        {"a lone modifier beside the portal", SessionKind::waylandOnly, {Road::portalGlobalShortcuts}, "ralt",
         Phrase::roadHotkeyKeysOnly},
        {"a mouse button beside the portal", SessionKind::waylandOnly, {Road::portalGlobalShortcuts}, "mouse4",
         Phrase::roadHotkeyKeysOnly},
        {"a lone modifier without a road", SessionKind::waylandOnly, {}, "ralt", Phrase::roadHotkeyNoRoad},
        {"X11", SessionKind::x11, {Road::x11Hotkeys}, "ctrl+alt+cmd+d", Phrase::toastHotkeyTaken},
        {"a mouse button on X11", SessionKind::x11, {Road::x11Hotkeys}, "mouse4", Phrase::toastHotkeyTaken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppModelHarness h;
        h.roads->sessionKind = c.kind;
        h.roads->roads = roadsOf(c.kind, c.open);
        h.settings.dictateHotkey = c.hotkey;
        h.hotkeys->taken = {c.hotkey};
        h.start();
        h.model->stateDesktopRoads();
        h.model->bindHotkeys();
        EXPECT_FALSE(h.model->hotkeysBound().get());
        EXPECT_EQ(h.toasts, std::vector<std::string>{L(c.toast)});
    }
}

// The hotkeys count as bound only once the road that hears them has them, and on the portal only once the
// desktop answered with the keys it bound: a success that lists nothing bound nothing. While the desktop's
// dialog is open the model keeps asking, and every view reads the same status.
TEST(DesktopRoadsModel, TheHotkeyStatusIsBoundOnlyWhenTheDesktopListsTheBinding) {
    using Binding = platform::desktop::PortalHotkeys::Binding;
    using Kind = HotkeyStatus::Kind;
    struct Case {
        const char* name;
        SessionKind kind;
        std::set<Road> open;
        bool taken;
        std::optional<Binding> binding;
        Kind status;
        std::string summary;  // the status bar's words; empty when bound
    };
    const std::string none = "Hotkey: none";
    const std::vector<Case> cases = {
        {"X11, grabbed", SessionKind::x11, {Road::x11Hotkeys}, false, std::nullopt, Kind::bound, ""},
        {"X11, held by another program", SessionKind::x11, {Road::x11Hotkeys}, true, std::nullopt, Kind::taken,
         "Shortcut taken"},
        {"input devices", SessionKind::waylandOnly, {Road::inputDevices}, false, std::nullopt, Kind::bound, ""},
        {"no road", SessionKind::waylandOnly, {Road::dataControl}, true, std::nullopt, Kind::noRoad, none},
        {"portal, not answered", SessionKind::waylandOnly, {Road::portalGlobalShortcuts}, false,
         Binding{Binding::State::pending, "", {}}, Kind::awaitingConfirmation,
         "Hotkey: confirm the shortcut in the desktop's dialog"},
        {"portal, success listing nothing", SessionKind::waylandOnly, {Road::portalGlobalShortcuts}, false,
         Binding{Binding::State::bound, "", {}}, Kind::refusedByDesktop, "Hotkey: the desktop refused the shortcut"},
        {"portal, dialog closed", SessionKind::waylandOnly, {Road::portalGlobalShortcuts}, false,
         Binding{Binding::State::cancelled, "closed", {}}, Kind::refusedByDesktop,
         "Hotkey: the desktop's dialog was closed without binding it"},
        {"portal, bound", SessionKind::waylandOnly, {Road::portalGlobalShortcuts}, false,
         Binding{Binding::State::bound, "", {"Ctrl+Alt+Super+D"}}, Kind::bound, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppModelHarness h;
        h.roads->sessionKind = c.kind;
        h.roads->roads = roadsOf(c.kind, c.open);
        h.roads->binding = c.binding;
        if (c.taken) h.hotkeys->taken = {h.settings.dictateHotkey};
        h.start();
        h.model->stateDesktopRoads();
        h.model->bindHotkeys();
        const HotkeyStatus& status = h.model->hotkeyStatus().get();
        EXPECT_EQ(status.kind, c.status);
        EXPECT_EQ(status.isBound(), c.summary.empty());
        EXPECT_EQ(status.summary(), c.summary);
    }

    // The user confirms in the desktop's dialog: the status follows within half a second.
    AppModelHarness h;
    h.roads->sessionKind = SessionKind::waylandOnly;
    h.roads->roads = roadsOf(SessionKind::waylandOnly, {Road::portalGlobalShortcuts});
    h.roads->binding = Binding{Binding::State::pending, "", {}};
    h.start();
    h.model->stateDesktopRoads();
    h.model->bindHotkeys();
    int published = 0;
    h.model->hotkeyStatus().subscribe([&](const HotkeyStatus&) { ++published; });
    h.clock->advance(platform::Clock::Seconds(2));
    h.queue->pump();
    EXPECT_EQ(published, 0);  // asked again, but nothing changed
    h.model->show("a toast in between");
    h.roads->binding = Binding{Binding::State::bound, "", {"Ctrl+Alt+Super+D"}};
    h.clock->advance(platform::Clock::Seconds(0.5));
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->hotkeyStatus().get().isBound(); }));
    EXPECT_EQ(h.model->hotkeyStatus().get().stateText(), "the desktop bound Ctrl+Alt+Super+D");
    // Answered: no more asking.
    h.roads->binding = Binding{Binding::State::cancelled, "", {}};
    h.clock->advance(platform::Clock::Seconds(2));
    h.queue->pump();
    EXPECT_TRUE(h.model->hotkeyStatus().get().isBound());
    EXPECT_EQ(published, 1);
}

// Without a road for keys the text stays on the clipboard; the first time the user is told the one step that
// opens a road, afterwards only that the text is on the clipboard.
TEST(DesktopRoadsModel, WithoutATextRoadTheStepIsSaidOnceAndTheTextStaysOnTheClipboard) {
    AppModelHarness h;
    h.roads->sessionKind = SessionKind::waylandOnly;
    h.roads->roads = roadsOf(SessionKind::waylandOnly, {Road::portalGlobalShortcuts, Road::qtWaylandClipboard});
    h.paste->trusted = false;
    h.start();
    h.model->stateDesktopRoads();
    ASSERT_TRUE(h.dictate());
    ASSERT_TRUE(h.dictate());
    EXPECT_EQ(h.toasts, (std::vector<std::string>{L(Phrase::permPasteNoWaylandRoad), L(Phrase::toastNeedsAccessibility)}));
    EXPECT_EQ(h.shell->notified, h.toasts);  // where the user looks while the main window is closed
    ASSERT_FALSE(h.paste->clipboard.empty());
    EXPECT_EQ(h.paste->clipboard.back().plainText, "hello world");
    EXPECT_TRUE(h.paste->pasted.empty());
}

// The main window, where toasts show, is usually closed while the user dictates: a paste that failed is told
// through the desktop too. On GNOME with the panel off no window of ours has the focus, so GNOME keeps the
// clipboard from the target; the user reads why where they look. A paste that went out tells nothing.
TEST(DesktopRoadsModel, AFailedPasteIsToldThroughTheDesktopToo) {
    AppModelHarness h;
    h.settings.pill.visible = false;
    startOnGnomesRoads(h);
    h.paste->failure = L(Phrase::errorPasteNeedsFocusedWindow);
    ASSERT_TRUE(h.dictate());
    EXPECT_EQ(h.shell->notified, std::vector<std::string>{L(Phrase::errorPasteNeedsFocusedWindow)});
    EXPECT_EQ(h.toasts, h.shell->notified);
    EXPECT_TRUE(h.paste->pasted.empty());

    h.paste->failure.reset();
    ASSERT_TRUE(h.dictate());
    EXPECT_EQ(h.paste->pasted.size(), 1u);
    EXPECT_EQ(h.shell->notified.size(), 1u);
}

// While the desktop's dialog asks whether we may type, input may not be posted yet: the text stays on the
// clipboard and the user is told to answer the dialog, not that access is missing. The answer reaches the model
// through the session's news, and the next dictation is pasted.
TEST(DesktopRoadsModel, WhileTheTypingDialogIsOpenThePasteSaysToAnswerIt) {
    AppModelHarness h;
    h.roads->sessionKind = SessionKind::waylandOnly;
    h.roads->roads = roadsOf(SessionKind::waylandOnly, {Road::portalGlobalShortcuts, Road::portalRemoteDesktop,
                                                         Road::qtWaylandClipboard});
    h.paste->trusted = false;
    h.paste->readiness = platform::desktop::PostingReadiness::awaitingConsent;
    h.start();
    h.paste->failure = L(Phrase::errorAnswerTypingDialog);  // the delivery's own word while the dialog is open
    h.model->stateDesktopRoads();
    EXPECT_FALSE(h.model->accessibilityTrusted().get());
    ASSERT_TRUE(h.dictate());
    EXPECT_EQ(h.toasts, std::vector<std::string>{L(Phrase::errorAnswerTypingDialog)});
    ASSERT_FALSE(h.paste->clipboard.empty());
    EXPECT_EQ(h.paste->clipboard.back().plainText, "hello world");
    EXPECT_TRUE(h.paste->pasted.empty());

    h.paste->trusted = true;
    h.paste->readiness = platform::desktop::PostingReadiness::ready;
    h.paste->failure.reset();
    h.roads->changed();
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->accessibilityTrusted().get(); }));
    ASSERT_TRUE(h.dictate());
    ASSERT_EQ(h.paste->pasted.size(), 1u);
    EXPECT_EQ(h.paste->pasted[0].plainText, "hello world");
}

// GNOME's road: the desktop runs our command on a press, so every press toggles and no release is heard; the
// user is told how to set the shortcut up.
TEST(DesktopRoadsModel, OnTheDesktopsCustomShortcutTheStepsAreSaidAndEachPressToggles) {
    AppModelHarness h;
    h.roads->sessionKind = SessionKind::waylandOnly;
    h.roads->roads = roadsOf(SessionKind::waylandOnly, {Road::desktopCommand, Road::portalRemoteDesktop, Road::qtWaylandClipboard});
    h.settings.dictateHotkey = "ctrl+alt+cmd+d";
    h.hotkeys->taken = {"ctrl+alt+cmd+d"};  // no road of ours binds it here
    h.start();
    h.model->stateDesktopRoads();
    h.model->bindHotkeys();
    EXPECT_FALSE(h.model->hotkeyHearsReleases());
    ASSERT_EQ(h.toasts.size(), 1u);
    EXPECT_NE(h.toasts[0].find("--toggle-dictation"), std::string::npos) << h.toasts[0];
    EXPECT_NE(h.toasts[0].find(Hotkey::display("ctrl+alt+cmd+d")), std::string::npos) << h.toasts[0];

    h.model->toggleDictation();
    h.queue->pump();
    EXPECT_TRUE(h.model->phase().get().is(AppModel::Phase::Kind::listening));
    h.model->toggleDictation();
    h.queue->pump();
    EXPECT_FALSE(h.model->phase().get().is(AppModel::Phase::Kind::listening));
}

// GNOME runs the command at the press and again at every key repeat while the keys stay held: a held shortcut
// is one toggle however many commands its repeats bring, and the next press after the keys came up toggles
// again. On that road the hold mode is not offered: the mode that works there is tap.
TEST(DesktopRoadsModel, AHeldDesktopShortcutsRepeatedCommandsAreOneToggle) {
    AppModelHarness h;
    h.roads->sessionKind = SessionKind::waylandOnly;
    h.roads->roads = roadsOf(SessionKind::waylandOnly, {Road::desktopCommand, Road::portalRemoteDesktop, Road::qtWaylandClipboard});
    h.settings.hotkeyMode = HotkeyMode::hold;
    h.start();
    h.model->stateDesktopRoads();
    EXPECT_EQ(h.model->effectiveHotkeyMode(), HotkeyMode::toggle);
    const auto listening = [&] { return h.model->phase().get().is(AppModel::Phase::Kind::listening); };
    // Held for two seconds from `pressed` (seconds since boot): the commands start at the press, after the X
    // server's repeat delay, then every 40 ms; each reaches us as late as its process takes to load (up to two
    // seconds on a busy machine), some after later ones.
    const auto hold = [&](double pressed) {
        std::vector<double> starts{pressed};
        for (int repeat = 0; repeat < 34; ++repeat) starts.push_back(pressed + 0.66 + 0.04 * repeat);
        std::swap(starts[3], starts[5]);
        std::swap(starts[0], starts[1]);  // even the press itself may come after its first repeat
        for (std::size_t i = 0; i < starts.size(); ++i) {
            h.model->toggleFromDesktopCommand(starts[i]);
            h.queue->pump();
            h.clock->advance(platform::Clock::Seconds(i == 1 ? 2.0 : 0.3));
        }
    };
    hold(1000);
    EXPECT_TRUE(listening());
    hold(1000 + 2 + AppModel::desktopCommandRepeat + 0.1);
    h.queue->pump();
    EXPECT_FALSE(listening());
}

// Where the focused panel saw the shortcut's modifiers, that decides over the time between commands: a stop
// press that comes among the queued repeats of the start (GNOME runs them for seconds after the keys came up)
// toggles however close it comes, and a queued repeat after a long pause is still a repeat while the panel,
// focused all along, saw no new press. Where it cannot tell, the time decides as before.
TEST(DesktopRoadsModel, WhatTheFocusedPanelSawOfTheModifiersTellsAPressFromARepeat) {
    AppModelHarness h;
    startOnGnomesRoads(h);
    const auto listening = [&] { return h.model->phase().get().is(AppModel::Phase::Kind::listening); };
    h.model->toggleFromDesktopCommand(100.0);
    ASSERT_TRUE(h.pumpUntil(listening));
    ASSERT_EQ(h.roads->marks, 1u);

    // Queued repeats of the start, one after a pause far beyond the window: the panel saw no new press.
    h.roads->pressSeen = false;
    for (const double start : {100.7, 100.74, 104.0, 104.04}) {
        h.model->toggleFromDesktopCommand(start);
        h.queue->pump();
    }
    EXPECT_TRUE(listening());
    ASSERT_FALSE(h.roads->pressQuestions.empty());
    EXPECT_EQ(h.roads->pressQuestions.back(),
              (std::pair<std::uint64_t, std::uint32_t>{1, platform::desktop::HotKeyModifier::control | platform::desktop::HotKeyModifier::option |
                                                                platform::desktop::HotKeyModifier::command}));

    // The stop press, among them.
    h.roads->pressSeen = true;
    h.model->toggleFromDesktopCommand(104.08);
    h.queue->pump();
    EXPECT_FALSE(listening());
    EXPECT_EQ(h.roads->marks, 2u);

    // Nothing seen (the panel lost the focus): a command within the window is a repeat again.
    h.roads->pressSeen.reset();
    h.model->toggleFromDesktopCommand(104.5);
    h.queue->pump();
    EXPECT_EQ(h.roads->marks, 2u);
}

// Where the hotkey is our own (here grabbed on the X server), the dictation command comes from a terminal or a
// shortcut of the user's: what a focused window of ours saw of the hotkey's modifiers says nothing of it, and a
// command well after the one before toggles.
TEST(DesktopRoadsModel, BesideAHotkeyOfOurOwnTheFocusedWindowDoesNotMakeACommandARepeat) {
    AppModelHarness h;
    h.roads->roads = roadsOf(SessionKind::x11, {Road::x11Hotkeys, Road::xTest, Road::qtClipboard});
    h.start();
    h.model->stateDesktopRoads();
    h.roads->pressSeen = false;
    const auto listening = [&] { return h.model->phase().get().is(AppModel::Phase::Kind::listening); };
    std::vector<AppModel::DesktopCommandOutcome> told;
    const auto command = [&](double start) {
        h.model->toggleFromDesktopCommand(start, [&](AppModel::DesktopCommandOutcome outcome) { told.push_back(outcome); });
        h.queue->pump();
    };
    command(100.0);
    ASSERT_TRUE(h.pumpUntil(listening));
    h.clock->advance(platform::Clock::Seconds(4.0));
    command(104.0);
    EXPECT_FALSE(listening());
    EXPECT_TRUE(h.roads->pressQuestions.empty());
    EXPECT_EQ(told, (std::vector<AppModel::DesktopCommandOutcome>{AppModel::DesktopCommandOutcome::toggled,
                                                                   AppModel::DesktopCommandOutcome::toggled}));
}

// Each command hears what became of it: a press toggles, a repeat toggles nothing, and so does a press that comes
// while the dictation before it is being turned into text (its paste waits for the commands to stop), which
// says why on screen. A press held back while commands keep coming hears it once it is decided.
TEST(DesktopRoadsModel, EachDesktopCommandHearsWhatBecameOfIt) {
    using Outcome = AppModel::DesktopCommandOutcome;
    AppModelHarness h;
    startOnGnomesRoads(h);
    const auto listening = [&] { return h.model->phase().get().is(AppModel::Phase::Kind::listening); };
    std::vector<Outcome> told;
    const auto command = [&](double start) {
        h.model->toggleFromDesktopCommand(start, [&](Outcome outcome) { told.push_back(outcome); });
        h.queue->pump();
    };
    command(100.0);
    ASSERT_TRUE(h.pumpUntil(listening));
    h.roads->pressSeen = false;
    command(100.7);
    h.roads->pressSeen = true;
    command(104.0);
    ASSERT_FALSE(listening());
    ASSERT_FALSE(h.model->phase().get().is(AppModel::Phase::Kind::idle));
    command(104.3);
    EXPECT_FALSE(listening());
    EXPECT_EQ(h.model->toast().get(), L(Phrase::roadDesktopCommandBusy));
    EXPECT_EQ(told, (std::vector<Outcome>{Outcome::toggled, Outcome::repeat, Outcome::toggled, Outcome::notToggled}));

    // Nothing seen of the keys: a press among commands still coming waits, and hears once it is taken.
    h.clock->advance(platform::Clock::Seconds(AppModel::desktopCommandQuiet));
    ASSERT_TRUE(h.pumpUntil([&] { return h.idle(); }));
    h.roads->pressSeen.reset();
    told.clear();
    command(104.5);
    command(106.0);
    EXPECT_EQ(told, std::vector<Outcome>{Outcome::repeat});
    h.clock->advance(platform::Clock::Seconds(AppModel::desktopCommandSettle));
    ASSERT_TRUE(h.pumpUntil(listening));
    EXPECT_EQ(told, (std::vector<Outcome>{Outcome::repeat, Outcome::toggled}));
}

// Where nothing tells presses from repeats, the processes of a held press reach us out of order on a busy
// machine: one whose start lies further than the window from the latest start seen is held back while commands
// keep coming, and one that started in the gap joins the chain up to it, making it a repeat. A press after them,
// with nothing started in between, is taken a moment later.
TEST(DesktopRoadsModel, OutOfOrderRepeatsStartNothingAndAPressAfterThemIsTakenAMomentLater) {
    AppModelHarness h;
    startOnGnomesRoads(h);
    const auto listening = [&] { return h.model->phase().get().is(AppModel::Phase::Kind::listening); };
    const auto command = [&](double start, double after) {
        h.model->toggleFromDesktopCommand(start);
        h.queue->pump();
        h.clock->advance(platform::Clock::Seconds(after));
        h.queue->pump();
    };
    command(100.0, 0.2);
    ASSERT_TRUE(h.pumpUntil(listening));
    // The queued repeats of the start, the one that started at 102.3 after a later one.
    for (const double start : {100.5, 100.9, 101.2, 102.6, 102.3, 102.9}) command(start, 0.3);
    EXPECT_TRUE(listening());
    // Later the stop, and its repeats come on, one whose start is 1.4 s past the latest seen arriving before
    // those that started between.
    h.clock->advance(platform::Clock::Seconds(5));
    command(110.0, 0.3);
    ASSERT_FALSE(listening());
    for (const double start : {110.4, 110.8, 112.2, 111.0, 111.3, 111.9}) command(start, 0.3);
    h.clock->advance(platform::Clock::Seconds(AppModel::desktopCommandSettle));
    h.queue->pump();
    EXPECT_FALSE(listening());
    // The dictation is done with (its text ready and pasted) before the next press.
    for (int look = 0; look < 2000 && !h.idle(); ++look) {
        h.queue->pumpUntil([&] { return h.idle(); }, std::chrono::milliseconds(5));
        h.clock->advance(platform::Clock::Seconds(0.05));
    }
    ASSERT_TRUE(h.idle());
    // A press while the last of them still come, with nothing started between: taken once they had their time.
    command(112.5, 0.3);
    command(113.9, 0.3);
    EXPECT_FALSE(listening());
    h.clock->advance(platform::Clock::Seconds(AppModel::desktopCommandSettle));
    EXPECT_TRUE(h.pumpUntil(listening));
}

// A finishing press held on: GNOME keeps running the command while the keys are down, and a paste typed then
// would reach the window with them held (Ctrl+Alt+Super+V pastes nothing). The text waits until the commands
// have stopped for a moment, and is pasted then.
TEST(DesktopRoadsModel, ThePasteWaitsUntilTheDesktopStopsRepeatingTheCommand) {
    AppModelHarness h;
    startOnGnomesRoads(h);
    h.model->toggleFromDesktopCommand(100.0);
    h.queue->pump();
    ASSERT_TRUE(h.model->phase().get().is(AppModel::Phase::Kind::listening));
    h.model->toggleFromDesktopCommand(110.0);
    // The repeats of the held press keep coming for three seconds: the text is ready long before.
    double repeatStart = 110.66;
    for (int step = 0; step < 30; ++step) {
        h.model->toggleFromDesktopCommand(repeatStart);
        repeatStart += 0.1;
        EXPECT_FALSE(h.queue->pumpUntil([&] { return !h.paste->pasted.empty(); }, std::chrono::milliseconds(5)));
        h.clock->advance(platform::Clock::Seconds(0.1));
    }
    ASSERT_FALSE(h.model->entries().get().empty());
    EXPECT_TRUE(h.paste->pasted.empty());
    // The keys came up: after a quiet second the paste goes out.
    h.clock->advance(platform::Clock::Seconds(AppModel::desktopCommandQuiet));
    EXPECT_TRUE(h.pumpUntil([&] { return !h.paste->pasted.empty(); }));
}

// On a road that hears releases the stored mode stands.
TEST(DesktopRoadsModel, TheStoredHotkeyModeWorksWhereTheRoadHearsReleases) {
    AppModelHarness h;
    h.roads->sessionKind = SessionKind::waylandOnly;
    h.roads->roads = roadsOf(SessionKind::waylandOnly, {Road::swayBindings, Road::virtualKeyboard, Road::dataControl});
    h.settings.hotkeyMode = HotkeyMode::hold;
    h.start();
    h.model->stateDesktopRoads();
    EXPECT_EQ(h.model->effectiveHotkeyMode(), HotkeyMode::hold);
}

// The desktop answered after launch and a road was closed: the roads are stated again and the hotkeys bound
// on the next road; an answer that changes no road binds nothing anew.
TEST(DesktopRoadsModel, ARoadTheDesktopClosedLaterMovesTheHotkeysOn) {
    AppModelHarness h;
    h.roads->sessionKind = SessionKind::waylandOnly;
    h.roads->roads = roadsOf(SessionKind::waylandOnly, {Road::kdeShortcuts, Road::portalGlobalShortcuts, Road::dataControl});
    h.start();
    h.model->stateDesktopRoads();
    h.model->bindHotkeys();
    ASSERT_EQ(h.roads->watchers.size(), 1u);
    const std::size_t bindings = h.hotkeys->registered.size();

    h.roads->changed();
    h.queue->pump();
    EXPECT_EQ(h.hotkeys->registered.size(), bindings);

    h.roads->roads = roadsOf(SessionKind::waylandOnly, {Road::portalGlobalShortcuts, Road::dataControl});
    h.roads->changed();
    h.queue->pump();
    EXPECT_EQ(h.model->desktopRoads().get(), h.roads->roads);
    EXPECT_EQ(h.hotkeys->registered.size(), 2 * bindings);
    h.model->stateDesktopRoads();
    EXPECT_EQ(h.roads->watchers.size(), 1u);  // watched once
}

}  // namespace
}  // namespace quendel
