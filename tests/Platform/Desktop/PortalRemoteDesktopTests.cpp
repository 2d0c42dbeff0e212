/*
 * Checks PortalRemoteDesktop against the test portal that the fixture's busWithPortal starts on
 * its own bus, where the arguments choose what the "user" answers. Each test builds a
 * PortalRemoteDesktop from remoteOptions aimed at that bus and drives start, typePasteShortcut or
 * holdPasteShortcut. It then reads back through the portal's control calls what arrived there: the
 * keys recorded, what SelectDevices was given, and the parent window Start named. The fuzz tests
 * spoil the portal's next response or reply through SetNextResponse and SetNextReply before each
 * round. They draw from fixed seeds, so every run repeats the same rounds.
 */
#include "Platform/Desktop/Portal/PortalRemoteDesktop.hpp"

#include "PortalBusTest.hpp"
#include "support/Mutations.hpp"

#include <atomic>
#include <random>
#include <thread>

using namespace platform::desktop::portal;

namespace {

// The three-second limits bound any test whose portal stays silent or answers badly. An empty
// restoreToken is the default, used when the caller has none.
RemoteDesktopOptions remoteOptions(const PortalBus& bus, std::string restoreToken = {}) {
    RemoteDesktopOptions options;
    options.callTimeout = std::chrono::seconds(3);
    options.sessionTimeout = std::chrono::seconds(3);
    options.dialogTimeout = std::chrono::seconds(3);
    options.restoreToken = std::move(restoreToken);
    options.busAddress = bus.address();
    return options;
}

// Keys as the test portal records them, "keycode <code> <state>": two presses, then the two
// releases in the reverse order.
const std::vector<std::string> controlV{"keycode 29 1", "keycode 47 1", "keycode 47 0", "keycode 29 0"};

}  // namespace

class PortalRemoteDesktopTest : public PortalBusTest {};

TEST_F(PortalRemoteDesktopTest, TypesExactlyControlVAndKeepsTheRestoreTokenForTheNextStart) {
    // From version 2 on, the test portal gives a restore token at Start, but only when
    // SelectDevices asked for persist_mode.
    auto bus = busWithPortal({"--remote=grant", "--remote-version=2"});
    ASSERT_TRUE(bus) << "the test portal did not start";
    std::string token;
    {
        // The inner block destroys the first object before the second is built, so the second
        // start depends only on the saved token.
        PortalRemoteDesktop remote(remoteOptions(*bus));
        ASSERT_TRUE(remote.isAvailable()) << remote.unavailableReason();
        const PortalOutcome typed = remote.typePasteShortcut();
        ASSERT_TRUE(typed.succeeded()) << typed.reason;
        EXPECT_TRUE(remote.isStarted());
        EXPECT_EQ(bus->keys(), controlV);
        // DeviceOptions returns the options map that the last SelectDevices call carried.
        const auto devices = qdbus_cast<QVariantMap>(bus->control(QStringLiteral("DeviceOptions")).arguments().value(0));
        EXPECT_EQ(devices.value(QStringLiteral("types")).toUInt(), 1u);  // a keyboard, nothing else
        // A first start has no token to send, yet it must ask for persistence, so a token comes
        // back.
        EXPECT_EQ(devices.value(QStringLiteral("persist_mode")).toUInt(), 2u);
        EXPECT_FALSE(devices.contains(QStringLiteral("restore_token")));
        token = remote.restoreToken();
        EXPECT_FALSE(token.empty());
    }
    // This is a fresh object with the saved token; its SelectDevices must carry that token
    // unchanged.
    PortalRemoteDesktop again(remoteOptions(*bus, token));
    ASSERT_TRUE(again.start().succeeded());
    const auto devices = qdbus_cast<QVariantMap>(bus->control(QStringLiteral("DeviceOptions")).arguments().value(0));
    EXPECT_EQ(devices.value(QStringLiteral("restore_token")).toString().toStdString(), token);
}

