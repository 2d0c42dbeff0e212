#include "Platform/Desktop/Portal/PortalRemoteDesktop.hpp"

#include "Platform/Desktop/Portal/PortalClient.hpp"
#include "Platform/Text/Unicode.hpp"

#include <QDBusObjectPath>
#include <QVariant>

#include <linux/input-event-codes.h>

#include <array>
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

PortalOutcome PortalRemoteDesktop::start() {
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

    const auto started = client.request(interface, QStringLiteral("Start"), {sessionPath, QString()}, {},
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

PortalOutcome PortalRemoteDesktop::typePasteShortcut() {
    if (auto outcome = start(); !outcome.succeeded()) return outcome;
    std::lock_guard lock(state_->mutex);
    const QVariant sessionPath = QVariant::fromValue(QDBusObjectPath(state_->session));
    constexpr std::array<std::pair<int, uint>, 4> keys{{{KEY_LEFTCTRL, 1}, {KEY_V, 1}, {KEY_V, 0}, {KEY_LEFTCTRL, 0}}};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto [code, pressed] = keys[i];
        const auto error = state_->client->call(QString::fromLatin1(portalObjectPath), QString::fromLatin1(remoteDesktopInterface),
                                                QStringLiteral("NotifyKeyboardKeycode"),
                                                {sessionPath, QVariantMap{}, code, pressed});
        if (error) {
            // Control must not stay down in the focused application.
            if (i > 0) {
                state_->client->call(QString::fromLatin1(portalObjectPath), QString::fromLatin1(remoteDesktopInterface),
                                     QStringLiteral("NotifyKeyboardKeycode"),
                                     {sessionPath, QVariantMap{}, static_cast<int>(KEY_LEFTCTRL), 0u});
            }
            // The desktop may have ended the session (the user stopped it): start anew next time.
            state_->dropSession();
            return PortalOutcome{PortalStatus::denied, "Typing the paste shortcut: " + *error};
        }
    }
    return PortalOutcome{PortalStatus::success, {}};
}

std::uint32_t PortalRemoteDesktop::keysymFor(char32_t codePoint) {
    switch (codePoint) {
        case U'\n': return 0xff0d;  // Return
        case U'\t': return 0xff09;  // Tab
        default: break;
    }
    if (codePoint < 0x20 || codePoint == 0x7f || (codePoint >= 0x80 && codePoint < 0xa0)) return 0;
    if (codePoint < 0x100) return codePoint;  // Latin-1 keysyms are their code points
    if (codePoint > 0x10ffff) return 0;
    return 0x01000000 | codePoint;  // every other character has the keysym of its code point
}

PortalOutcome PortalRemoteDesktop::typeText(const std::string& text) {
    if (auto outcome = start(); !outcome.succeeded()) return outcome;
    std::lock_guard lock(state_->mutex);
    const QVariant sessionPath = QVariant::fromValue(QDBusObjectPath(state_->session));
    for (const char32_t codePoint : platform::text::codePoints(text)) {
        const std::uint32_t keysym = keysymFor(codePoint);
        if (keysym == 0) continue;  // control characters type nothing
        for (const uint pressed : {1u, 0u}) {
            const auto error = state_->client->call(QString::fromLatin1(portalObjectPath),
                                                    QString::fromLatin1(remoteDesktopInterface),
                                                    QStringLiteral("NotifyKeyboardKeysym"),
                                                    {sessionPath, QVariantMap{}, static_cast<int>(keysym), pressed});
            if (error) {
                state_->dropSession();
                return PortalOutcome{PortalStatus::denied, "Typing the text: " + *error};
            }
        }
    }
    return PortalOutcome{PortalStatus::success, {}};
}

}  // namespace platform::desktop::portal
