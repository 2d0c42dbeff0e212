// Messages the desktop shows itself, on GNOME Shell as Debian packages it (headless, on a private session bus).

#include "Platform/Desktop/DesktopNotifications.hpp"

#include "PortalBusTest.hpp"

#include "support/HeadlessDesktop.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>

using platform::desktop::DesktopNotifications;

class DesktopNotificationsTest : public PortalBusTest {};

// GNOME Shell takes the message on its notifications interface and numbers it; the next one replaces it (the
// same number), so a second failure does not pile up beside the first.
TEST_F(DesktopNotificationsTest, GnomeShellShowsTheMessageAndTheNextReplacesIt) {
    std::string whyNot;
    const auto shell = testsupport::HeadlessDesktop::start(testsupport::HeadlessDesktop::Kind::gnomeShell, whyNot);
    if (!shell) GTEST_SKIP() << whyNot;
    // The one who answers is the shell itself, not a daemon of another desktop.
    const QString peek = QStringLiteral("notifications-test-peek");
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(shell->busAddress()), peek);
    const QDBusMessage information = bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetServerInformation")));
    ASSERT_EQ(information.type(), QDBusMessage::ReplyMessage) << information.errorMessage().toStdString();
    EXPECT_EQ(information.arguments().value(0).toString(), QStringLiteral("gnome-shell"));
    QDBusConnection::disconnectFromBus(peek);

    DesktopNotifications notifications(shell->busAddress());
    std::vector<std::optional<std::uint32_t>> answers;
    notifications.show("Quendel", "Not pasted", [&](std::optional<std::uint32_t> id) { answers.push_back(id); });
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == 1; }, std::chrono::seconds(15))) << shell->log();
    ASSERT_TRUE(answers[0].has_value()) << shell->log();
    EXPECT_GT(*answers[0], 0u);
    notifications.show("Quendel", "Not pasted again", [&](std::optional<std::uint32_t> id) { answers.push_back(id); });
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == 2; }, std::chrono::seconds(15))) << shell->log();
    EXPECT_EQ(answers[1], answers[0]);
}

// Without a desktop to take it, the message is answered as not shown, never waited on for good.
TEST_F(DesktopNotificationsTest, WithoutANotificationServiceTheMessageIsNotShown) {
    PortalBus bus;  // nothing on it
    ASSERT_TRUE(bus.isRunning());
    DesktopNotifications notifications(bus.address());
    std::vector<std::optional<std::uint32_t>> answers;
    notifications.show("Quendel", "Not pasted", [&](std::optional<std::uint32_t> id) { answers.push_back(id); });
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == 1; }, std::chrono::seconds(15)));
    EXPECT_FALSE(answers[0].has_value());
}
