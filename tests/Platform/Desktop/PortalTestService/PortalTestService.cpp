// A desktop portal for the tests: owns org.freedesktop.portal.Desktop on the session bus it is given and
// answers the GlobalShortcuts and RemoteDesktop interfaces the way a desktop does, without any dialog. What the
// "user" answers is chosen by arguments:
//   --shortcuts=bind|cancel|deny|absent|silent   (silent: requests are accepted but never answered)
//   --remote=grant|deny|cancel|nokeyboard|absent|silent   (silent: Start is left unanswered, a dialog left open,
//                                                           until the test answers it with AnswerStart(code))
//   --remote-version=N                           (from 2 on, Start gives a restore token)
//   --mute                                       (no call is ever answered)
//   --remote-to-mutter=<bus address>             (the keys typed also go to mutter's own remote desktop
//                                                  interface on that bus, where GNOME's portal would send them)
// The interface com.quendel.PortalTest at the same path lets a test press and let go of a bound shortcut, read
// the keys typed, choose the next response (SetNextResponse(code, results[, method]): of the next request, or of
// the next call of that method) and the next reply to a request call (SetNextReply(method, kind)), read what
// SelectDevices was given, and answer a Start left open (AnswerStart(code): 0 allows, 1 cancels, 2 refuses).

#include "Platform/Desktop/Portal/PortalShortcutEntry.hpp"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QTimer>

#include <cstdio>
#include <mutex>
#include <optional>
#include <type_traits>

using platform::desktop::portal::PortalShortcutEntry;

namespace {

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString remoteInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
// Calls on this interface at portalPath reach control(), which is how a test steers and inspects
// the portal.
const QString testInterface = QStringLiteral("com.quendel.PortalTest");

// These defaults apply to any argument main() does not receive: bind, grant, version 2, not muted,
// and no mutter bus.
struct Modes {
    QString shortcuts = QStringLiteral("bind");
    QString remote = QStringLiteral("grant");
    uint remoteVersion = 2;
    bool mute = false;
    QString mutterBus;
};

// "CTRL+ALT+LOGO+d" as a desktop shows it: "Ctrl+Alt+Super+D".
QString describeTrigger(const QString& trigger) {
    // The trigger is split on '+'. Known modifiers are renamed, single characters are uppercased,
    // and longer unknown parts stay as given, so "SHIFT+F1" becomes "Shift+F1".
    QStringList parts = trigger.split('+');
    for (auto& part : parts) {
        if (part == QLatin1String("CTRL")) part = QStringLiteral("Ctrl");
        else if (part == QLatin1String("ALT")) part = QStringLiteral("Alt");
        else if (part == QLatin1String("SHIFT")) part = QStringLiteral("Shift");
        else if (part == QLatin1String("LOGO")) part = QStringLiteral("Super");
        else if (part.size() == 1) part = part.toUpper();
    }
    return parts.join('+');
}

QString senderElement(const QDBusMessage& message) {
    // This drops the leading character of the unique name and turns dots into underscores, so
    // ":1.42" becomes "1_42", the sender element of portal request and session paths.
    QString sender = message.service().mid(1);
    sender.replace('.', '_');
    return sender;
}

// It reads a token from an a{sv} options map; a missing or empty token gives the fallback.
QString tokenIn(const QVariant& options, const QString& key, const QString& fallback) {
    const auto map = qdbus_cast<QVariantMap>(options);
    const QString token = map.value(key).toString();
    return token.isEmpty() ? fallback : token;
}

// main registers this object with SubPath, so it receives calls for portalPath and for every
// request and session path below it.
class TestPortal : public QDBusVirtualObject {
public:
    TestPortal(Modes modes, QDBusConnection connection) : modes_(std::move(modes)), connection_(std::move(connection)) {}

