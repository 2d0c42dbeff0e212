/*
 * Tests the desktop-portal global shortcuts against a test portal on a private session bus. Each
 * test starts the portal in a mode, builds PortalGlobalShortcuts with a callback, timeouts and the
 * bus address, then drives the portal through its test interface (Activate, Deactivate,
 * SetNextResponse) and pumps Qt's loop to collect the callbacks. Together they cover binding,
 * press and release delivery on the main queue, dropping presses still queued at teardown,
 * failures with their reasons and time limits, trigger strings, and randomly spoiled responses
 * that must never crash.
 */
#include "Platform/Desktop/KeyCodes.hpp"
#include "Platform/Desktop/Portal/PortalGlobalShortcuts.hpp"

#include "PortalBusTest.hpp"
#include "support/Mutations.hpp"

#include <QDBusObjectPath>
#include <QThread>

#include <random>

using namespace platform::desktop;
using namespace platform::desktop::portal;

namespace {

// preferredTrigger turns this code into "d", as the trigger test checks.
constexpr std::uint16_t portalKeyD = 2;
constexpr std::uint32_t portalCtrlAltCmd = HotKeyModifier::control | HotKeyModifier::option | HotKeyModifier::command;

// One callback call. onGuiThread records whether it ran on the thread that built the shortcuts;
// the defaulted equality lets whole event lists be compared.
struct ShortcutEvent {
    std::string id;
    bool released = false;
    bool onGuiThread = false;
    bool operator==(const ShortcutEvent&) const = default;
};

// Three seconds each, which is also the bound the failure tests put on a whole bind.
GlobalShortcutsTimeouts quickTimeouts() {
    GlobalShortcutsTimeouts timeouts;
    timeouts.call = std::chrono::seconds(3);
    timeouts.session = std::chrono::seconds(3);
    timeouts.dialog = std::chrono::seconds(3);
    return timeouts;
}

const std::vector<ShortcutRequest> dictateOnly{{PortalGlobalShortcuts::dictateShortcutId, "Dictate", portalKeyD, portalCtrlAltCmd}};

}  // namespace

class PortalGlobalShortcutsTest : public PortalBusTest {};

// The "other" request has no key, so it is bound with an empty trigger description. Dictate's
// description comes from the desktop ("Ctrl+Alt+Super+D"), not from the preferred trigger string.
// A later listing must leave the bound list unchanged.
TEST_F(PortalGlobalShortcutsTest, BindReportsTheDesktopsTriggerAndPressAndReleaseArriveInOrderOnTheMainQueue) {
    auto bus = busWithPortal({"--shortcuts=bind"});
    ASSERT_TRUE(bus) << "the test portal did not start";
    std::vector<ShortcutEvent> events;
    QThread* gui = QThread::currentThread();
    PortalGlobalShortcuts shortcuts(
        [&](const std::string& id, bool released) { events.push_back({id, released, QThread::currentThread() == gui}); },
        quickTimeouts(), bus->address());
    ASSERT_TRUE(shortcuts.isAvailable()) << shortcuts.unavailableReason();
    EXPECT_EQ(shortcuts.version(), 1u);

    const std::vector<ShortcutRequest> requests{dictateOnly[0], {"other", "Something else", std::nullopt, 0}};
    const PortalOutcome outcome = shortcuts.bind(requests);
    ASSERT_TRUE(outcome.succeeded()) << outcome.reason;
    // The desktop bound what we preferred, and says so in its own words.
    const std::vector<BoundShortcut> expected{{"dictate", "Dictate", "Ctrl+Alt+Super+D"}, {"other", "Something else", ""}};
    EXPECT_EQ(shortcuts.boundShortcuts(), expected);

    // Held: the press arrives before the let-go, for each shortcut, in the order the desktop sent them.
    for (const char* method : {"Activate", "Deactivate"}) {
        ASSERT_EQ(bus->control(QString::fromLatin1(method), {QStringLiteral("dictate")}).type(), QDBusMessage::ReplyMessage);
    }
    ASSERT_EQ(bus->control(QStringLiteral("Activate"), {QStringLiteral("other")}).type(), QDBusMessage::ReplyMessage);
    // Callbacks arrive only while the loop runs, because they come through the main queue.
    ASSERT_TRUE(pumpUntil([&] { return events.size() >= 3; }));
    EXPECT_EQ(events, (std::vector<ShortcutEvent>{{"dictate", false, true}, {"dictate", true, true}, {"other", false, true}}));

    const PortalOutcome listed = shortcuts.listShortcuts();
    EXPECT_TRUE(listed.succeeded()) << listed.reason;
    EXPECT_EQ(shortcuts.boundShortcuts(), expected);
}

