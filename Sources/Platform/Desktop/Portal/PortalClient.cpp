/*
 * Talks to the freedesktop desktop portal over a D-Bus connection of its own. It offers blocking
 * method calls and the Request pattern, where a call returns a request object and the answer
 * arrives later as a Response signal. It also offers signal subscriptions. Signals go to
 * PortalSignalReceiver objects that live on a private QThread, so request() can block its caller
 * on a condition variable while the Response is handled on that thread. Every failure becomes a
 * PortalStatus with an English reason, telling an absent portal (unavailable) from a refusal
 * (denied) or a cancellation.
 */
#include "Platform/Desktop/Portal/PortalClient.hpp"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform::desktop::portal {

// Qt D-Bus hands a bus signal to a slot it finds by name, and this project is built without moc: the receiver
// answers to QObject's own deleteLater() slot when the bus invokes it, and reads the signal from its D-Bus
// context instead of the slot's arguments. Called any other way, deleteLater() does what it always does.
class PortalSignalReceiver : public QObject, public QDBusContext {
public:
    explicit PortalSignalReceiver(std::function<void(const QDBusMessage&)> handler) : handler_(std::move(handler)) {}

    // Answers the cast by the name "QDBusContext", through which Qt D-Bus reaches this object's
    // context and sets the message that calledFromDBus() and message() read.
    void* qt_metacast(const char* name) override {
        if (name && std::strcmp(name, "QDBusContext") == 0) return static_cast<QDBusContext*>(this);
        return QObject::qt_metacast(name);
    }

    int qt_metacall(QMetaObject::Call call, int id, void** arguments) override {
        // The index of deleteLater() in QObject's meta-object, looked up once. A bus delivery to
        // that slot runs the handler instead, and the returned -1 marks the call as handled.
        static const int slot = QObject::staticMetaObject.indexOfMethod("deleteLater()");
        if (call == QMetaObject::InvokeMetaMethod && id == slot && calledFromDBus()) {
            const QDBusMessage signal = message();
            // The handler runs under the mutex, so clear() waits for a running call to finish.
            std::lock_guard lock(mutex_);
            if (handler_) handler_(signal);
            return -1;
        }
        return QObject::qt_metacall(call, id, arguments);
    }

    // After this returns the handler is no longer running and is never called again.
    void clear() {
        std::lock_guard lock(mutex_);
        handler_ = nullptr;
    }

private:
    std::mutex mutex_;
    std::function<void(const QDBusMessage&)> handler_;
};

namespace {

constexpr char requestInterface[] = "org.freedesktop.portal.Request";
constexpr char sessionInterface[] = "org.freedesktop.portal.Session";

// The same SLOT() string must be passed to connect and disconnect for the disconnect to match.
const char* const receiverSlot = SLOT(deleteLater());

std::string text(const QString& value) { return value.toStdString(); }

std::string secondsText(std::chrono::milliseconds duration) {
    const double seconds = static_cast<double>(duration.count()) / 1000.0;
    // Three significant digits: 30000 ms gives "30 seconds", 1500 ms "1.5 seconds", and exactly
    // 1000 ms the singular.
    QString number = QString::number(seconds, 'g', 3);
    return text(number) + (seconds == 1.0 ? " second" : " seconds");
}

// Follows the D-Bus object path grammar: "/" alone, or slash-separated non-empty elements of A-Z,
// a-z, 0-9 and _, with no trailing slash. Both "/a//b" and "/a-b" fail.
bool isValidObjectPath(const QString& path) {
    if (path == QLatin1String("/")) return true;
    if (!path.startsWith('/') || path.endsWith('/')) return false;
    bool previousSlash = true;
    for (const QChar c : path.mid(1)) {
        if (c == '/') {
            if (previousSlash) return false;
            previousSlash = true;
            continue;
        }
        previousSlash = false;
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
        if (!allowed) return false;
    }
    return true;
}

// An error reply that means the portal (or the interface asked for) is not there, rather than a refusal.
bool meansUnavailable(const QString& errorName) {
    // Timeouts and disconnections count as absence too, so request() reports them as unavailable,
    // not denied.
    static const QStringList names = {
        QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"), QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),  QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),  QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
        QStringLiteral("org.freedesktop.DBus.Error.Timeout"),        QStringLiteral("org.freedesktop.DBus.Error.TimedOut"),
        QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),   QStringLiteral("org.freedesktop.DBus.Error.NoServer"),
    };
    return names.contains(errorName);
}

