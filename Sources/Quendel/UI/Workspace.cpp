/*
 * Carries out the desktop requests the interface makes: opening a path, revealing it in the file
 * manager, finding its icon and shortening it with "~". Open and reveal first call a replaceable
 * function kept in a function-local static, and reach the desktop only while that function is
 * empty. The setters swap a new function in and hand back the old one, so a caller can put it back
 * afterwards. Reveal asks the file manager over the session bus without blocking, and falls back
 * to opening the holding folder.
 */
#include "Quendel/UI/Workspace.hpp"

#include "Platform/Files/Files.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QUrl>

namespace quendel::ui::Workspace {

namespace {

// A function-local static gives one shared hook, built empty on first use, so there is no
// initialisation-order problem between translation units.
std::function<void(const std::filesystem::path&)>& opener() {
    static std::function<void(const std::filesystem::path&)> current;
    return current;
}

std::function<void(const std::filesystem::path&)>& revealer() {
    static std::function<void(const std::filesystem::path&)> current;
    return current;
}

QUrl fileURL(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

}  // namespace

void reveal(const std::filesystem::path& path) {
    if (revealer()) {
        revealer()(path);
        return;
    }
    // A bare name such as "notes.txt" has no parent, so the fallback opens the path itself.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : path;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(fileURL(folder));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{fileURL(path).toString()} << QString();
    // Asked without waiting; a desktop without such a file manager gets the folder opened instead.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    // The folder is captured by value because the reply arrives after reveal has returned; the
    // watcher deletes itself once the call ends, whether it succeeded or failed.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher* finished) {
        if (finished->isError()) QDesktopServices::openUrl(fileURL(folder));
        finished->deleteLater();
    });
}

std::function<void(const std::filesystem::path&)> setRevealer(std::function<void(const std::filesystem::path&)> next) {
    return std::exchange(revealer(), std::move(next));
}

void open(const std::filesystem::path& path) {
    if (opener()) {
        opener()(path);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path.string())));
}

std::function<void(const std::filesystem::path&)> setOpener(std::function<void(const std::filesystem::path&)> next) {
    return std::exchange(opener(), std::move(next));
}

QIcon iconForFile(const std::filesystem::path& path) {
    // One provider is built on first use and shared by every later call.
    static const QFileIconProvider provider;
    const QFileInfo info(QString::fromStdString(path.string()));
    if (info.exists()) return provider.icon(info);
    return provider.icon(QFileIconProvider::Folder);
}

std::string abbreviatingWithTilde(const std::filesystem::path& path) {
    const std::string home = platform::files::homeDirectory().lexically_normal().string();
    std::string text = path.string();
    // An empty or root home is left alone, since every absolute path would start with it.
    if (home.empty() || home == "/") return text;
    std::string trimmedHome = home;
    while (trimmedHome.size() > 1 && trimmedHome.back() == '/') trimmedHome.pop_back();
    if (text == trimmedHome) return "~";
    // The match must end at a "/" boundary: with home "/home/u", "/home/u/x" becomes "~/x", but
    // "/home/uv/x" is kept as it is.
    if (text.size() > trimmedHome.size() && text.compare(0, trimmedHome.size(), trimmedHome) == 0 &&
        text[trimmedHome.size()] == '/') {
        return "~" + text.substr(trimmedHome.size());
    }
    return text;
}

}  // namespace quendel::ui::Workspace
