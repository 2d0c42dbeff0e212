#include "Platform/Desktop/KdeShortcuts/KdeGlobalShortcuts.hpp"

#include "Platform/Desktop/KeyCodes.hpp"
#include "Platform/Desktop/Portal/PortalClient.hpp"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QKeySequence>
#include <QStringList>

#include <X11/keysym.h>

#include <mutex>
#include <set>

namespace platform::desktop::kde {

namespace {

constexpr char serviceName[] = "org.kde.kglobalaccel";
constexpr char servicePath[] = "/kglobalaccel";
constexpr char serviceInterface[] = "org.kde.KGlobalAccel";
constexpr char componentInterface[] = "org.kde.kglobalaccel.Component";
constexpr char friendlyComponentName[] = "Quendel";
// setShortcut's flag: the action is there now. Without "no autoloading" a key the user chose in the
// desktop's settings is kept in place of the one asked for.
constexpr uint setPresent = 2;
// Qt's modifier bits in a key code, as the service stores them.
constexpr int shiftBit = 0x02000000;
constexpr int controlBit = 0x04000000;
constexpr int altBit = 0x08000000;
constexpr int metaBit = 0x10000000;

QStringList actionId(const portal::ShortcutRequest& request) {
    return {QString::fromLatin1(KdeGlobalShortcuts::componentName), QString::fromStdString(request.id),
            QString::fromLatin1(friendlyComponentName), QString::fromStdString(request.description)};
}

// The keys of an "ai" reply, read whether Qt demarshalled the list itself or left it as an argument.
std::vector<int> keysIn(const QVariant& value) {
    QList<int> keys;
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        if (argument.currentSignature() != QLatin1String("ai")) return {};
        argument >> keys;
    } else if (value.metaType() == QMetaType::fromType<QList<int>>()) {
        keys = value.value<QList<int>>();
    }
    std::vector<int> nonZero;
    for (int key : keys)
        if (key != 0) nonZero.push_back(key);
    return nonZero;
}

// A stored combination as this desktop's users write it: "Ctrl+Alt+Super+D".
std::string describe(int key) {
    std::string text;
    if (key & controlBit) text += "Ctrl+";
    if (key & altBit) text += "Alt+";
    if (key & shiftBit) text += "Shift+";
    if (key & metaBit) text += "Super+";
    const int plain = key & ~(controlBit | altBit | shiftBit | metaBit | 0x20000000);  // 0x20000000: the keypad bit
    return text + QKeySequence(plain).toString(QKeySequence::PortableText).toStdString();
}

// The Qt key code of an X keysym for the keys a shortcut can use; nothing for others.
std::optional<int> qtKeyForKeysym(std::uint32_t keysym) {
    if (keysym >= 0x20 && keysym <= 0x7e) {
        const auto c = static_cast<int>(keysym);
        return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
    }
    if (keysym >= XK_F1 && keysym <= XK_F35) return int(Qt::Key_F1) + int(keysym - XK_F1);
    struct Named {
        std::uint32_t keysym;
        Qt::Key key;
    };
    static constexpr Named named[] = {
        {XK_Return, Qt::Key_Return}, {XK_Escape, Qt::Key_Escape}, {XK_Tab, Qt::Key_Tab},
        {XK_BackSpace, Qt::Key_Backspace}, {XK_Insert, Qt::Key_Insert}, {XK_Delete, Qt::Key_Delete},
        {XK_Home, Qt::Key_Home}, {XK_End, Qt::Key_End}, {XK_Prior, Qt::Key_PageUp}, {XK_Next, Qt::Key_PageDown},
        {XK_Left, Qt::Key_Left}, {XK_Up, Qt::Key_Up}, {XK_Right, Qt::Key_Right}, {XK_Down, Qt::Key_Down},
        {XK_Pause, Qt::Key_Pause}, {XK_Print, Qt::Key_Print},
    };
    for (const Named& entry : named)
        if (entry.keysym == keysym) return int(entry.key);
    return std::nullopt;
}

}  // namespace

struct KdeGlobalShortcuts::State {
    explicit State(Handler handler) : delivery(std::make_shared<portal::ShortcutDelivery>(std::move(handler))) {}

    std::unique_ptr<portal::PortalClient> client;
    std::shared_ptr<portal::ShortcutDelivery> delivery;
    std::string unavailableReason;

    std::mutex mutex;  // what follows
    std::vector<portal::BoundShortcut> bound;
    std::set<std::string> registered;  // ids this process registered with the service
    std::unique_ptr<portal::PortalClient::Subscription> pressed;
    std::unique_ptr<portal::PortalClient::Subscription> released;

    std::function<void(const QDBusMessage&)> forwarder(bool isRelease) {
        return [delivery = delivery, isRelease](const QDBusMessage& signal) {
            const QVariantList arguments = signal.arguments();
            if (arguments.size() < 2 || arguments[0].toString() != QLatin1String(componentName)) return;
            if (arguments[1].metaType() != QMetaType::fromType<QString>()) return;
            delivery->post(arguments[1].toString().toStdString(), isRelease);
        };
    }