// The sleep lets the activation reach the bus thread and be queued without running the main queue;
// the shortcuts are destroyed first, then the loop is pumped, and no callback may come.
TEST_F(PortalGlobalShortcutsTest, APressQueuedWhenTheRoadGoesIsDropped) {
    auto bus = busWithPortal({"--shortcuts=bind"});
    ASSERT_TRUE(bus) << "the test portal did not start";
    int calls = 0;
    auto shortcuts = std::make_unique<PortalGlobalShortcuts>([&](const std::string&, bool) { ++calls; }, quickTimeouts(),
                                                             bus->address());
    ASSERT_TRUE(shortcuts->bind(dictateOnly).succeeded());
    ASSERT_EQ(bus->control(QStringLiteral("Activate"), {QStringLiteral("dictate")}).type(), QDBusMessage::ReplyMessage);
    // Let the signal reach the bus thread and be queued, without running the main queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    shortcuts.reset();
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(calls, 0);
}

// Cancel, deny and silent leave the shortcuts available, since the portal answered the first call;
// absent and no-portal fail at construction. One reason substring is checked against both
// unavailableReason and the bind's reason, and nothing may stay bound afterwards.
TEST_F(PortalGlobalShortcutsTest, RefusalsSilenceAndMissingPortalsGiveTheirOutcomeWithAReason) {
    struct Case {
        std::vector<std::string> modes;  // empty: no portal runs on the bus
        PortalStatus status;
        std::string reason;  // found within the reason
        bool available;
    };
    const std::vector<Case> cases{
        {{"--shortcuts=cancel"}, PortalStatus::cancelled, "cancelled in the desktop's dialog", true},
        {{"--shortcuts=deny"}, PortalStatus::denied, "refused by the desktop", true},
        {{"--shortcuts=absent"}, PortalStatus::unavailable, "has no org.freedesktop.portal.GlobalShortcuts interface", false},
        {{}, PortalStatus::unavailable, "no desktop portal runs on the session bus", false},
        {{"--shortcuts=silent"}, PortalStatus::unavailable, "did not answer within 0.4 seconds", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modes.empty() ? "no portal" : c.modes.front());
        PortalBus bus;
        ASSERT_TRUE(bus.isRunning());
        if (!c.modes.empty()) {
            ASSERT_TRUE(bus.startPortal(c.modes));
        }
        auto timeouts = quickTimeouts();
        // The 0.4 seconds named in the silent case's reason comes from this 400 ms session
        // timeout.
        timeouts.session = std::chrono::milliseconds(400);
        PortalGlobalShortcuts shortcuts([](const std::string&, bool) {}, timeouts, bus.address());
        EXPECT_EQ(shortcuts.isAvailable(), c.available);
        if (!c.available) {
            EXPECT_NE(shortcuts.unavailableReason().find(c.reason), std::string::npos) << shortcuts.unavailableReason();
        }

        const auto started = std::chrono::steady_clock::now();
        const PortalOutcome outcome = shortcuts.bind(dictateOnly);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_NE(outcome.reason.find(c.reason), std::string::npos) << outcome.reason;
        EXPECT_TRUE(shortcuts.boundShortcuts().empty());
    }
}