bool meansSilence(const QString& errorName) {
    return errorName == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.TimedOut");
}

std::string errorReason(const QDBusMessage& reply, std::chrono::milliseconds timeout) {
    // Checked in this order: silence, then no portal on the bus, then the bus error's own name and
    // message, the message cut to 300 characters.
    if (meansSilence(reply.errorName())) return "the desktop portal did not answer within " + secondsText(timeout);
    if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
        return "no desktop portal runs on the session bus";
    }
    return "the desktop portal failed (" + text(reply.errorName()) + ": " + text(reply.errorMessage().left(300)) + ")";
}

PortalOutcome failure(PortalStatus status, std::string reason) { return PortalOutcome{status, std::move(reason)}; }

PortalResponse readResponse(const QDBusMessage& signal) {
    const QVariantList arguments = signal.arguments();
    // Anything not shaped as (u, a{sv}) is reported as denied, not unavailable.
    const auto unreadable = PortalResponse{failure(PortalStatus::denied, "the desktop portal sent a response that could not be read"), {}};
    if (arguments.size() < 2 || arguments[0].metaType() != QMetaType::fromType<uint>()) return unreadable;
    QVariantMap results;
    // The results may arrive already decoded as a map or still as a QDBusArgument; the latter is
    // read only when its signature is a{sv}.
    if (arguments[1].metaType() == QMetaType::fromType<QVariantMap>()) {
        results = arguments[1].toMap();
    } else if (arguments[1].metaType() == QMetaType::fromType<QDBusArgument>()) {
        const auto argument = arguments[1].value<QDBusArgument>();
        if (argument.currentSignature() != QLatin1String("a{sv}")) return unreadable;
        argument >> results;
    } else {
        return unreadable;
    }
    // Every code other than 0 fails: 1 as cancelled, and 2 or any higher code as denied, the
    // number given in the reason. The results stay attached in every case.
    switch (const uint code = arguments[0].toUInt()) {
        case 0:
            return PortalResponse{PortalOutcome{PortalStatus::success, {}}, std::move(results)};
        case 1:
            return PortalResponse{failure(PortalStatus::cancelled, "cancelled in the desktop's dialog"), std::move(results)};
        case 2:
            return PortalResponse{failure(PortalStatus::denied, "refused by the desktop"), std::move(results)};
        default:
            return PortalResponse{failure(PortalStatus::denied, "the desktop portal ended the request with code " +
                                                                    std::to_string(code)),
                                  std::move(results)};
    }
}

QString nextConnectionName() {
    static std::atomic<unsigned> counter{0};
    // A process-wide counter gives each client its own connection name, so closing one client's
    // connection leaves the others open.
    return QStringLiteral("quendel-portal-%1").arg(++counter);
}

}  // namespace

QDBusConnection connectionTo(const std::string& busAddress, const QString& name) {
    std::string address = busAddress;
    // An empty address falls back to DBUS_SESSION_BUS_ADDRESS, and without that to Qt's session
    // bus.
    if (address.empty()) {
        if (const char* fromEnvironment = std::getenv("DBUS_SESSION_BUS_ADDRESS")) address = fromEnvironment;
    }
    if (address.empty()) return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    return QDBusConnection::connectToBus(QString::fromStdString(address), name);
}

PortalClient::Subscription::Subscription(QString service, QDBusConnection connection, QString path, QString interface,
                                         QString member, PortalSignalReceiver* receiver)
    : service_(std::move(service)),
      connection_(std::move(connection)),
      path_(std::move(path)),
      interface_(std::move(interface)),
      member_(std::move(member)),
      receiver_(receiver) {}

PortalClient::Subscription::~Subscription() {
    // Disconnects with the same arguments used to connect. clear() then waits out a handler
    // already running, so nothing calls the handler after this destructor.
    connection_.disconnect(service_, path_, interface_, member_, receiver_, receiverSlot);
    receiver_->clear();
    // It lives on the client's thread, where a signal may be calling it, and is deleted there. Once the
    // application object is gone (a client kept until the process exits) that thread's queue delivers nothing
    // more, so it is deleted here.
    if (QCoreApplication::instance()) {
        receiver_->deleteLater();
    } else {
        delete receiver_;
    }
}

