/*
 * Serves the model's desktop requests through Qt. Icons are drawn at six sizes and set on the
 * application and, once one is attached, on the tray. Links go to QDesktopServices. activate and
 * notify depend on the main window set earlier, and the notifications object is made on first use.
 * Starting again launches a detached copy of this executable, marked by an environment variable.
 */
#include "Quendel/App/QtDesktopShell.hpp"

#include "Quendel/App/SingleInstance.hpp"
#include "Quendel/Core/Support/Log.hpp"
#include "Quendel/Localization/ProductName.hpp"
#include "Quendel/UI/Design/AppIcon.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>

namespace quendel {

namespace {

QPixmap drawIcon(AppIconVariant variant, int side) {
    return QPixmap::fromImage(ui::AppIcon::draw(side, variant));
}

}  // namespace

QIcon QtDesktopShell::icon(AppIconVariant variant) {
    QIcon icon;
    // All six sides go into one QIcon, so Qt can pick the pixmap closest to each size it needs.
    for (int side : {16, 32, 64, 128, 256, 512}) icon.addPixmap(drawIcon(variant, side));
    return icon;
}

void QtDesktopShell::setAppIcon(AppIconVariant variant) {
    const QIcon drawn = icon(variant);
    QApplication::setWindowIcon(drawn);
    // tray_ is a QPointer, so a tray that was never set, or is already destroyed, reads as null
    // and is skipped.
    if (tray_) tray_->setIcon(drawn);
}

void QtDesktopShell::openURL(const std::string& url) {
    const QUrl target(QString::fromStdString(url));
    // The system's privacy panes have no counterpart on this desktop: nothing to open.
    if (target.scheme().startsWith(QStringLiteral("x-apple"))) return;
    if (!QDesktopServices::openUrl(target)) Log::logger().error("Не удалось открыть " + url);
}

void QtDesktopShell::activate() {
    if (!window_) return;
    // Only the minimised bit is cleared, so states such as maximised or full screen survive the
    // restore.
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void QtDesktopShell::notify(const std::string& text) {
    // The active main window shows it as a toast, where the user looks already.
    if (window_ && window_->isVisible() && window_->isActiveWindow()) return;
    if (!notifications_) notifications_ = std::make_unique<platform::desktop::DesktopNotifications>();
    notifications_->show(QUENDEL_PRODUCT_NAME, text);
}

std::optional<std::string> QtDesktopShell::bundleVersion() const {
    const QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty()) return std::nullopt;
    return version.toStdString();
}

void QtDesktopShell::startNewInstance(std::function<void(bool launched)> completion) {
    QProcess process;
    process.setProgram(QCoreApplication::applicationFilePath());
    // mid(1) drops the program name, so the copy gets only the arguments that followed it.
    process.setArguments(QCoreApplication::arguments().mid(1));
    // The new instance waits for this one to end instead of asking it to show its window.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(SingleInstance::relaunchVariable), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    // startDetached lets the new process outlive this QProcess, which ends with the method. Its
    // success is passed straight to completion.
    completion(process.startDetached());
}

void QtDesktopShell::terminate() {
    QCoreApplication::quit();
}

}  // namespace quendel
