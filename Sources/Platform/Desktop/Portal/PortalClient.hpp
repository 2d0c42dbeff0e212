#pragma once

#include "Platform/Desktop/Portal/PortalOutcome.hpp"

#include <QDBusConnection>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QDBusMessage;
class QThread;

namespace platform::desktop::portal {

inline constexpr char portalService[] = "org.freedesktop.portal.Desktop";
inline constexpr char portalObjectPath[] = "/org/freedesktop/portal/desktop";

// What a portal request ended with: the outcome and, when it succeeded, the results the portal gave.
struct PortalResponse {
    PortalOutcome outcome;
    QVariantMap results;
};

// The desktop portal (org.freedesktop.portal.Desktop) on the session bus, for the portal roads, or another
// desktop service there that the roads talk to the same way (a desktop's own shortcut service). Every call
// blocks for at most its time limit, so a portal that stays silent never hangs the caller; signals arrive on
// the client's own thread, so a caller may block on the main thread meanwhile.
class PortalSignalReceiver;

class PortalClient {
public:
    // A signal handler's lifetime: the handler is called until this object is destroyed.
    class Subscription {
    public:
        Subscription(QString service, QDBusConnection connection, QString path, QString interface, QString member,
                     PortalSignalReceiver* receiver);
        ~Subscription();
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

    private:
        QString service_;
        QDBusConnection connection_;
        QString path_;
        QString interface_;
        QString member_;
        PortalSignalReceiver* receiver_;
    };

    // Connects to the session bus at `busAddress` (empty: DBUS_SESSION_BUS_ADDRESS, or the default session bus
    // when that is unset). A method call waits at most `callTimeout` for its reply.
    // `service` is the bus name every call goes to and every signal comes from.
    explicit PortalClient(std::string busAddress = {},
                          std::chrono::milliseconds callTimeout = std::chrono::seconds(10),
                          QString service = QString::fromLatin1(portalService));
    ~PortalClient();
    PortalClient(const PortalClient&) = delete;
    PortalClient& operator=(const PortalClient&) = delete;

    bool isConnected() const;
    // Why there is no connection; empty when there is one.
    const std::string& connectionError() const { return connectionError_; }

    // The "version" property of a portal interface; nothing when the portal is missing or lacks the interface,
    // with the reason in `reason`.
    std::optional<unsigned> interfaceVersion(const QString& interface, std::string& reason);

    // The version of a road's interface, at least 1; 0 when the portal lacks it, with the reason (naming the road)
    // in `unavailableReason`.
    unsigned roadVersion(const QString& interface, const std::string& road, std::string& unavailableReason);

    // Whether the service runs now (asked without starting it).
    bool serviceRuns();

    // A fresh token for a handle_token or session_handle_token option.
    QString newToken();

    // The Request/Response pattern: calls `method` of `interface` with `arguments` followed by `options` (to which
    // a handle_token is added), having subscribed to the request's Response beforehand, then waits at most
    // `responseTimeout` for the response. The user may be shown a dialog in that time.
    PortalResponse request(const QString& interface, const QString& method, const QVariantList& arguments,
                           QVariantMap options, std::chrono::milliseconds responseTimeout);

    // A method call without a request object: nothing on success, else the error as a reason.
    std::optional<std::string> call(const QString& path, const QString& interface, const QString& method,
                                    const QVariantList& arguments);

    // A method call answered by a reply: the reply, or the error as a reason.
    struct Reply {
        std::optional<QVariantList> arguments;
        std::string error;
    };
    Reply invoke(const QString& path, const QString& interface, const QString& method, const QVariantList& arguments);

    // Calls `handler` on the client's thread for each signal `member` of `interface` at `path` sent by the portal.
    std::unique_ptr<Subscription> subscribe(const QString& path, const QString& interface, const QString& member,
                                            std::function<void(const QDBusMessage&)> handler);

    // Ends a portal session (org.freedesktop.portal.Session.Close), without waiting.
    void closeSession(const QString& sessionHandle);

    // The session handle a CreateSession response gives ("session_handle", a string or an object path).
    static std::optional<QString> sessionHandle(const QVariantMap& results);

private:
    QString service_;
    QDBusConnection connection_;
    std::string connectionError_;
    std::chrono::milliseconds callTimeout_;
    std::unique_ptr<QThread> thread_;  // where signal handlers run
    QString requestPathPrefix_;        // the request path of this connection, up to the token
};

// A connection named `name` to the session bus at `busAddress` (empty: this process's session bus).
QDBusConnection connectionTo(const std::string& busAddress, const QString& name);

}  // namespace platform::desktop::portal
