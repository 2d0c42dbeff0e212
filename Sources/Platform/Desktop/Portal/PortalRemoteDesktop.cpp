#include "Platform/Desktop/Portal/PortalRemoteDesktop.hpp"

#include "Platform/Desktop/Portal/PortalClient.hpp"
#include "Platform/Desktop/Wayland/KeyboardLayout.hpp"

#include <QDBusObjectPath>
#include <QVariant>


#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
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

    void dropSession() {
        if (!session.isEmpty()) client->closeSession(session);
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

PortalOutcome PortalRemoteDesktop::typePasteShortcut(std::uint32_t controlKey, std::uint32_t vKey) {
    return typeStrokes({wayland::KeyStroke{{controlKey}, vKey}});
}

PortalOutcome PortalRemoteDesktop::typeStrokes(const std::vector<wayland::KeyStroke>& strokes) {
    if (auto outcome = start(); !outcome.succeeded()) return outcome;
    std::lock_guard lock(state_->mutex);
    const QVariant sessionPath = QVariant::fromValue(QDBusObjectPath(state_->session));
    std::vector<std::uint32_t> held;
    const auto send = [&](std::uint32_t code, bool pressed) {
        return state_->client->call(QString::fromLatin1(portalObjectPath), QString::fromLatin1(remoteDesktopInterface),
                                    QStringLiteral("NotifyKeyboardKeycode"),
                                    {sessionPath, QVariantMap{}, static_cast<int>(code), pressed ? 1u : 0u});
    };
    const auto settle = [&] { std::this_thread::sleep_for(state_->options.modifierSettle); };
    // Lets go of the held modifiers that the next stroke does not hold (all of them at the end).
    const auto release = [&](const std::vector<std::uint32_t>& keep) -> std::optional<std::string> {
        bool changed = false;
        for (auto key = held.rbegin(); key != held.rend(); ++key) {
            if (std::find(keep.begin(), keep.end(), *key) != keep.end()) continue;
            if (auto error = send(*key, false)) return error;
            changed = true;
        }
        std::erase_if(held, [&](std::uint32_t key) { return std::find(keep.begin(), keep.end(), key) == keep.end(); });
        if (changed) settle();
        return std::nullopt;
    };
    std::optional<std::string> error;
    for (const wayland::KeyStroke& stroke : strokes) {
        if ((error = release(stroke.modifiers))) break;
        bool pressedModifier = false;
        for (const std::uint32_t modifier : stroke.modifiers) {
            if (std::find(held.begin(), held.end(), modifier) != held.end()) continue;
            if ((error = send(modifier, true))) break;
            held.push_back(modifier);
            pressedModifier = true;
        }
        if (error) break;
        if (pressedModifier) settle();
        if ((error = send(stroke.key, true)) || (error = send(stroke.key, false))) break;
    }
    if (!error) error = release({});
    if (error) {
        // No modifier may stay down in the focused application.
        for (const std::uint32_t key : held) send(key, false);
        // The desktop may have ended the session (the user stopped it): start anew next time.
        state_->dropSession();
        return PortalOutcome{PortalStatus::denied, "Typing through the remote desktop session: " + *error};
    }
    return PortalOutcome{PortalStatus::success, {}};
}

}  // namespace platform::desktop::portal
