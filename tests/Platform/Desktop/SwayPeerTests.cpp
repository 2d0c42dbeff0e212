// sway's key bindings against a peer on a private socket that answers as sway does unless told to fail as sway
// itself cannot be made to: late, damaged, oversized and out-of-step answers, event streams that break off.

#include "Platform/Desktop/DesktopSession.hpp"
#include "Platform/Desktop/KeyCodes.hpp"
#include "Platform/Desktop/PortalHotkeys.hpp"
#include "Platform/Desktop/SessionRoads.hpp"
#include "Platform/Desktop/Sway/SwayBindings.hpp"

#include "PortalBusTest.hpp"
#include "SwayPeer.hpp"

#include "support/Mutations.hpp"

#include <algorithm>
#include <mutex>
#include <thread>

using namespace platform::desktop;
using Binding = PortalHotkeys::Binding;
using portal::PortalStatus;
using sway::SwayBindings;

namespace {

constexpr std::uint16_t peerKeyD = 2;
constexpr std::uint32_t peerCtrlAltSuper = HotKeyModifier::control | HotKeyModifier::option | HotKeyModifier::command;
const std::vector<portal::ShortcutRequest> dictate{{"dictate", "Quendel: dictate", peerKeyD, peerCtrlAltSuper}};

// The peer's answer to the next request of one type, replaced once.
struct OneReply {
    std::mutex mutex;
    std::optional<std::pair<std::uint32_t, SwayPeer::Reply>> next;

    void arm(std::uint32_t type, SwayPeer::Reply reply) {
        std::lock_guard lock(mutex);
        next.emplace(type, std::move(reply));
    }
    SwayPeer::Answering answering() {
        return [this](std::uint32_t type, const std::string&) -> std::optional<SwayPeer::Reply> {
            std::lock_guard lock(mutex);
            if (!next || next->first != type) return std::nullopt;
            SwayPeer::Reply reply = std::move(next->second);
            next.reset();
            return reply;
        };
    }
};

// A header that announces more than any answer of sway's.
std::string oversized(std::uint32_t type) {
    std::string bytes = SwayPeer::message(type, "");
    bytes.replace(6, 4, "\xff\xff\xff\x7f");
    return bytes;
}

std::string damaged(std::string message) {
    message[4] = 'X';
    return message;
}

// The desktop session of a sway whose socket is the peer's, on a bus with neither KDE's service nor a portal on
// it, counting the news it tells.
struct PeerSession {
    explicit PeerSession(const SwayPeer& peer) : session(environment(peer, bus)) {
        session.watch([this] { ++changes; });
    }
    static SessionEnvironment environment(const SwayPeer& peer, const PortalBus& bus) {
        SessionEnvironment environment;
        environment.waylandDisplay = "wayland-quendel-test";
        environment.sessionBus = bus.address();
        environment.currentDesktop = "sway";
        environment.swaySocket = peer.socketPath();
        return environment;
    }
    // The hotkeys of sway's road as the session chose it; nullptr where the machine's input devices are readable,
    // whose road comes first (or where the choice is wrong, a failure then).
    std::shared_ptr<PortalHotkeys> swayHotkeys() {
        const RoadChoice choice = session.choice(Capability::hotkey);
        if (choice.chosen == Road::inputDevices) return nullptr;
        EXPECT_EQ(choice.chosen, Road::swayBindings) << choice.statement();
        return choice.chosen == Road::swayBindings ? session.roads().portalHotkeys : nullptr;
    }

    PortalBus bus;
    DesktopSession session;
    int changes = 0;
};

}  // namespace

class SwayPeerTest : public PortalBusTest {};