PortalClient::PortalClient(std::string busAddress, std::chrono::milliseconds callTimeout, QString service)
    : service_(std::move(service)),
      connection_(connectionTo(busAddress, nextConnectionName())),
      callTimeout_(callTimeout),
      thread_(std::make_unique<QThread>()) {
    // On failure the thread is never started, and every later call reports connectionError_.
    if (!connection_.isConnected()) {
        const QString error = connection_.lastError().message();
        connectionError_ = "no session bus" + (error.isEmpty() ? std::string() : " (" + text(error.left(300)) + ")");
        return;
    }
    // Request objects are named after this connection's unique name, without the colon and with dots as underscores.
    QString sender = connection_.baseService().mid(1);
    sender.replace('.', '_');
    requestPathPrefix_ = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/").arg(sender);
    thread_->setObjectName(QStringLiteral("desktop portal"));
    thread_->start();
}

PortalClient::~PortalClient() {
    // The thread stops first, so no receiver runs while the connection is torn down; the member is
    // replaced by an invalid connection before the named one is closed.
    thread_->quit();
    thread_->wait();
    const QString name = connection_.name();
    connection_ = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(name);
}

bool PortalClient::isConnected() const { return connection_.isConnected(); }

bool PortalClient::serviceRuns() {
    if (!isConnected()) return false;
    // Asks the bus whether the portal's name is registered; a failed query counts as not running.
    const QDBusReply<bool> registered = connection_.interface()->isServiceRegistered(service_);
    return registered.isValid() && registered.value();
}

QString PortalClient::newToken() {
    static std::atomic<unsigned> counter{0};
    // Tokens are unique within the process; with the per-connection prefix, that makes every
    // request handle unique.
    return QStringLiteral("quendel%1").arg(++counter);
}