// The portal leaves even the first call unanswered, so construction itself times out after 300 ms;
// the reason cites 0.3 seconds, and construction must finish within three.
TEST_F(PortalGlobalShortcutsTest, APortalThatLeavesTheCallUnansweredTimesOut) {
    auto bus = busWithPortal({"--mute"});
    ASSERT_TRUE(bus) << "the test portal did not start";
    auto timeouts = quickTimeouts();
    timeouts.call = std::chrono::milliseconds(300);
    const auto started = std::chrono::steady_clock::now();
    PortalGlobalShortcuts shortcuts([](const std::string&, bool) {}, timeouts, bus->address());
    EXPECT_FALSE(shortcuts.isAvailable());
    EXPECT_NE(shortcuts.unavailableReason().find("did not answer within 0.3 seconds"), std::string::npos)
        << shortcuts.unavailableReason();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

// Modifiers come out in a fixed order whatever bits are set (shift plus control gives
// "CTRL+SHIFT+d"); a key with no name gives nullopt, and no modifiers leaves the bare key, as in
// "F5".
TEST(PortalShortcutTriggerTest, TheTriggerNamesModifiersAndKeyInThePortalsForm) {
    struct Case {
        std::uint16_t keyCode;
        std::uint32_t modifiers;
        std::optional<std::string> trigger;
    };
    const std::vector<Case> cases{
        {portalKeyD, portalCtrlAltCmd, "CTRL+ALT+LOGO+d"},
        {49, HotKeyModifier::shift, "SHIFT+space"},
        {96, 0, "F5"},
        {portalKeyD, HotKeyModifier::shift | HotKeyModifier::control, "CTRL+SHIFT+d"},
        {0xffff, HotKeyModifier::control, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyCode);
        EXPECT_EQ(PortalGlobalShortcuts::preferredTrigger(c.keyCode, c.modifiers), c.trigger);
    }
}

namespace {

// A results map as a portal might send it by mistake: fields missing, of other types, oversized or unknown.
QVariantMap mutatedResults(QVariantMap results, std::mt19937& random) {
    // Entries with wrong-typed fields, an empty id, and an id and description of 20000 characters,
    // which the 200-character checks in the test guard against.
    const QList<PortalShortcutEntry> oddEntries{
        {QStringLiteral("dictate"), {{QStringLiteral("description"), 42}, {QStringLiteral("trigger_description"), QStringList{"x"}}}},
        {QString(), {}},
        {QString(20000, 'x'), {{QStringLiteral("trigger_description"), QString(20000, 'y')}}},
    };
    const std::vector<QVariant> oddValues{
        QVariant(7u),
        QVariant(QStringLiteral("text")),
        QVariant(true),
        QVariant(-1.5),
        QVariant(QStringList{QStringLiteral("a"), QString()}),
        QVariant(QVariantMap{{QStringLiteral("nested"), 1}}),
        QVariant(QByteArray("\xff\x00\x01", 3)),
        QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/portal/desktop/session/unknown/x"))),
        QVariant(QString()),
        QVariant(QStringLiteral("not a path")),
        QVariant::fromValue(oddEntries),
        QVariant::fromValue(QList<PortalShortcutEntry>{}),
    };
    const QStringList keys{QStringLiteral("session_handle"), QStringLiteral("shortcuts"), QStringLiteral("devices"),
                           QStringLiteral("restore_token"), QStringLiteral("unknown")};
    const int changes = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < changes; ++i) {
        const QString key = keys[static_cast<int>(random() % keys.size())];
        if (random() % 3 == 0) {
            results.remove(key);
        } else {
            results.insert(key, oddValues[random() % oddValues.size()]);
        }
    }
    return results;
}

}  // namespace

// A fixed seed makes the 120 rounds repeatable. Round % 3 picks which answer is spoiled: the
// session's, the binding's or the listing's. Whatever comes back, success must match an empty
// reason, and no bound text may exceed 200 characters.
TEST_F(PortalGlobalShortcutsTest, MutatedResponsesGiveAnOutcomeNeverACrash) {
    auto bus = busWithPortal({"--shortcuts=bind"});
    ASSERT_TRUE(bus) << "the test portal did not start";
    std::mt19937 random(50);
    const std::vector<uint> codes{0, 0, 0, 1, 2, 3, 0xffffffffu};
    testsupport::ReadingDeadline deadline("mutated GlobalShortcuts responses");
    int succeeded = 0;
    for (int round = 0; round < 120; ++round) {
        deadline.begin("round " + std::to_string(round));
        PortalGlobalShortcuts shortcuts([](const std::string&, bool) {}, quickTimeouts(), bus->address());
        ASSERT_TRUE(shortcuts.isAvailable());
        // Which answer is spoiled: the session's, the binding's or the listing's.
        const int target = round % 3;
        const QVariantMap base{
            {QStringLiteral("session_handle"), QStringLiteral("/org/freedesktop/portal/desktop/session/x/y")},
            {QStringLiteral("shortcuts"), QVariant::fromValue(QList<PortalShortcutEntry>{
                                              {QStringLiteral("dictate"), {{QStringLiteral("trigger_description"), QStringLiteral("Ctrl+D")}}}})}};
        // A clean bind first creates the session, so the spoiled answer falls on the later binding
        // or listing.
        if (target > 0) {
            ASSERT_TRUE(shortcuts.bind(dictateOnly).succeeded());
        }
        // Zero fills four of the seven slots, so most spoiled answers still carry the success
        // code.
        const uint code = codes[random() % codes.size()];
        ASSERT_EQ(bus->control(QStringLiteral("SetNextResponse"), {code, mutatedResults(base, random)}).type(),
                  QDBusMessage::ReplyMessage);
        const PortalOutcome outcome = target == 2 ? shortcuts.listShortcuts() : shortcuts.bind(dictateOnly);
        EXPECT_EQ(outcome.succeeded(), outcome.reason.empty()) << outcome.reason;
        succeeded += outcome.succeeded() ? 1 : 0;
        for (const auto& bound : shortcuts.boundShortcuts()) {
            EXPECT_LE(bound.id.size(), 200u);
            EXPECT_LE(bound.triggerDescription.size(), 200u);
        }
        deadline.end();
    }
    // Some spoiled answers are still usable (a bad list still means the desktop bound the shortcuts).
    EXPECT_GT(succeeded, 0);
}
