#include "Platform/Desktop/Portal/PortalShortcutEntry.hpp"

#include <QDBusArgument>
#include <QDBusMetaType>

namespace platform::desktop::portal {

void PortalShortcutEntry::registerType() {
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalShortcutEntry>();
        qDBusRegisterMetaType<QList<PortalShortcutEntry>>();
        return true;
    }();
    (void)registered;
}

std::optional<QList<PortalShortcutEntry>> PortalShortcutEntry::listFrom(const QVariant& value) {
    registerType();
    if (value.metaType() == QMetaType::fromType<QList<PortalShortcutEntry>>()) {
        return value.value<QList<PortalShortcutEntry>>();
    }
    if (value.metaType() != QMetaType::fromType<QDBusArgument>()) return std::nullopt;
    const auto argument = value.value<QDBusArgument>();
    // Checked first: reading a value of another shape would only give Qt's warnings and empty fields.
    if (argument.currentSignature() != QLatin1String("a(sa{sv})")) return std::nullopt;
    QList<PortalShortcutEntry> entries;
    argument.beginArray();
    while (!argument.atEnd()) {
        PortalShortcutEntry entry;
        argument >> entry;
        entries.push_back(std::move(entry));
    }
    argument.endArray();
    return entries;
}

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcutEntry& entry) {
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcutEntry& entry) {
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

}  // namespace platform::desktop::portal
