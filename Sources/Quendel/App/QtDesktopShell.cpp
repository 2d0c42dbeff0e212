#include "Quendel/App/QtDesktopShell.hpp"

#include "Quendel/App/SingleInstance.hpp"
#include "Quendel/Core/Support/Log.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>

namespace quendel {

namespace {

QPixmap drawIcon(AppIconVariant variant, int side) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = variant == AppIconVariant::dark;
    const QColor ground = dark ? QColor(0x1c, 0x1c, 0x1e) : QColor(0xf2, 0xf2, 0xf7);
    const QColor ink = dark ? QColor(0xf2, 0xf2, 0xf7) : QColor(0x1c, 0x1c, 0x1e);
    const double s = side;
    QPainterPath tile;
    tile.addRoundedRect(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88), s * 0.2, s * 0.2);
    painter.fillPath(tile, ground);
    // A microphone capsule with its stand.
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawRoundedRect(QRectF(s * 0.40, s * 0.22, s * 0.20, s * 0.36), s * 0.10, s * 0.10);
    QPen stand(ink, s * 0.045, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(stand);
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(QRectF(s * 0.32, s * 0.32, s * 0.36, s * 0.34), 180 * 16, 180 * 16);
    painter.drawLine(QPointF(s * 0.5, s * 0.66), QPointF(s * 0.5, s * 0.76));
    painter.drawLine(QPointF(s * 0.40, s * 0.77), QPointF(s * 0.60, s * 0.77));
    return pixmap;
}

}  // namespace

QIcon QtDesktopShell::icon(AppIconVariant variant) {
    QIcon icon;
    for (int side : {16, 32, 64, 128, 256, 512}) icon.addPixmap(drawIcon(variant, side));
    return icon;
}

void QtDesktopShell::setAppIcon(AppIconVariant variant) {
    const QIcon drawn = icon(variant);
    QApplication::setWindowIcon(drawn);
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
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

std::optional<std::string> QtDesktopShell::bundleVersion() const {
    const QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty()) return std::nullopt;
    return version.toStdString();
}

void QtDesktopShell::startNewInstance(std::function<void(bool launched)> completion) {
    QProcess process;
    process.setProgram(QCoreApplication::applicationFilePath());
    process.setArguments(QCoreApplication::arguments().mid(1));
    // The new instance waits for this one to end instead of asking it to show its window.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(SingleInstance::relaunchVariable), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    completion(process.startDetached());
}

void QtDesktopShell::terminate() {
    QCoreApplication::quit();
}

}  // namespace quendel
