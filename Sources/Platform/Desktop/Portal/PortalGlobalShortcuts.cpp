/*
 * Binds global shortcuts through the desktop portal's GlobalShortcuts interface and passes their
 * press and release signals to a handler. The constructor makes a PortalClient and asks for the
 * interface version. bind creates the portal session on first use, under the mutex, and subscribes
 * to Activated and Deactivated for that session. It then sends the requested shortcuts and keeps
 * what the desktop reports as bound. Signals reach the handler through a shared ShortcutDelivery,
 * which the destructor clears before it drops the subscriptions and closes the session.
 */
#include "Platform/Desktop/Portal/PortalGlobalShortcuts.hpp"

#include "Platform/Desktop/KeyCodes.hpp"
#include "Platform/Desktop/Portal/PortalClient.hpp"
#include "Platform/Desktop/Portal/PortalShortcutEntry.hpp"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QVariant>


#include <mutex>

namespace platform::desktop::portal {

namespace {

constexpr char globalShortcutsInterface[] = "org.freedesktop.portal.GlobalShortcuts";
// Texts from the portal are shown on the settings page: long ones are cut there.
constexpr qsizetype longestShownText = 200;

// Gives the property only when it is a string, cut to longestShownText characters; a missing key
// or any other type gives an empty string rather than a converted value.
std::string shownText(const QVariantMap& properties, const char* key) {
    const QVariant value = properties.value(QString::fromLatin1(key));
    if (value.metaType() != QMetaType::fromType<QString>()) return {};
    return value.toString().left(longestShownText).toStdString();
}

// The shortcuts a response carries under "shortcuts"; nothing when it carries no readable list.
std::optional<std::vector<BoundShortcut>> boundShortcutsIn(const QVariantMap& results) {
    const auto entries = PortalShortcutEntry::listFrom(results.value(QStringLiteral("shortcuts")));
    if (!entries) return std::nullopt;
    std::vector<BoundShortcut> bound;
    for (const auto& entry : *entries) {
        // The id is cut like the texts, so an id longer than 200 characters is stored shortened.
        bound.push_back(BoundShortcut{entry.id.left(longestShownText).toStdString(), shownText(entry.properties, "description"),
                                      shownText(entry.properties, "trigger_description")});
    }
    return bound;
}

// The session handle may arrive as an object path or as a plain string, and both are read as a
// path. Anything else gives an empty string, which never equals a created session.
QString pathIn(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>()) return value.value<QDBusObjectPath>().path();
    if (value.metaType() == QMetaType::fromType<QString>()) return value.toString();
    return {};
}

}  // namespace

// The mutex guards session, bound and both subscriptions. delivery is a shared_ptr because every
// signal lambda holds its own copy of it.
struct PortalGlobalShortcuts::State {
    explicit State(Handler handler) : delivery(std::make_shared<ShortcutDelivery>(std::move(handler))) {}

    Timeouts timeouts;
    std::unique_ptr<PortalClient> client;
    std::shared_ptr<ShortcutDelivery> delivery;

    std::mutex mutex;  // the session and the bound shortcuts
    QString session;
    std::vector<BoundShortcut> bound;
    std::unique_ptr<PortalClient::Subscription> activated;
    std::unique_ptr<PortalClient::Subscription> deactivated;

    // The handler copies the session handle at the moment it is built, so it must be built after
    // session is set. It drops signals for other sessions and signals whose second argument is not
    // a string id. released is fixed per subscription: false for Activated, true for Deactivated.
    std::function<void(const QDBusMessage&)> forwarder(bool released) {
        return [delivery = delivery, session = session, released](const QDBusMessage& signal) {
            const QVariantList arguments = signal.arguments();
            if (arguments.size() < 2 || pathIn(arguments[0]) != session) return;
            if (arguments[1].metaType() != QMetaType::fromType<QString>()) return;
            delivery->post(arguments[1].toString().toStdString(), released);
        };
    }

    // Creates the session and listens for its shortcuts; the caller holds `mutex`.
    PortalOutcome ensureSession() {
        // A created session is reused, so later binds neither create a second session nor
        // subscribe again.
        if (!session.isEmpty()) return PortalOutcome{PortalStatus::success, {}};
        QVariantMap options{{QStringLiteral("session_handle_token"), client->newToken()}};
        const auto response = client->request(QString::fromLatin1(globalShortcutsInterface), QStringLiteral("CreateSession"),
                                              {}, options, timeouts.session);
        if (!response.outcome.succeeded()) return response.outcome;
        const auto handle = PortalClient::sessionHandle(response.results);
        // A success without a handle counts as a denial and leaves session empty, so the next bind
        // tries again.
        if (!handle) return PortalOutcome{PortalStatus::denied, "the desktop portal gave no session handle"};
        session = *handle;
        const QString path = QString::fromLatin1(portalObjectPath);
        const QString interface = QString::fromLatin1(globalShortcutsInterface);
        // The subscriptions come after session is assigned because forwarder captures its current
        // value.
        activated = client->subscribe(path, interface, QStringLiteral("Activated"), forwarder(false));
        deactivated = client->subscribe(path, interface, QStringLiteral("Deactivated"), forwarder(true));
        return PortalOutcome{PortalStatus::success, {}};
    }
};