    // It offers no introspection data; callers must already know the interfaces.
    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        // Every handler runs under this lock, including answerStart and control. The delayed send
        // in answer works on copies, so it touches no shared state.
        std::lock_guard lock(mutex_);
        // A muted portal takes every call, even on the test interface, and never replies, so
        // callers can only time out.
        if (modes_.mute) return true;  // taken, never answered
        const QString interface = message.interface();
        const QString member = message.member();
        const QVariantList arguments = message.arguments();
        // Every call on a request or session object gets an empty reply; only Close has an effect,
        // ending that session for later calls.
        if (message.path() != portalPath) {
            // Request and session objects: Close ends a session.
            if (member == QLatin1String("Close")) {
                sessions_.removeAll(message.path());
                startedSessions_.removeAll(message.path());
            }
            connection_.send(message.createReply());
            return true;
        }
        // Only the interface argument is read: any property asked of a present interface gets its
        // version, 1 for GlobalShortcuts and remoteVersion for RemoteDesktop.
        if (interface == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("Get")) {
            const QString asked = arguments.value(0).toString();
            if (asked == shortcutsInterface && modes_.shortcuts != QLatin1String("absent")) {
                return reply(message, {QVariant::fromValue(QDBusVariant(1u))});
            }
            if (asked == remoteInterface && modes_.remote != QLatin1String("absent")) {
                return reply(message, {QVariant::fromValue(QDBusVariant(modes_.remoteVersion))});
            }
            return error(message, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), QStringLiteral("No such interface"));
        }
        // An absent interface falls through to UnknownMethod, as a desktop without it would
        // answer.
        if (interface == shortcutsInterface && modes_.shortcuts != QLatin1String("absent")) return shortcuts(message);
        if (interface == remoteInterface && modes_.remote != QLatin1String("absent")) return remote(message);
        if (interface == testInterface) return control(message);
        return error(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), QStringLiteral("No such method"));
    }

