#pragma once

// What a compositor shows on its screen, read back as a person would see it: KWin through its screenshot
// interface, sway through grim, GNOME Shell through its own.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QImage>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace quendel::ui::testing {

// The whole of KWin's screen as it shows it, through its screenshot interface: the pixels come down a pipe.
inline QImage kwinScreen() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {};
    QDBusPendingCall pending = [&] {
        // The message holds a copy of the pipe's writing end: it goes once sent, so that the end of the pixels
        // shows when KWin closes its own.
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
            QStringLiteral("org.kde.KWin.ScreenShot2"), QStringLiteral("CaptureWorkspace"));
        call.setArguments({QVariantMap(), QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))});
        ::close(ends[1]);
        return QDBusConnection::sessionBus().asyncCall(call, 10000);
    }();
    // Read while the reply is awaited: KWin writes the pixels as it answers, more than a pipe holds. The reply
    // tells how many there are (the pipe's end need not show: the bus may hold a copy of the writing end).
    const auto shape = [&] { return qdbus_cast<QVariantMap>(pending.reply().arguments().value(0)); };
    const auto expected = [&] {
        if (!pending.isFinished()) return std::size_t(-1);
        return std::size_t(std::max(0, shape().value(QStringLiteral("stride")).toInt())) *
               std::size_t(std::max(0, shape().value(QStringLiteral("height")).toInt()));
    };
    std::string pixels;
    QElapsedTimer waited;
    waited.start();
    while (pixels.size() < expected() && waited.elapsed() < 15000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd readable{ends[0], POLLIN, 0};
        if (::poll(&readable, 1, 10) < 0) break;
        if (!readable.revents) continue;
        char chunk[65536];
        const ssize_t got = ::read(ends[0], chunk, sizeof chunk);
        if (got <= 0) break;
        pixels.append(chunk, std::size_t(got));
    }
    ::close(ends[0]);
    if (!pending.isFinished() || pending.isError()) return {};
    const int width = shape().value(QStringLiteral("width")).toInt();
    const int height = shape().value(QStringLiteral("height")).toInt();
    const int stride = shape().value(QStringLiteral("stride")).toInt();
    const auto format = QImage::Format(shape().value(QStringLiteral("format")).toInt());
    if (width <= 0 || height <= 0 || pixels.size() < expected()) return {};
    return QImage(reinterpret_cast<const uchar*>(pixels.data()), width, height, stride, format).copy();
}

// The whole of sway's screen, through grim (a program of the compositor's session); `scratch` holds the file.
inline QImage swayScreen(const std::filesystem::path& scratch) {
    const auto file = scratch / "screen.png";
    std::filesystem::remove(file);
    if (std::system(("grim " + file.string() + " 2>/dev/null").c_str()) != 0) return {};
    return QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32);
}

// The whole of GNOME Shell's screen, through its screenshot interface on the session bus. The shell lets only
// the names of GNOME's own tools ask: this process takes GNOME's screenshot tool's name first.
inline QImage gnomeShellScreen(const std::filesystem::path& scratch) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.registerService(QStringLiteral("org.gnome.Screenshot"));
    const auto file = scratch / "screen.png";
    std::filesystem::remove(file);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell.Screenshot"),
                                                       QStringLiteral("/org/gnome/Shell/Screenshot"),
                                                       QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("Screenshot"));
    call.setArguments({false, false, QString::fromStdString(file.string())});
    QDBusPendingCall pending = bus.asyncCall(call, 15000);
    QElapsedTimer waited;
    waited.start();
    while (!pending.isFinished() && waited.elapsed() < 16000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const QDBusPendingReply<bool, QString> reply(pending);
    if (!reply.isValid() || !reply.argumentAt<0>()) return {};
    return QImage(reply.argumentAt<1>()).convertToFormat(QImage::Format_RGB32);
}

}  // namespace quendel::ui::testing