// An answer too late, of another request, damaged, longer than any of sway's, given twice, or a connection
// closed instead: that request is refused and the next ones are answered in step, on a connection made anew.
TEST_F(SwayPeerTest, AFailedAnswerLeavesTheNextRequestsInStep) {
    const std::string config = SwayPeer::message(SwayPeer::getConfig, R"({"config":""})");
    const std::string success = SwayPeer::message(SwayPeer::runCommand, SwayPeer::successes(2));
    struct Case {
        const char* name;
        std::uint32_t type;
        SwayPeer::Reply reply;
        bool refused;
    };
    const Case cases[] = {
        {"late", SwayPeer::runCommand, {success, true}, true},
        {"another request's", SwayPeer::getConfig, {success}, true},
        {"damaged", SwayPeer::getConfig, {damaged(config)}, true},
        {"oversized", SwayPeer::getConfig, {oversized(SwayPeer::getConfig)}, true},
        {"cut short", SwayPeer::runCommand, {success.substr(0, success.size() - 3)}, true},
        {"twice", SwayPeer::runCommand, {success + success}, false},
        {"closed", SwayPeer::getConfig, {"", false, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwayPeer peer;
        OneReply reply;
        peer.answer(reply.answering());
        // The reply time judges the late answer: the peer's others come at once.
        SwayBindings bindings({}, peer.socketPath(), {}, {std::chrono::seconds(20), std::chrono::seconds(1)});
        ASSERT_TRUE(bindings.isAvailable()) << bindings.unavailableReason();
        reply.arm(c.type, c.reply);
        const auto first = bindings.bind(dictate);
        EXPECT_EQ(first.status, c.refused ? PortalStatus::denied : PortalStatus::success) << first.reason;
        EXPECT_FALSE(c.refused && first.reason.empty());
        peer.release();
        const auto second = bindings.bind(dictate);
        EXPECT_TRUE(second.succeeded()) << second.reason;
        EXPECT_EQ(bindings.boundShortcuts().size(), 1u);
    }
}

// sway's events damaged, too long, stopping in a message or at their end: no press is heard any more, so the
// road closes, says why, lists nothing bound and binds nothing more.
TEST_F(SwayPeerTest, EventsThatBreakOffCloseTheRoadAndSayWhy) {
    const std::string press = SwayPeer::bindingEvent(0, false);
    struct Case {
        const char* name;
        std::string bytes;
        bool close;
        const char* why;
    };
    const Case cases[] = {
        {"damaged", damaged(press), false, "damaged"},
        {"oversized", oversized(0x80000005u), false, "longer"},
        {"cut short", press.substr(0, press.size() / 2), false, "stopped short"},
        {"ended", "", true, "closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwayPeer peer;
        std::vector<bool> heard;
        std::optional<std::string> ended;
        // The reply time judges the message cut short: the peer writes each whole message at once.
        SwayBindings bindings([&](const std::string&, bool released) { heard.push_back(released); }, peer.socketPath(),
                              [&](const std::string& reason) { ended = reason; },
                              {std::chrono::seconds(20), std::chrono::milliseconds(300)});
        ASSERT_TRUE(bindings.bind(dictate).succeeded());
        peer.sendEvents(press);
        ASSERT_TRUE(pumpUntil([&] { return heard.size() == 1; }));
        peer.sendEvents(c.bytes, c.close);
        ASSERT_TRUE(pumpUntil([&] { return ended.has_value(); }, std::chrono::seconds(20)));
        EXPECT_NE(ended->find(c.why), std::string::npos) << *ended;
        EXPECT_FALSE(bindings.isAvailable());
        EXPECT_EQ(bindings.unavailableReason(), *ended);
        EXPECT_TRUE(bindings.boundShortcuts().empty());
        EXPECT_EQ(bindings.bind(dictate).status, PortalStatus::unavailable);
        EXPECT_EQ(heard.size(), 1u);
    }
}

// sway stopping in the middle of an event: the road still goes at once (it may go on the main thread), not when
// the rest of the event is overdue.
TEST_F(SwayPeerTest, TheRoadGoesAtOnceWhileAnEventHasStoppedHalfway) {
    SwayPeer peer;
    std::vector<bool> heard;
    constexpr auto restOfEvent = std::chrono::seconds(60);
    auto bindings = std::make_unique<SwayBindings>([&](const std::string&, bool released) { heard.push_back(released); },
                                                   peer.socketPath(), SwayBindings::Ended{},
                                                   SwayBindings::Timeouts{std::chrono::seconds(20), restOfEvent});
    ASSERT_TRUE(bindings->bind(dictate).succeeded());
    const std::string release = SwayPeer::bindingEvent(0, true);
    peer.sendEvents(SwayPeer::bindingEvent(0, false) + release.substr(0, release.size() / 2));
    ASSERT_TRUE(pumpUntil([&] { return heard.size() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the reader is in the second event by now
    const auto started = std::chrono::steady_clock::now();
    bindings.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// The session's hotkey on sway: once sway's events break off the hotkey is no longer called bound, the road is
// closed with the reason and the session takes the next one, as it does for a road the desktop refused.
TEST_F(SwayPeerTest, WhenSwaysEventsBreakOffTheSessionNoLongerCallsTheHotkeyBoundAndMovesOn) {
    SwayPeer peer;
    PeerSession on(peer);
    ASSERT_TRUE(on.bus.isRunning());
    DesktopSession& session = on.session;
    const int& changes = on.changes;
    const auto hotkeys = on.swayHotkeys();
    if (!hotkeys) GTEST_SKIP() << "this machine's input devices are readable";
    std::vector<bool> heard;
    hotkeys->registerHotKey(peerKeyD, peerCtrlAltSuper, [&](bool released) { heard.push_back(released); });
    ASSERT_TRUE(pumpUntil([&] { return hotkeys->binding().state != Binding::State::pending; }, std::chrono::seconds(20)));
    ASSERT_EQ(hotkeys->binding().state, Binding::State::bound) << hotkeys->binding().reason;
    peer.sendEvents(SwayPeer::bindingEvent(0, false) + SwayPeer::bindingEvent(0, true));
    ASSERT_TRUE(pumpUntil([&] { return heard.size() == 2; }));

    const int before = changes;
    peer.sendEvents("no message of sway's");
    ASSERT_TRUE(pumpUntil([&] { return session.choice(Capability::hotkey).chosen != Road::swayBindings; },
                          std::chrono::seconds(20)));
    EXPECT_TRUE(pumpUntil([&] { return changes > before; }));
    EXPECT_EQ(hotkeys->binding().state, Binding::State::unavailable);
    EXPECT_TRUE(hotkeys->binding().triggers.empty());
    EXPECT_NE(hotkeys->binding().reason.find("no longer heard"), std::string::npos) << hotkeys->binding().reason;
    const RoadChoice next = session.choice(Capability::hotkey);
    const auto sway = std::find_if(next.probed.begin(), next.probed.end(),
                                   [](const RoadState& state) { return state.road == Road::swayBindings; });
    ASSERT_NE(sway, next.probed.end()) << next.statement();
    EXPECT_NE(sway->reason.find("no longer heard"), std::string::npos) << sway->reason;
}

// A combination sway's configuration binds, and every one while it cannot be read whole, is refused saying which
// and why, and the road stays the session's: the next road (the input devices) would hear the keys beside the
// user's own binding. Once the configuration no longer keeps it, the combination is bound on the same road.
TEST_F(SwayPeerTest, AHotkeyTheConfigurationKeepsIsRefusedSayingWhyAndTheRoadStays) {
    struct Case {
        const char* name;
        const char* config;
        ConfigurationConflict::Kind kind;
        const char* subject;  // found in what the refusal names: the combination, or why the reading stopped
    };
    const Case cases[] = {
        {"bound there", "set $mod Mod4\nbindsym Ctrl+Mod1+$mod+d exec foot\n", ConfigurationConflict::Kind::bindsKeys,
         "Ctrl+Alt+Super+D"},
        {"not read whole", "include /etc/sway/$(hostname)\n", ConfigurationConflict::Kind::unreadable,
         "shell syntax"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwayPeer peer;
        peer.setConfig(c.config);
        PeerSession on(peer);
        ASSERT_TRUE(on.bus.isRunning());
        DesktopSession& session = on.session;
        const auto hotkeys = on.swayHotkeys();
        if (!hotkeys) GTEST_SKIP() << "this machine's input devices are readable";
        // News of the session once the answer is in: it has heard it (and, had it closed the road, taken the next).
        int afterAnswer = 0;
        session.watch([&] { afterAnswer += hotkeys->binding().state != Binding::State::pending; });
        const auto kept = hotkeys->registerHotKey(peerKeyD, peerCtrlAltSuper, [](bool) {});
        ASSERT_TRUE(pumpUntil([&] { return afterAnswer > 0; }, std::chrono::seconds(20)));
        const Binding refused = hotkeys->binding();
        EXPECT_EQ(refused.state, Binding::State::denied);
        ASSERT_TRUE(refused.conflict) << refused.reason;
        EXPECT_EQ(refused.conflict->kind, c.kind);
        EXPECT_NE(refused.conflict->subject.find(c.subject), std::string::npos) << refused.conflict->subject;
        const RoadChoice after = session.choice(Capability::hotkey);
        EXPECT_EQ(after.chosen, Road::swayBindings) << after.statement();
        EXPECT_EQ(after.remedy, Remedy::none);

        peer.setConfig("set $mod Mod4\n");
        hotkeys->unregisterHotKey(kept.token);
        hotkeys->registerHotKey(peerKeyD, peerCtrlAltSuper, [](bool) {});
        ASSERT_TRUE(pumpUntil([&] { return hotkeys->binding().state != Binding::State::pending; }, std::chrono::seconds(20)));
        EXPECT_EQ(hotkeys->binding().state, Binding::State::bound) << hotkeys->binding().reason;
        EXPECT_EQ(hotkeys->binding().triggers, std::vector<std::string>{"Ctrl+Alt+Super+D"});
    }
}

// Damaged copies of sway's answers and events: each is an error of the road, never a crash or a hang. An
// answer is followed by the end of its connection, and the binding after it is answered in step; events are
// followed by the end of their stream, which closes the road.
TEST_F(SwayPeerTest, DamagedAnswersAndEventsAreErrorsNeverCrashesOrHangs) {
    {
        SwayPeer peer;
        OneReply reply;
        peer.answer(reply.answering());
        SwayBindings bindings({}, peer.socketPath(), {}, {std::chrono::seconds(20), std::chrono::seconds(20)});
        ASSERT_TRUE(bindings.isAvailable()) << bindings.unavailableReason();
        const std::string config = R"({"config":"set $mod Mod4\nbindsym --to-code $mod+Return exec foot\n"})";
        const std::pair<std::uint32_t, std::string> answers[] = {
            {SwayPeer::getConfig, SwayPeer::message(SwayPeer::getConfig, config)},
            {SwayPeer::runCommand, SwayPeer::message(SwayPeer::runCommand, SwayPeer::successes(2))},
        };
        for (const auto& [type, original] : answers) {
            const testsupport::MutationRun run{"sway's answer " + std::to_string(type), 7 + type, 150};
            testsupport::runMutations(run, original, [&](const std::string& bytes) {
                reply.arm(type, {bytes, false, true});
                const auto first = bindings.bind(dictate);
                EXPECT_FALSE(!first.succeeded() && first.reason.empty());
                peer.settle();
                const auto second = bindings.bind(dictate);
                EXPECT_TRUE(second.succeeded()) << second.reason;
            });
        }
    }
    SwayPeer peer;
    const std::string events = SwayPeer::bindingEvent(0, false) + SwayPeer::bindingEvent(0, true);
    testsupport::runMutations({"sway's events", 11, 150}, events, [&](const std::string& bytes) {
        std::optional<std::string> ended;
        SwayBindings bindings([](const std::string&, bool) {}, peer.socketPath(),
                              [&](const std::string& reason) { ended = reason; },
                              {std::chrono::seconds(20), std::chrono::seconds(20)});
        ASSERT_TRUE(bindings.bind(dictate).succeeded());
        peer.sendEvents(bytes, true);
        ASSERT_TRUE(pumpUntil([&] { return ended.has_value(); }, std::chrono::seconds(30)));
        EXPECT_FALSE(bindings.isAvailable());
        EXPECT_TRUE(bindings.boundShortcuts().empty());
    });
}
