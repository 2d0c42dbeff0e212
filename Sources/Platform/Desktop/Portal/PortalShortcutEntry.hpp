#pragma once

#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <optional>

class QDBusArgument;

namespace platform::desktop::portal {

// One element of the GlobalShortcuts interface's shortcut lists (D-Bus signature "(sa{sv})"): the shortcut's id
// and its properties ("description", "preferred_trigger", "trigger_description").
struct PortalShortcutEntry {
    QString id;
    QVariantMap properties;

    // Registers the type with Qt D-Bus; safe to call more than once.
    static void registerType();

    // The list carried by a value read from the bus, or nothing when it does not have the signature
    // "a(sa{sv})" (a portal that sends something else is treated as having sent no list).
    static std::optional<QList<PortalShortcutEntry>> listFrom(const QVariant& value);
};

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcutEntry& entry);
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcutEntry& entry);

}  // namespace platform::desktop::portal

Q_DECLARE_METATYPE(platform::desktop::portal::PortalShortcutEntry)
