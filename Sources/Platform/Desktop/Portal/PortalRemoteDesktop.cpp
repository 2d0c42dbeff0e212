#include "Platform/Desktop/Portal/PortalRemoteDesktop.hpp"

#include "Platform/Desktop/Portal/PortalClient.hpp"

#include <QDBusObjectPath>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

namespace platform::desktop::portal {

namespace {

constexpr char remoteDesktopInterface[] = "org.freedesktop.portal.RemoteDesktop";
constexpr uint keyboardDevice = 1;
constexpr uint persistUntilRevoked = 2;
// A restore token is an opaque word; one longer than this is not a token worth keeping.
constexpr qsizetype longestRestoreToken = 4096;

}  // namespace

struct PortalRemoteDesktop::State {
    Options options;
    std::unique_ptr<PortalClient> client;
    std::mutex mutex;
    QString session;
    // Read without the lock: start() holds it while the desktop's dialog is open.
    std::atomic<bool> started = false;
    std::string restoreToken;
    // The keys pressed and not yet let go, in the order they went down.
    std::vector<std::uint32_t> held;

    std::optional<std::string> send(std::uint32_t code, bool pressed) {
        return client->call(QString::fromLatin1(portalObjectPath), QString::fromLatin1(remoteDesktopInterface),
                            QStringLiteral("NotifyKeyboardKeycode"),
                            {QVariant::fromValue(QDBusObjectPath(session)), QVariantMap{}, static_cast<int>(code),
                             pressed ? 1u : 0u});
    }

    // Lets go of what is still down, the last pressed first; nothing may stay down in the focused program.
    std::optional<std::string> letGo() {
        std::optional<std::string> error;
        for (auto key = held.rbegin(); key != held.rend(); ++key) {
            if (auto failed = send(*key, false); failed && !error) error = failed;
        }
        held.clear();
        return error;
    }

    void dropSession() {
        if (!session.isEmpty()) {
            letGo();
            client->closeSession(session);
        }
        session.clear();
        started = false;
    }
};

PortalRemoteDesktop::PortalRemoteDesktop(Options options) : state_(std::make_unique<State>()) {
    state_->client = std::make_unique<PortalClient>(options.busAddress, options.callTimeout);
    state_->restoreToken = options.restoreToken;
    state_->options = std::move(options);
    version_ = state_->client->roadVersion(QString::fromLatin1(remoteDesktopInterface), "Typing through the desktop portal",
                                           unavailableReason_);
}

PortalRemoteDesktop::~PortalRemoteDesktop() {
    std::lock_guard lock(state_->mutex);
    state_->dropSession();
}

PortalOutcome PortalRemoteDesktop::start(const std::string& parentWindow) {
    if (!isAvailable()) return PortalOutcome{PortalStatus::unavailable, unavailableReason_};
    std::lock_guard lock(state_->mutex);
    if (state_->started) return PortalOutcome{PortalStatus::success, {}};
    state_->dropSession();
    auto& client = *state_->client;
    const QString interface = QString::fromLatin1(remoteDesktopInterface);

    const auto created = client.request(interface, QStringLiteral("CreateSession"), {},
                                        {{QStringLiteral("session_handle_token"), client.newToken()}},
                                        state_->options.sessionTimeout);
    if (!created.outcome.succeeded()) return created.outcome.during("Creating the remote desktop session");
    const auto handle = PortalClient::sessionHandle(created.results);
    if (!handle) return PortalOutcome{PortalStatus::denied, "Creating the remote desktop session: the desktop portal gave no session handle"};
    state_->session = *handle;
    const QVariant sessionPath = QVariant::fromValue(QDBusObjectPath(state_->session));

    QVariantMap devices{{QStringLiteral("types"), keyboardDevice}};
    if (version_ >= 2) {
        devices.insert(QStringLiteral("persist_mode"), persistUntilRevoked);
        if (!state_->restoreToken.empty()) {
            devices.insert(QStringLiteral("restore_token"), QString::fromStdString(state_->restoreToken));
        }
    }
    const auto selected = client.request(interface, QStringLiteral("SelectDevices"), {sessionPath}, devices,
                                         state_->options.sessionTimeout);
    if (!selected.outcome.succeeded()) {
        state_->dropSession();
        return selected.outcome.during("Asking for a keyboard");
    }

    const auto started = client.request(interface, QStringLiteral("Start"), {sessionPath, QString::fromStdString(parentWindow)}, {},
                                        state_->options.dialogTimeout);
    if (!started.outcome.succeeded()) {
        state_->dropSession();
        return started.outcome.during("Starting the remote desktop session");
    }
    const QVariant granted = started.results.value(QStringLiteral("devices"));
    if (granted.metaType() == QMetaType::fromType<uint>() && (granted.toUInt() & keyboardDevice) == 0) {
        state_->dropSession();
        return PortalOutcome{PortalStatus::denied, "Starting the remote desktop session: the desktop allowed no keyboard"};
    }
    const QVariant token = started.results.value(QStringLiteral("restore_token"));
    if (version_ >= 2 && token.metaType() == QMetaType::fromType<QString>() && !token.toString().isEmpty() &&
        token.toString().size() <= longestRestoreToken) {
        state_->restoreToken = token.toString().toStdString();
    }
    state_->started = true;
    return PortalOutcome{PortalStatus::success, {}};
}

bool PortalRemoteDesktop::isStarted() const { return state_->started; }

std::string PortalRemoteDesktop::restoreToken() const {
    std::lock_guard lock(state_->mutex);
    return state_->restoreToken;
}

PortalOutcome PortalRemoteDesktop::postKeys(const std::vector<std::pair<std::uint32_t, bool>>& keys) {
    if (auto outcome = start(); !outcome.succeeded()) return outcome;
    std::lock_guard lock(state_->mutex);
    for (const auto& [code, pressed] : keys) {
        if (auto error = state_->send(code, pressed)) {
            // The desktop may have ended the session (the user stopped it): start anew next time.
            state_->dropSession();
            return PortalOutcome{PortalStatus::denied, "Typing through the remote desktop session: " + *error};
        }
        auto& held = state_->held;
        std::erase(held, code);
        if (pressed) held.push_back(code);
    }
    return PortalOutcome{PortalStatus::success, {}};
}

PortalOutcome PortalRemoteDesktop::typePasteShortcut(std::uint32_t controlKey, std::uint32_t vKey) {
    return postKeys({{controlKey, true}, {vKey, true}, {vKey, false}, {controlKey, false}});
}

PortalOutcome PortalRemoteDesktop::holdPasteShortcut(std::uint32_t controlKey, std::uint32_t vKey) {
    return postKeys({{controlKey, true}, {vKey, true}, {vKey, false}});
}

PortalOutcome PortalRemoteDesktop::releaseHeldKeys() {
    std::lock_guard lock(state_->mutex);
    if (state_->held.empty()) return PortalOutcome{PortalStatus::success, {}};
    if (auto error = state_->letGo()) {
        state_->dropSession();
        return PortalOutcome{PortalStatus::denied, "Letting go of the keys through the remote desktop session: " + *error};
    }
    return PortalOutcome{PortalStatus::success, {}};
}

bool PortalRemoteDesktop::holdsKeys() const {
    std::lock_guard lock(state_->mutex);
    return !state_->held.empty();
}

}  // namespace platform::desktop::portal
