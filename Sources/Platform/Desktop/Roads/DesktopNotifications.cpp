#include "Platform/Desktop/DesktopNotifications.hpp"

#include "Platform/Desktop/Portal/PortalClient.hpp"

#include "Platform/Log/Log.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <atomic>

namespace platform::desktop {

namespace {

constexpr const char* notificationsService = "org.freedesktop.Notifications";
constexpr const char* notificationsPath = "/org/freedesktop/Notifications";
constexpr int notifyAnswerLimitMilliseconds = 10000;

// A desktop without a notifications service is no fault of ours: its absence is noted, not an error.
const Logger& notificationsLog() {
    static const Logger log("com.quendel.app", "notifications");
    return log;
}

}  // namespace

struct DesktopNotifications::State {
    QString connectionName;
    std::uint32_t shown = 0;  // the desktop's number of the message shown last: the next one replaces it
    // The calls still awaiting the desktop's answer belong here, so that none outlives this object unanswered.
    QObject calls;
};

DesktopNotifications::DesktopNotifications(std::string busAddress) : state_(std::make_shared<State>()) {
    static std::atomic<unsigned> counter{0};
    state_->connectionName = QStringLiteral("quendel-notifications-%1").arg(++counter);
    portal::connectionTo(busAddress, state_->connectionName);
}

DesktopNotifications::~DesktopNotifications() {
    qDeleteAll(state_->calls.children());
    QDBusConnection::disconnectFromBus(state_->connectionName);
}

void DesktopNotifications::show(const std::string& title, const std::string& body,
                                std::function<void(std::optional<std::uint32_t> id)> answered) {
    QDBusConnection bus(state_->connectionName);
    const auto tell = [answered](std::optional<std::uint32_t> id) {
        if (answered) answered(id);
    };
    if (!bus.isConnected()) {
        notificationsLog().notice("Уведомление не показано: нет сессионной шины");
        tell(std::nullopt);
        return;
    }
    const QString service = QString::fromLatin1(notificationsService);
    QDBusMessage call = QDBusMessage::createMethodCall(service, QString::fromLatin1(notificationsPath), service,
                                                       QStringLiteral("Notify"));
    // The desktop entry names the application and its icon where the desktop shows them.
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("com.quendel.app"));
    call.setArguments({QString::fromStdString(title), state_->shown, QStringLiteral("com.quendel.app"),
                       QString::fromStdString(title), QString::fromStdString(body), QStringList(), hints, -1});
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, notifyAnswerLimitMilliseconds), &state_->calls);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [weak = std::weak_ptr<State>(state_), tell](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         const QDBusPendingReply<std::uint32_t> reply = *finished;
                         if (reply.isError()) {
                             notificationsLog().notice("Уведомление не показано: " +
                                                      reply.error().message().toStdString());
                             tell(std::nullopt);
                             return;
                         }
                         if (const auto state = weak.lock()) state->shown = reply.value();
                         tell(reply.value());
                     });
}

}  // namespace platform::desktop