// With interface version 1, persistence must not be asked for, and the given "old-token" must not
// be sent either. The portal then returns no token.
TEST_F(PortalRemoteDesktopTest, AFirstVersionInterfaceIsAskedForNoPersistenceAndGivesNoToken) {
    auto bus = busWithPortal({"--remote=grant", "--remote-version=1"});
    ASSERT_TRUE(bus) << "the test portal did not start";
    PortalRemoteDesktop remote(remoteOptions(*bus, "old-token"));
    ASSERT_TRUE(remote.typePasteShortcut().succeeded());
    EXPECT_EQ(bus->keys(), controlV);
    const auto devices = qdbus_cast<QVariantMap>(bus->control(QStringLiteral("DeviceOptions")).arguments().value(0));
    EXPECT_FALSE(devices.contains(QStringLiteral("persist_mode")));
    EXPECT_FALSE(devices.contains(QStringLiteral("restore_token")));
}

TEST_F(PortalRemoteDesktopTest, ARefusedStartIsReportedAndNothingIsTyped) {
    struct Case {
        std::string mode;
        PortalStatus status;
        std::string reason;
    };
    // Each mode gives the status it expects and a part of the reason text, which is matched as a
    // substring.
    const std::vector<Case> cases{
        {"--remote=deny", PortalStatus::denied, "Starting the remote desktop session: refused by the desktop"},
        {"--remote=nokeyboard", PortalStatus::denied, "the desktop allowed no keyboard"},
        {"--remote=absent", PortalStatus::unavailable, "has no org.freedesktop.portal.RemoteDesktop interface"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        auto bus = busWithPortal({c.mode});
        ASSERT_TRUE(bus) << "the test portal did not start";
        PortalRemoteDesktop remote(remoteOptions(*bus));
        // A braced list evaluates left to right, so start() runs first and typePasteShortcut()
        // second. Both must report the same refusal.
        for (const PortalOutcome& outcome : {remote.start(), remote.typePasteShortcut()}) {
            EXPECT_EQ(outcome.status, c.status);
            EXPECT_NE(outcome.reason.find(c.reason), std::string::npos) << outcome.reason;
        }
        // With nokeyboard the portal grants the session but reports devices without the keyboard,
        // and the client must treat this as a refusal.
        EXPECT_FALSE(remote.isStarted());
        EXPECT_TRUE(bus->keys().empty());
    }
}

// The paste asks whether the session started while start() may still wait for the user's dialog: it is told at
// once, not when the dialog closes.
TEST_F(PortalRemoteDesktopTest, WhetherItStartedIsAnsweredWhileTheDialogIsOpen) {
    // In silent mode Start gets its reply but no Response, so start() keeps waiting.
    auto bus = busWithPortal({"--remote=silent"});
    ASSERT_TRUE(bus) << "the test portal did not start";
    PortalRemoteDesktop remote(remoteOptions(*bus));
    std::atomic<bool> ended = false;
    // start() runs on its own thread because it blocks until the Start is answered or a limit runs
    // out.
    std::thread starting([&] {
        remote.start();
        ended = true;
    });
    // The devices are chosen just before Start, which the portal leaves unanswered, as an open dialog.
    const auto devicesChosen = [&] {
        return !qdbus_cast<QVariantMap>(bus->control(QStringLiteral("DeviceOptions")).arguments().value(0)).isEmpty();
    };
    // The devices are chosen before Start is sent, so once they are recorded, start() is waiting
    // on the open dialog.
    EXPECT_TRUE(pumpUntil(devicesChosen));
    EXPECT_FALSE(remote.isStarted());
    EXPECT_FALSE(ended) << "the answer waited for the dialog";
    // Nothing ever answers this Start, so start() ends only by one of the three-second limits set
    // in remoteOptions.
    starting.join();
    EXPECT_FALSE(remote.isStarted());
    EXPECT_TRUE(bus->keys().empty());
}

TEST_F(PortalRemoteDesktopTest, MutatedResponsesGiveAnOutcomeNeverACrash) {
    auto bus = busWithPortal({"--remote=grant"});
    ASSERT_TRUE(bus) << "the test portal did not start";
    // The fixed seed makes the 80 rounds the same on every run.
    std::mt19937 random(51);
    const std::vector<QVariant> oddValues{
        QVariant(0u), QVariant(1u), QVariant(-1), QVariant(QStringLiteral("x")), QVariant(QString()), QVariant(QString(8000, 't')),
        QVariant(QStringList{QStringLiteral("a")}), QVariant(QVariantMap{{QStringLiteral("k"), 1}}), QVariant(false),
        QVariant::fromValue(QDBusObjectPath(QStringLiteral("/elsewhere"))), QVariant(QStringLiteral("not a path")),
    };
    const QStringList keys{QStringLiteral("session_handle"), QStringLiteral("devices"), QStringLiteral("restore_token"),
                           QStringLiteral("streams")};
    // Code 0 is listed three times, so half of the draws answer with success and the spoiled
    // results.
    const std::vector<uint> codes{0, 0, 0, 1, 2, 7};
    // The deadline brackets each round under its name, so a round that hangs can be told apart.
    testsupport::ReadingDeadline deadline("mutated RemoteDesktop responses");
    for (int round = 0; round < 80; ++round) {
        deadline.begin("round " + std::to_string(round));
        PortalRemoteDesktop remote(remoteOptions(*bus));
        QVariantMap results;
        // The bound is drawn again on each pass: pass 0 always runs, pass 1 needs a draw of 1 or
        // 2, and pass 2 needs a 2. That gives one to three inserts, and fewer distinct entries
        // when a key repeats.
        for (int i = 0; i < 1 + static_cast<int>(random() % 3); ++i) {
            results.insert(keys[static_cast<int>(random() % keys.size())], oddValues[random() % oddValues.size()]);
        }
        // The spoiled answer goes to CreateSession (even rounds) or, after a good session, to the next step.
        if (round % 2 == 1) {
            results.insert(QStringLiteral("session_handle"), QStringLiteral("/org/freedesktop/portal/desktop/session/a/b"));
        }
        // With no method named, the portal hands this response to the next request of any method.
        ASSERT_EQ(bus->control(QStringLiteral("SetNextResponse"), {codes[random() % codes.size()], results}).type(),
                  QDBusMessage::ReplyMessage);
        const PortalOutcome outcome = remote.typePasteShortcut();
        // Success must come with an empty reason, and failure with a reason.
        EXPECT_EQ(outcome.succeeded(), outcome.reason.empty()) << outcome.reason;
        EXPECT_EQ(outcome.succeeded(), remote.isStarted());
        // Some of the values offered reach 8000 characters, so a restore token must stay within
        // 4096 characters, whatever the portal sends.
        EXPECT_LE(remote.restoreToken().size(), 4096u);
        deadline.end();
    }
}

// Each step's reply and response as the portal gives them today, damaged one step at a time: CreateSession's
// handle, SelectDevices' empty results, Start's devices and restore token, the response codes, and the reply to
// the call itself (an error, a request object of the portal's own naming, no handle, a handle as a string). The
// road gives an outcome that says what it did, types the shortcut exactly when it succeeds, and starts again
// cleanly once the portal answers as it should.
TEST_F(PortalRemoteDesktopTest, DamagedRepliesAtEveryStepGiveAnOutcomeAndTheRoadStartsAgain) {
    auto bus = busWithPortal({"--remote=grant", "--remote-version=2"});
    ASSERT_TRUE(bus) << "the test portal did not start";
    std::mt19937 random(62);
    // pick draws one element of any indexable list from the shared generator.
    const auto pick = [&](const auto& choices) { return choices[random() % choices.size()]; };
    // round % 3 cycles the damage through CreateSession, SelectDevices and Start in turn.
    const QString steps[] = {QStringLiteral("CreateSession"), QStringLiteral("SelectDevices"), QStringLiteral("Start")};
    const std::vector<QVariant> handles{
        QVariant(QStringLiteral("/org/freedesktop/portal/desktop/session/x/unknown")),
        QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/portal/desktop/session/x/unknown"))),
        QVariant(QStringLiteral("not a path")), QVariant(QString()), QVariant(7u), QVariant(QStringList{QStringLiteral("/a")}),
    };
    const std::vector<QVariant> devices{QVariant(0u), QVariant(1u), QVariant(2u), QVariant(3u), QVariant(7u), QVariant(-1),
                                        QVariant(QStringLiteral("1")), QVariant(QVariantMap{})};
    const std::vector<QVariant> tokens{QVariant(QStringLiteral("restore-new")), QVariant(QString()), QVariant(QString(5000, 'r')),
                                       QVariant(QStringList{QStringLiteral("t")}), QVariant(5u)};
    // 0xFFFFFFFF tests a response code far outside the usual 0, 1 and 2.
    const std::vector<uint> codes{0, 0, 0, 0, 1, 2, 3, 0xFFFFFFFFu};
    // Two of the six picks are empty, so a third of the rounds leave the reply to the call as it
    // is.
    const std::vector<QString> replies{QString(), QString(), QStringLiteral("error"), QStringLiteral("elsewhere"),
                                       QStringLiteral("empty"), QStringLiteral("string")};
    testsupport::ReadingDeadline deadline("damaged RemoteDesktop replies");
    int succeeded = 0, failed = 0;
    for (int round = 0; round < 90; ++round) {
        deadline.begin("round " + std::to_string(round));
        const QString step = steps[round % 3];
        const QString reply = pick(replies);
        QVariantMap results;
        if (step == QLatin1String("CreateSession")) {
            // In one round of four, CreateSession's results carry no session handle at all.
            if (random() % 4 != 0) results.insert(QStringLiteral("session_handle"), pick(handles));
        } else if (step == QLatin1String("Start")) {
            // Start's results begin well formed; each field is then replaced half the time, and in
            // a quarter of the rounds one field is removed.
            results = {{QStringLiteral("devices"), 1u}, {QStringLiteral("restore_token"), QStringLiteral("restore-new")}};
            if (random() % 2) results.insert(QStringLiteral("devices"), pick(devices));
            if (random() % 2) results.insert(QStringLiteral("restore_token"), pick(tokens));
            if (random() % 4 == 0) results.remove(random() % 2 ? QStringLiteral("devices") : QStringLiteral("restore_token"));
        }
        if (random() % 3 == 0) results.insert(QStringLiteral("streams"), pick(handles));
        // A damaged response (CreateSession's always: its good one names a session only the portal knows), a
        // damaged reply, or both; an error in reply leaves no request to respond to.
        const bool damagedResponse = reply != QLatin1String("error") && (step == QLatin1String("CreateSession") || reply.isEmpty() || random() % 2);
        if (damagedResponse) {
            // Naming the step makes only that method's next request take the response.
            ASSERT_EQ(bus->control(QStringLiteral("SetNextResponse"), {pick(codes), results, step}).type(), QDBusMessage::ReplyMessage);
        }
        if (!reply.isEmpty()) {
            ASSERT_EQ(bus->control(QStringLiteral("SetNextReply"), {step, reply}).type(), QDBusMessage::ReplyMessage);
        }
        SCOPED_TRACE(QStringLiteral("round %1: %2, reply '%3'").arg(round).arg(step, reply).toStdString());
        PortalRemoteDesktop remote(remoteOptions(*bus));
        // The portal keeps every key ever typed on this bus, so the count is measured from the
        // keys typed before this round.
        const std::size_t typedBefore = bus->keys().size();
        const PortalOutcome outcome = remote.typePasteShortcut();
        EXPECT_EQ(outcome.succeeded(), outcome.reason.empty()) << outcome.reason;
        EXPECT_EQ(outcome.succeeded(), remote.isStarted());
        // Success must type exactly the four keys of the shortcut, and failure must type none.
        EXPECT_EQ(bus->keys().size(), typedBefore + (outcome.succeeded() ? 4 : 0)) << outcome.reason;
        EXPECT_LE(remote.restoreToken().size(), 4096u);
        (outcome.succeeded() ? succeeded : failed)++;
        // Nothing of the damaged exchange stays in the way once the portal answers as it should.
        const PortalOutcome again = remote.typePasteShortcut();
        EXPECT_TRUE(again.succeeded()) << again.reason;
        EXPECT_TRUE(remote.isStarted());
        deadline.end();
    }
    // Across the 90 rounds both results must occur, which shows that the seed reaches both kinds
    // of path.
    EXPECT_GT(succeeded, 0);
    EXPECT_GT(failed, 0);
}

// The paste shortcut may keep Control down until the caller lets it go; a call that fails lets go of every key
// still down, so none stays down in the focused program.
TEST_F(PortalRemoteDesktopTest, AHeldControlStaysDownUntilLetGoOrAFailure) {
    auto bus = busWithPortal({"--remote=grant", "--remote-version=2"});
    ASSERT_TRUE(bus) << "the test portal did not start";
    PortalRemoteDesktop remote(remoteOptions(*bus));
    // Holding presses both keys and releases only the second, so the first stays down.
    ASSERT_TRUE(remote.holdPasteShortcut().succeeded());
    EXPECT_TRUE(remote.holdsKeys());
    EXPECT_EQ(bus->keys(), (std::vector<std::string>{"keycode 29 1", "keycode 47 1", "keycode 47 0"}));
    ASSERT_TRUE(remote.releaseHeldKeys().succeeded());
    EXPECT_FALSE(remote.holdsKeys());
    EXPECT_EQ(bus->keys().back(), "keycode 29 0");
    // A second release has nothing to let go of and sends no key, so the count stays at four.
    EXPECT_TRUE(remote.releaseHeldKeys().succeeded());
    EXPECT_EQ(bus->keys().size(), 4u);

    ASSERT_TRUE(remote.holdPasteShortcut().succeeded());
    // The portal clears this spoil after one use, so only the next keyboard call fails.
    ASSERT_EQ(bus->control(QStringLiteral("SetNextReply"), {QStringLiteral("NotifyKeyboardKeycode"), QStringLiteral("error")}).type(),
              QDBusMessage::ReplyMessage);
    // The portal refuses the first key before it records anything, so the release of the held key
    // is the last one it records.
    const PortalOutcome failed = remote.postKeys({{42, true}, {30, true}, {30, false}, {42, false}});
    EXPECT_FALSE(failed.succeeded());
    EXPECT_FALSE(remote.holdsKeys());
    EXPECT_EQ(bus->keys().back(), "keycode 29 0");
    // The road starts again for the next paste.
    ASSERT_TRUE(remote.typePasteShortcut().succeeded());
    const auto keys = bus->keys();
    ASSERT_GE(keys.size(), 4u);
    // Only the last four keys matter, because earlier ones stay in the portal's record.
    EXPECT_EQ(std::vector<std::string>(keys.end() - 4, keys.end()), controlV);
}

// The desktop's dialog is the child of the window the caller names.
TEST_F(PortalRemoteDesktopTest, TheStartNamesTheParentWindowOfTheDesktopsDialog) {
    auto bus = busWithPortal({"--remote=grant"});
    ASSERT_TRUE(bus) << "the test portal did not start";
    PortalRemoteDesktop remote(remoteOptions(*bus));
    // The handle passes through as Start's second argument, which the portal records as
    // StartParent.
    ASSERT_TRUE(remote.start("wayland:a handle").succeeded());
    EXPECT_EQ(bus->control(QStringLiteral("StartParent")).arguments().value(0).toString(), QStringLiteral("wayland:a handle"));
}