std::optional<unsigned> PortalClient::interfaceVersion(const QString& interface, std::string& reason) {
    if (!isConnected()) {
        reason = connectionError_;
        return std::nullopt;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(service_, QString::fromLatin1(portalObjectPath),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments({interface, QStringLiteral("version")});
    // Blocks the calling thread for at most callTimeout_.
    const QDBusMessage reply = connection_.call(get, QDBus::Block, static_cast<int>(callTimeout_.count()));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const QString name = reply.errorName();
        // Only silence and an absent service are described as such; any other error, such as an
        // unknown property, is read as the interface being absent.
        if (meansSilence(name) || name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
            name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
            reason = errorReason(reply, callTimeout_);
        } else {
            reason = "the desktop portal has no " + text(interface) + " interface";
        }
        return std::nullopt;
    }
    QVariant value = reply.arguments().value(0);
    // Properties.Get returns a variant, which is unwrapped before the type check; only an unsigned
    // 32-bit value is accepted.
    if (value.metaType() == QMetaType::fromType<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    if (value.metaType() == QMetaType::fromType<uint>()) return value.toUInt();
    reason = "the desktop portal gave no readable version of its " + text(interface) + " interface";
    return std::nullopt;
}

unsigned PortalClient::roadVersion(const QString& interface, const std::string& road, std::string& unavailableReason) {
    std::string reason;
    // A version of 0 from the portal is raised to 1, so a result of 0 always means unavailable,
    // with the reason written as "road: reason".
    if (const auto version = interfaceVersion(interface, reason)) return std::max(*version, 1u);
    unavailableReason = road + ": " + reason;
    return 0;
}

PortalResponse PortalClient::request(const QString& interface, const QString& method, const QVariantList& arguments,
                                     QVariantMap options, std::chrono::milliseconds responseTimeout) {
    if (!isConnected()) return PortalResponse{failure(PortalStatus::unavailable, connectionError_), {}};
    struct Waiter {
        std::mutex mutex;
        std::condition_variable arrived;
        std::optional<QDBusMessage> response;
    };
    // Shared with the handler, which may run on the portal thread even after this function has
    // returned.
    auto waiter = std::make_shared<Waiter>();
    auto onResponse = [waiter](const QDBusMessage& signal) {
        {
            std::lock_guard lock(waiter->mutex);
            // Only the first response counts, whichever subscription delivered it.
            if (!waiter->response) waiter->response = signal;
        }
        waiter->arrived.notify_all();
    };
    const QString token = newToken();
    // The token goes into the caller's options, so a portal that reads it names the request object
    // exactly as handle predicts.
    options.insert(QStringLiteral("handle_token"), token);
    QString handle = requestPathPrefix_ + token;
    // Subscribed before the call: the portal may answer before its reply to the call reaches us.
    auto subscription = subscribe(handle, QString::fromLatin1(requestInterface), QStringLiteral("Response"), onResponse);

    QDBusMessage message = QDBusMessage::createMethodCall(service_, QString::fromLatin1(portalObjectPath), interface, method);
    QVariantList all = arguments;
    // The options dictionary always goes last, after the method's own arguments.
    all << options;
    message.setArguments(all);
    const QDBusMessage reply = connection_.call(message, QDBus::Block, static_cast<int>(callTimeout_.count()));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const auto status = meansUnavailable(reply.errorName()) ? PortalStatus::unavailable : PortalStatus::denied;
        return PortalResponse{failure(status, errorReason(reply, callTimeout_)), {}};
    }
    // Portals older than the handle_token option name the request object themselves.
    const QVariant returned = reply.arguments().value(0);
    if (returned.metaType() == QMetaType::fromType<QDBusObjectPath>()) {
        const QString path = returned.value<QDBusObjectPath>().path();
        // A returned path that is invalid is ignored and the predicted handle kept. Replacing the
        // subscription destroys the old one, which disconnects it.
        if (path != handle && isValidObjectPath(path)) {
            handle = path;
            subscription = subscribe(handle, QString::fromLatin1(requestInterface), QStringLiteral("Response"), onResponse);
        }
    }

    std::unique_lock lock(waiter->mutex);
    // The predicate copes with spurious wakeups and with a response that came before the wait
    // began.
    if (!waiter->arrived.wait_for(lock, responseTimeout, [&] { return waiter->response.has_value(); })) {
        lock.unlock();
        // Asks the portal to close the pending request; the outcome of that call is ignored.
        call(handle, QString::fromLatin1(requestInterface), QStringLiteral("Close"), {});
        return PortalResponse{failure(PortalStatus::unavailable, "the desktop portal did not answer within " +
                                                                     secondsText(responseTimeout)),
                              {}};
    }
    // Copied while the lock is held, then read without it.
    const QDBusMessage response = *waiter->response;
    lock.unlock();
    return readResponse(response);
}

std::optional<std::string> PortalClient::call(const QString& path, const QString& interface, const QString& method,
                                              const QVariantList& arguments) {
    Reply reply = invoke(path, interface, method, arguments);
    // Nothing on success; the error reason otherwise.
    if (reply.arguments) return std::nullopt;
    return std::move(reply.error);
}

PortalClient::Reply PortalClient::invoke(const QString& path, const QString& interface, const QString& method,
                                         const QVariantList& arguments) {
    if (!isConnected()) return {std::nullopt, connectionError_};
    if (!isValidObjectPath(path)) return {std::nullopt, "not an object path: " + text(path.left(200))};
    QDBusMessage message = QDBusMessage::createMethodCall(service_, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = connection_.call(message, QDBus::Block, static_cast<int>(callTimeout_.count()));
    if (reply.type() == QDBusMessage::ReplyMessage) return {reply.arguments(), {}};
    return {std::nullopt, errorReason(reply, callTimeout_)};
}

std::unique_ptr<PortalClient::Subscription> PortalClient::subscribe(const QString& path, const QString& interface,
                                                                    const QString& member,
                                                                    std::function<void(const QDBusMessage&)> handler) {
    // Made on the caller's thread and moved to the portal thread, where Qt D-Bus delivers its
    // signals; the returned Subscription owns its teardown.
    auto* receiver = new PortalSignalReceiver(std::move(handler));
    receiver->moveToThread(thread_.get());
    connection_.connect(service_, path, interface, member, receiver, receiverSlot);
    return std::make_unique<Subscription>(service_, connection_, path, interface, member, receiver);
}

void PortalClient::closeSession(const QString& sessionHandle) {
    if (!isConnected() || !isValidObjectPath(sessionHandle)) return;
    // Sent without waiting for a reply.
    connection_.send(QDBusMessage::createMethodCall(service_, sessionHandle,
                                                    QString::fromLatin1(sessionInterface), QStringLiteral("Close")));
}

std::optional<QString> PortalClient::sessionHandle(const QVariantMap& results) {
    const QVariant value = results.value(QStringLiteral("session_handle"));
    QString path;
    // The handle may come as a string or as an object path; any other type, or a path that fails
    // the grammar, gives nothing.
    if (value.metaType() == QMetaType::fromType<QString>()) {
        path = value.toString();
    } else if (value.metaType() == QMetaType::fromType<QDBusObjectPath>()) {
        path = value.value<QDBusObjectPath>().path();
    } else {
        return std::nullopt;
    }
    if (!isValidObjectPath(path)) return std::nullopt;
    return path;
}

}  // namespace platform::desktop::portal