private:
    bool reply(const QDBusMessage& message, const QVariantList& arguments) {
        connection_.send(message.createReply(arguments));
        return true;
    }

    bool error(const QDBusMessage& message, const QString& name, const QString& text) {
        connection_.send(message.createErrorReply(name, text));
        return true;
    }

    // Replies with the request's handle, then sends its Response (unless the portal is to stay silent). The
    // handle goes to `handleOut` where one is given.
    bool answer(const QDBusMessage& message, const QVariant& options, std::optional<uint> code, QVariantMap results,
                QString* handleOut = nullptr) {
        // The path follows the portal's request form, portalPath/request/<sender>/<token>. Without
        // a handle_token the counter supplies "t<n>".
        QString handle = portalPath + QStringLiteral("/request/") + senderElement(message) + '/' +
                         tokenIn(options, QStringLiteral("handle_token"), QStringLiteral("t%1").arg(++counter_));
        // It takes a pending spoil only when the spoil names no method or names this one, and
        // clears it, so each spoil affects a single call. Otherwise it returns an empty optional.
        const auto chosen = [&](auto& next) {
            std::remove_reference_t<decltype(next)> value;
            if (next && (next->method.isEmpty() || next->method == message.member())) {
                value = std::move(next);
                next.reset();
            }
            return value;
        };
        // The reply to the call: the request's handle, or what the test chose instead.
        const auto spoiled = chosen(nextReply_);
        const QString kind = spoiled ? spoiled->kind : QString();
        // A spoiled error reply ends the request here: no Response is ever sent.
        if (kind == QLatin1String("error")) return error(message, QStringLiteral("org.freedesktop.DBus.Error.Failed"), QStringLiteral("Spoiled"));
        // As portals before the handle token did: a request object of the portal's own naming.
        if (kind == QLatin1String("elsewhere")) handle = portalPath + QStringLiteral("/request/elsewhere/r%1").arg(++counter_);
        if (handleOut) *handleOut = handle;
        // "empty" replies with no arguments; "string" sends the path as a plain string instead of
        // an object path.
        if (kind == QLatin1String("empty")) reply(message, {});
        else if (kind == QLatin1String("string")) reply(message, {handle});
        else reply(message, {QVariant::fromValue(QDBusObjectPath(handle))});
        // A chosen response overrides the code and the results, even when a silent mode passed no
        // code, so a spoiled request is always answered.
        if (const auto response = chosen(nextResponse_)) {
            code = response->code;
            results = response->results;
        }
        // With no code, the request stays open, as a dialog that no one answers.
        if (!code) return true;
        // The Response goes only to the caller's unique name, on the request's path.
        QDBusMessage response = QDBusMessage::createTargetedSignal(message.service(), handle,
                                                                   QStringLiteral("org.freedesktop.portal.Request"),
                                                                   QStringLiteral("Response"));
        response << *code << results;
        // A handle of the portal's naming is known to the caller only from the reply: answered a moment later,
        // as a dialog would be.
        if (kind == QLatin1String("elsewhere")) {
            // The connection and the message are copied into the timer; it fires 50 ms later on
            // the application's event loop.
            QTimer::singleShot(50, QCoreApplication::instance(), [connection = connection_, response]() mutable { connection.send(response); });
            return true;
        }
        connection_.send(response);
        return true;
    }

    QString newSession(const QDBusMessage& message, const QVariant& options) {
        // Session paths take the same form as request paths. Without a session_handle_token the
        // counter supplies "s<n>".
        const QString session = portalPath + QStringLiteral("/session/") + senderElement(message) + '/' +
                                tokenIn(options, QStringLiteral("session_handle_token"), QStringLiteral("s%1").arg(++counter_));
        sessions_.push_back(session);
        return session;
    }

    bool shortcuts(const QDBusMessage& message) {
        const QVariantList arguments = message.arguments();
        const bool silent = modes_.shortcuts == QLatin1String("silent");
        // Silent mode passes no code, so every shortcuts request gets its handle but no Response.
        const auto success = silent ? std::nullopt : std::optional<uint>(0);
        if (message.member() == QLatin1String("CreateSession")) {
            const QString session = newSession(message, arguments.value(0));
            return answer(message, arguments.value(0), success, {{QStringLiteral("session_handle"), session}});
        }
        if (message.member() == QLatin1String("BindShortcuts")) {
            const QString session = arguments.value(0).value<QDBusObjectPath>().path();
            if (!sessions_.contains(session)) {
                return error(message, QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), QStringLiteral("Invalid session"));
            }
            std::optional<uint> code = success;
            if (modes_.shortcuts == QLatin1String("cancel")) code = 1;
            if (modes_.shortcuts == QLatin1String("deny")) code = 2;
            // For silent the code is empty, which compares unequal to 0, so BindShortcuts is left
            // unanswered; cancel and deny answer 1 and 2 with no shortcuts.
            if (code != 0u) return answer(message, arguments.value(3), code, {});
            // Each bind replaces every earlier binding. Each entry gets the description of its
            // preferred trigger in place of the trigger itself.
            bound_.clear();
            const auto asked = PortalShortcutEntry::listFrom(arguments.value(1)).value_or(QList<PortalShortcutEntry>{});
            for (auto entry : asked) {
                entry.properties.insert(QStringLiteral("trigger_description"),
                                        describeTrigger(entry.properties.value(QStringLiteral("preferred_trigger")).toString()));
                entry.properties.remove(QStringLiteral("preferred_trigger"));
                bound_.push_back(entry);
            }
            // Activate and Deactivate send their signals to this session and this caller.
            boundSession_ = session;
            boundOwner_ = message.service();
            return answer(message, arguments.value(3), code, {{QStringLiteral("shortcuts"), QVariant::fromValue(bound_)}});
        }
        if (message.member() == QLatin1String("ListShortcuts")) {
            // ListShortcuts carries its options at argument 1; it returns the last bound list,
            // which is empty before any bind.
            return answer(message, arguments.value(1), success, {{QStringLiteral("shortcuts"), QVariant::fromValue(bound_)}});
        }
        return error(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), message.member());
    }

    bool remote(const QDBusMessage& message) {
        const QVariantList arguments = message.arguments();
        const QString member = message.member();
        if (member == QLatin1String("CreateSession")) {
            const QString session = newSession(message, arguments.value(0));
            // CreateSession always succeeds; the deny, cancel, nokeyboard and silent modes take
            // effect only at Start.
            return answer(message, arguments.value(0), 0u, {{QStringLiteral("session_handle"), session}});
        }
        // Every other method names its session at argument 0; it must be a session that
        // CreateSession made and no Close has ended.
        const QString session = arguments.value(0).value<QDBusObjectPath>().path();
        if (!sessions_.contains(session)) {
            return error(message, QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), QStringLiteral("Invalid session"));
        }
        if (member == QLatin1String("SelectDevices")) {
            // The options are kept for the DeviceOptions control call and for the persist_mode
            // check in started().
            deviceOptions_ = qdbus_cast<QVariantMap>(arguments.value(1));
            return answer(message, arguments.value(1), 0u, {});
        }
        if (member == QLatin1String("Start")) {
            // Start's arguments are the session, the parent window and the options, so the options
            // are read from argument 2.
            startParent_ = arguments.value(1).toString();
            if (modes_.remote == QLatin1String("deny")) return answer(message, arguments.value(2), 2u, {});
            if (modes_.remote == QLatin1String("cancel")) return answer(message, arguments.value(2), 1u, {});
            if (modes_.remote == QLatin1String("silent")) {
                // answer fills in the handle through handleOut before the Start is stored; a later
                // silent Start replaces an earlier one still open.
                PendingStart pending{message.service(), {}, session};
                answer(message, arguments.value(2), std::nullopt, {}, &pending.handle);
                pendingStart_ = pending;
                return true;
            }
            const auto results = started(session);
            if (!results) {
                return error(message, QStringLiteral("org.freedesktop.DBus.Error.Failed"), QStringLiteral("mutter did not start a session"));
            }
            return answer(message, arguments.value(2), 0u, *results);
        }
        if (member == QLatin1String("NotifyKeyboardKeycode") || member == QLatin1String("NotifyKeyboardKeysym")) {
            if (!startedSessions_.contains(session)) {
                return error(message, QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), QStringLiteral("Session not started"));
            }
            // Keyboard calls are not requests: only an "error" spoil naming this method applies
            // here, and any other spoil stays pending.
            if (nextReply_ && nextReply_->method == member && nextReply_->kind == QLatin1String("error")) {
                nextReply_.reset();
                return error(message, QStringLiteral("org.freedesktop.DBus.Error.Failed"), QStringLiteral("Spoiled"));
            }
            const QString kind = member == QLatin1String("NotifyKeyboardKeycode") ? QStringLiteral("keycode") : QStringLiteral("keysym");
            // The keycode or keysym is argument 2 and the state argument 3, so a press of 29 is
            // recorded as "keycode 29 1".
            keys_.push_back(QStringLiteral("%1 %2 %3").arg(kind).arg(arguments.value(2).toInt()).arg(arguments.value(3).toUInt()));
            if (!mutterSession_.isEmpty()) {
                // As GNOME's portal does: the same call on mutter's session, with a boolean state.
                QDBusMessage call = QDBusMessage::createMethodCall(
                    QStringLiteral("org.gnome.Mutter.RemoteDesktop"), mutterSession_,
                    QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"), member);
                // Any nonzero state becomes true for mutter.
                call << QVariant::fromValue(arguments.value(2).toUInt()) << QVariant::fromValue(arguments.value(3).toUInt() != 0);
                const QDBusMessage answered = mutterBus().call(call);
                if (answered.type() == QDBusMessage::ErrorMessage) return error(message, answered.errorName(), answered.errorMessage());
            }
            return reply(message, {});
        }
        return error(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member);
    }

    // The session the user allowed: its keys are taken from now on. The Start's results; nothing when mutter's
    // own session, where the keys go as well, did not start.
    std::optional<QVariantMap> started(const QString& session) {
        // For nokeyboard the session is not marked as started, so its keyboard calls get "Session
        // not started".
        QVariantMap results{{QStringLiteral("devices"), modes_.remote == QLatin1String("nokeyboard") ? 2u : 1u}};
        // A token is given only from version 2 on, and only when SelectDevices carried
        // persist_mode at all, whatever its value. The counter makes each token distinct.
        if (modes_.remoteVersion >= 2 && deviceOptions_.contains(QStringLiteral("persist_mode"))) {
            results.insert(QStringLiteral("restore_token"), QStringLiteral("restore-%1").arg(++counter_));
        }
        if (modes_.remote != QLatin1String("nokeyboard")) startedSessions_.push_back(session);
        if (!modes_.mutterBus.isEmpty() && !startMutterSession()) return std::nullopt;
        return results;
    }

    // The user answers the dialog of a Start left open.
    bool answerStart(const QDBusMessage& message, uint code) {
        // Without an open Start there is nothing to answer, and the control call gets an error.
        if (!pendingStart_) return error(message, QStringLiteral("org.freedesktop.DBus.Error.Failed"), QStringLiteral("No Start is open"));
        // The open Start is copied and cleared first, so a second AnswerStart for the same dialog
        // gets an error.
        const PendingStart pending = *pendingStart_;
        pendingStart_.reset();
        QVariantMap results;
        // Only code 0 grants the session; any other code answers with empty results.
        if (code == 0u) {
            const auto granted = started(pending.session);
            if (!granted) return error(message, QStringLiteral("org.freedesktop.DBus.Error.Failed"), QStringLiteral("mutter did not start a session"));
            results = *granted;
        }
        // The Response goes to the caller and handle saved when the Start was left open, not to
        // the sender of AnswerStart.
        QDBusMessage response = QDBusMessage::createTargetedSignal(pending.caller, pending.handle,
                                                                   QStringLiteral("org.freedesktop.portal.Request"),
                                                                   QStringLiteral("Response"));
        response << code << results;
        connection_.send(response);
        return reply(message, {});
    }

    bool control(const QDBusMessage& message) {
        const QVariantList arguments = message.arguments();
        const QString member = message.member();
        // The signal carries the bound session, the shortcut id from argument 0, the current time
        // in milliseconds and empty options.
        if (member == QLatin1String("Activate") || member == QLatin1String("Deactivate")) {
            if (boundSession_.isEmpty()) {
                return error(message, QStringLiteral("org.freedesktop.DBus.Error.Failed"), QStringLiteral("Nothing bound"));
            }
            QDBusMessage signal = QDBusMessage::createTargetedSignal(
                boundOwner_, portalPath, shortcutsInterface,
                member == QLatin1String("Activate") ? QStringLiteral("Activated") : QStringLiteral("Deactivated"));
            signal << QVariant::fromValue(QDBusObjectPath(boundSession_)) << arguments.value(0).toString()
                   << static_cast<qulonglong>(QDateTime::currentMSecsSinceEpoch()) << QVariantMap{};
            connection_.send(signal);
            return reply(message, {});
        }
        // keys_ is never cleared, so Keys returns every key typed since the portal started.
        if (member == QLatin1String("Keys")) return reply(message, {keys_});
        if (member == QLatin1String("StartParent")) return reply(message, {startParent_});
        if (member == QLatin1String("SetNextResponse")) {
            // SetNextResponse takes (code, results[, method]); without a method, the response goes
            // to the next request of any method. A new call replaces one still pending.
            nextResponse_ = Response{arguments.value(0).toUInt(), qdbus_cast<QVariantMap>(arguments.value(1)), arguments.value(2).toString()};
            return reply(message, {});
        }
        // Kinds: "error", "elsewhere" (a request object of the portal's naming), "empty" (no handle), "string".
        if (member == QLatin1String("SetNextReply")) {
            // SetNextReply takes (method, kind), so the two arguments are stored in reverse order.
            nextReply_ = Reply{arguments.value(1).toString(), arguments.value(0).toString()};
            return reply(message, {});
        }
        if (member == QLatin1String("DeviceOptions")) return reply(message, {deviceOptions_});
        if (member == QLatin1String("AnswerStart")) return answerStart(message, arguments.value(0).toUInt());
        return error(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member);
    }

    Modes modes_;
    QDBusConnection connection_;
    std::mutex mutex_;
    // One counter serves the request, session and token names, so no two names it makes are the
    // same.
    unsigned counter_ = 0;
    QStringList sessions_;
    QStringList startedSessions_;
    QList<PortalShortcutEntry> bound_;
    QString boundSession_;
    QString boundOwner_;
    QStringList keys_;
    QString mutterSession_;  // mutter's own session the keys go to as well, once started

    // This reaches the connection that startMutterSession opened under the name "mutter".
    QDBusConnection mutterBus() const { return QDBusConnection(QStringLiteral("mutter")); }

    // A session of mutter's own remote desktop interface, as GNOME's portal makes one.
    bool startMutterSession() {
        // Once made, mutter's session is reused by every later Start.
        if (!mutterSession_.isEmpty()) return true;
        QDBusConnection bus = QDBusConnection::connectToBus(modes_.mutterBus, QStringLiteral("mutter"));
        if (!bus.isConnected()) return false;
        const QDBusMessage created = bus.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.gnome.Mutter.RemoteDesktop"), QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
            QStringLiteral("org.gnome.Mutter.RemoteDesktop"), QStringLiteral("CreateSession")));
        if (created.type() != QDBusMessage::ReplyMessage) return false;
        // The session's path comes from CreateSession's reply, and its Start must succeed before
        // keys are sent to it.
        const QString path = created.arguments().value(0).value<QDBusObjectPath>().path();
        const QDBusMessage started = bus.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.gnome.Mutter.RemoteDesktop"), path, QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"),
            QStringLiteral("Start")));
        if (started.type() != QDBusMessage::ReplyMessage) return false;
        mutterSession_ = path;
        return true;
    }
    QString startParent_;  // the parent window the last Start named
    // A Start the portal left open (silent), as its dialog would stay open until the user answers.
    struct PendingStart {
        QString caller;
        QString handle;
        QString session;
    };
    std::optional<PendingStart> pendingStart_;
    QVariantMap deviceOptions_;
    struct Response {
        uint code;
        QVariantMap results;
        QString method;  // empty: the next request of any method
    };
    // The response SetNextResponse chose, used once by the next matching request.
    std::optional<Response> nextResponse_;
    struct Reply {
        QString kind;
        QString method;
    };
    // The reply SetNextReply chose, used once by the next matching call.
    std::optional<Reply> nextReply_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    PortalShortcutEntry::registerType();
    Modes modes;
    for (const QString& argument : app.arguments().mid(1)) {
        // The value is everything after the first '='. Arguments that match no option are ignored,
        // and a version that is not a number reads as 0.
        const QString value = argument.section('=', 1);
        if (argument.startsWith(QLatin1String("--shortcuts="))) modes.shortcuts = value;
        else if (argument.startsWith(QLatin1String("--remote="))) modes.remote = value;
        else if (argument.startsWith(QLatin1String("--remote-version="))) modes.remoteVersion = value.toUInt();
        else if (argument == QLatin1String("--mute")) modes.mute = true;
        else if (argument.startsWith(QLatin1String("--remote-to-mutter="))) modes.mutterBus = value;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    TestPortal portal(modes, bus);
    // If the bus is not connected, or the object or the portal's name cannot be registered, the
    // portal prints the bus's last error and exits with 1.
    if (!bus.isConnected() || !bus.registerVirtualObject(portalPath, &portal, QDBusConnection::SubPath) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "the test portal cannot serve: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    // Calls are served only from the event loop, and the delayed Responses are sent from it too.
    return app.exec();
}