    // Listens to the component's presses and releases once it exists; the caller holds `mutex`.
    std::optional<std::string> listen() {
        if (pressed) return std::nullopt;
        const auto reply = client->invoke(QString::fromLatin1(servicePath), QString::fromLatin1(serviceInterface),
                                          QStringLiteral("getComponent"), {QString::fromLatin1(componentName)});
        if (!reply.arguments) return "KDE's shortcut service did not name Quendel's component: " + reply.error;
        const QVariant path = reply.arguments->value(0);
        if (path.metaType() != QMetaType::fromType<QDBusObjectPath>()) return "KDE's shortcut service gave no component";
        const QString object = path.value<QDBusObjectPath>().path();
        const QString interface = QString::fromLatin1(componentInterface);
        pressed = client->subscribe(object, interface, QStringLiteral("globalShortcutPressed"), forwarder(false));
        released = client->subscribe(object, interface, QStringLiteral("globalShortcutReleased"), forwarder(true));
        return std::nullopt;
    }
};

KdeGlobalShortcuts::KdeGlobalShortcuts(Handler handler, std::string busAddress, std::chrono::milliseconds callTimeout)
    : state_(std::make_unique<State>(std::move(handler))) {
    qDBusRegisterMetaType<QList<int>>();
    state_->client = std::make_unique<portal::PortalClient>(std::move(busAddress), callTimeout, QString::fromLatin1(serviceName));
    if (!state_->client->isConnected()) {
        state_->unavailableReason = "KDE's shortcut service: " + state_->client->connectionError();
    } else if (!state_->client->serviceRuns()) {
        state_->unavailableReason = "KDE's shortcut service: not running on the session bus (a KDE Plasma session runs it)";
    }
}

KdeGlobalShortcuts::~KdeGlobalShortcuts() {
    state_->delivery->clear();
    std::lock_guard lock(state_->mutex);
    state_->pressed.reset();
    state_->released.reset();
}

bool KdeGlobalShortcuts::isAvailable() const { return state_->unavailableReason.empty(); }

std::string KdeGlobalShortcuts::unavailableReason() const { return state_->unavailableReason; }

std::optional<int> KdeGlobalShortcuts::serviceKey(std::uint16_t keyCode, std::uint32_t modifiers) {
    const auto keysyms = keysymsForKeyCode(keyCode);
    if (keysyms.empty()) return std::nullopt;
    auto key = qtKeyForKeysym(keysyms.front());
    if (!key) return std::nullopt;
    if (modifiers & HotKeyModifier::control) *key |= controlBit;
    if (modifiers & HotKeyModifier::option) *key |= altBit;
    if (modifiers & HotKeyModifier::shift) *key |= shiftBit;
    if (modifiers & HotKeyModifier::command) *key |= metaBit;
    return key;
}

portal::PortalOutcome KdeGlobalShortcuts::bind(const std::vector<portal::ShortcutRequest>& shortcuts) {
    using portal::PortalOutcome;
    using portal::PortalStatus;
    if (!isAvailable()) return PortalOutcome{PortalStatus::unavailable, state_->unavailableReason};
    std::lock_guard lock(state_->mutex);
    const QString path = QString::fromLatin1(servicePath);
    const QString interface = QString::fromLatin1(serviceInterface);
    auto failed = [](const std::string& step, const std::string& error) {
        return PortalOutcome{PortalStatus::unavailable, "KDE's shortcut service: " + step + ": " + error};
    };
    std::vector<portal::BoundShortcut> bound;
    std::set<std::string> wanted;
    for (const auto& shortcut : shortcuts) {
        wanted.insert(shortcut.id);
        const QStringList action = actionId(shortcut);
        if (auto reply = state_->client->invoke(path, interface, QStringLiteral("doRegister"), {action}); !reply.arguments)
            return failed("registering " + shortcut.id, reply.error);
        state_->registered.insert(shortcut.id);
        if (const auto key = shortcut.keyCode ? serviceKey(*shortcut.keyCode, shortcut.modifiers) : std::nullopt) {
            const auto reply = state_->client->invoke(path, interface, QStringLiteral("setShortcut"),
                                                      {action, QVariant::fromValue(QList<int>{*key}), setPresent});
            if (!reply.arguments) return failed("setting the keys of " + shortcut.id, reply.error);
        }
        // What the service holds now is what the desktop confirmed: another program may hold the keys already.
        const auto held = state_->client->invoke(path, interface, QStringLiteral("shortcut"), {action});
        if (!held.arguments) return failed("reading the keys of " + shortcut.id, held.error);
        const std::vector<int> keys = keysIn(held.arguments->value(0));
        if (keys.empty()) continue;
        bound.push_back({shortcut.id, shortcut.description, describe(keys.front())});
    }
    // A combination the user no longer uses leaves the desktop's list, and its keys are free again.
    for (auto it = state_->registered.begin(); it != state_->registered.end();) {
        if (wanted.count(*it)) {
            ++it;
            continue;
        }
        state_->client->invoke(path, interface, QStringLiteral("unregister"),
                               {QString::fromLatin1(componentName), QString::fromStdString(*it)});
        it = state_->registered.erase(it);
    }
    if (auto problem = state_->listen()) return PortalOutcome{PortalStatus::unavailable, *problem};
    state_->bound = std::move(bound);
    return PortalOutcome{PortalStatus::success, {}};
}

std::vector<portal::BoundShortcut> KdeGlobalShortcuts::boundShortcuts() const {
    std::lock_guard lock(state_->mutex);
    return state_->bound;
}

}  // namespace platform::desktop::kde