PortalGlobalShortcuts::PortalGlobalShortcuts(Handler handler, Timeouts timeouts, std::string busAddress)
    : state_(std::make_unique<State>(std::move(handler))) {
    PortalShortcutEntry::registerType();
    state_->timeouts = timeouts;
    state_->client = std::make_unique<PortalClient>(std::move(busAddress), timeouts.call);
    // When the portal lacks the interface, roadVersion gives 0 and fills unavailableReason_, so
    // isAvailable() is false and bind and listShortcuts return unavailable.
    version_ = state_->client->roadVersion(QString::fromLatin1(globalShortcutsInterface),
                                           "Global shortcuts through the desktop portal", unavailableReason_);
}

PortalGlobalShortcuts::~PortalGlobalShortcuts() {
    // Clearing delivery first keeps signals that are still in flight from reaching the handler.
    // The subscriptions are dropped next, and the session is closed without waiting.
    state_->delivery->clear();
    std::lock_guard lock(state_->mutex);
    state_->activated.reset();
    state_->deactivated.reset();
    if (!state_->session.isEmpty()) state_->client->closeSession(state_->session);
}

PortalOutcome PortalGlobalShortcuts::bind(const std::vector<ShortcutRequest>& shortcuts) {
    if (!isAvailable()) return PortalOutcome{PortalStatus::unavailable, unavailableReason_};
    std::lock_guard lock(state_->mutex);
    if (auto outcome = state_->ensureSession(); !outcome.succeeded()) {
        return outcome.during("Creating the global shortcuts session");
    }
    QList<PortalShortcutEntry> entries;
    for (const auto& shortcut : shortcuts) {
        PortalShortcutEntry entry{QString::fromStdString(shortcut.id), {}};
        entry.properties.insert(QStringLiteral("description"), QString::fromStdString(shortcut.description));
        // preferred_trigger is sent only when the request has a key code and that key has a name;
        // otherwise the entry carries only its description.
        if (shortcut.keyCode) {
            if (const auto trigger = preferredTrigger(*shortcut.keyCode, shortcut.modifiers)) {
                entry.properties.insert(QStringLiteral("preferred_trigger"), QString::fromStdString(*trigger));
            }
        }
        entries.push_back(std::move(entry));
    }
    const QVariantList arguments{QVariant::fromValue(QDBusObjectPath(state_->session)), QVariant::fromValue(entries),
                                 QString()};  // no parent window to place the dialog over
    const auto response = state_->client->request(QString::fromLatin1(globalShortcutsInterface), QStringLiteral("BindShortcuts"),
                                                  arguments, {}, state_->timeouts.dialog);
    if (!response.outcome.succeeded()) return response.outcome.during("Binding the global shortcut");
    // A success without a readable list empties bound instead of keeping the earlier shortcuts.
    state_->bound = boundShortcutsIn(response.results).value_or(std::vector<BoundShortcut>{});
    return response.outcome;
}

PortalOutcome PortalGlobalShortcuts::listShortcuts() {
    if (!isAvailable()) return PortalOutcome{PortalStatus::unavailable, unavailableReason_};
    std::lock_guard lock(state_->mutex);
    // Only bind creates the session, so listing before a bind reports denied without calling the
    // portal.
    if (state_->session.isEmpty()) return PortalOutcome{PortalStatus::denied, "Listing the global shortcuts: nothing is bound yet"};
    const QVariantList arguments{QVariant::fromValue(QDBusObjectPath(state_->session))};
    const auto response = state_->client->request(QString::fromLatin1(globalShortcutsInterface), QStringLiteral("ListShortcuts"),
                                                  arguments, {}, state_->timeouts.session);
    if (!response.outcome.succeeded()) return response.outcome.during("Listing the global shortcuts");
    // Unlike bind, an unreadable list here keeps the earlier bound shortcuts.
    if (auto bound = boundShortcutsIn(response.results)) state_->bound = std::move(*bound);
    return response.outcome;
}

std::vector<BoundShortcut> PortalGlobalShortcuts::boundShortcuts() const {
    std::lock_guard lock(state_->mutex);
    return state_->bound;
}

std::optional<std::string> PortalGlobalShortcuts::preferredTrigger(std::uint16_t keyCode, std::uint32_t modifiers) {
    // combinationText builds the text from the key code, the modifiers and these four prefixes. It
    // gives nothing for a key without a name, and then bind sends no preferred trigger.
    return combinationText(keyCode, modifiers, {"CTRL+", "ALT+", "SHIFT+", "LOGO+"});
}

}  // namespace platform::desktop::portal
