#include "Quendel/App/SingleInstance.hpp"

#include "Quendel/Core/Support/Log.hpp"
#include "Quendel/Core/Support/Support.hpp"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quendel {

namespace {

const QByteArray showRequest = QByteArrayLiteral("show\n");
const QByteArray toggleRequest = QByteArrayLiteral("toggle-dictation\n");
// "toggle-dictation <seconds since boot>\n": when the asking process started.
const QByteArray toggleRequestAt = QByteArrayLiteral("toggle-dictation ");
constexpr qsizetype longestStart = 24;
const qsizetype longestRequest = std::max(showRequest.size(), toggleRequestAt.size() + longestStart + 1);
constexpr std::chrono::milliseconds reachLimit{2000};

// When this process started, in seconds since boot: the 22nd field of /proc/self/stat, in clock ticks.
SingleInstance::StartedAt readProcessStart() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray line = stat.read(4096);
    // The command name in parentheses may hold spaces: the fields are counted after its closing one.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0) return std::nullopt;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    constexpr qsizetype startField = 22 - 3;  // the fields after ")" begin with the 3rd
    if (fields.size() <= startField) return std::nullopt;
    bool ok = false;
    const qulonglong ticks = fields[startField].toULongLong(&ok);
    const long perSecond = sysconf(_SC_CLK_TCK);
    if (!ok || perSecond <= 0) return std::nullopt;
    return static_cast<double>(ticks) / static_cast<double>(perSecond);
}

// The start a toggle request names; nothing for one without, or with no number of a sane size.
SingleInstance::StartedAt startNamedIn(const QByteArray& line) {
    if (!line.startsWith(toggleRequestAt) || !line.endsWith('\n')) return std::nullopt;
    const QByteArray number = line.mid(toggleRequestAt.size()).chopped(1);
    bool ok = false;
    const double seconds = number.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0) return std::nullopt;
    return seconds;
}

int remainingMilliseconds(std::chrono::steady_clock::time_point deadline) {
    using std::chrono::milliseconds;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<milliseconds::rep>(left.count(), 0));
}

}  // namespace

SingleInstance::StartedAt SingleInstance::processStart() { return readProcessStart(); }

bool SingleInstance::takeRelaunchFlag() {
    const bool set = qEnvironmentVariableIsSet(relaunchVariable);
    qunsetenv(relaunchVariable);
    return set;
}

SingleInstance::SingleInstance() : SingleInstance(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)) {}

SingleInstance::SingleInstance(const QString& folder) {
    const auto name = QString::fromUtf8(Support::identifier.data(), static_cast<qsizetype>(Support::identifier.size()));
    const QString base = QDir(folder).filePath(name);
    lockPath_ = base + QStringLiteral(".lock");
    socketPath_ = base + QStringLiteral(".socket");
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim(double patienceSeconds) {
    if (lock_) return true;
    auto lock = std::make_unique<QLockFile>(lockPath_);
    // Only a lock whose process is gone is stale, however long the running instance has held it.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(static_cast<int>(patienceSeconds * 1000))) {
        if (lock->error() == QLockFile::LockFailedError) return false;
        // A runtime folder that cannot hold the lock must not keep the application from starting.
        Log::logger().error("Не удалось создать " + lockPath_.toStdString() +
                            ": запускаюсь без проверки второго экземпляра");
        return true;
    }
    lock_ = std::move(lock);
    // With the lock held, a socket file still there was left by an instance that is gone.
    QLocalServer::removeServer(socketPath_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath_)) {
        Log::logger().error("Не удалось открыть " + socketPath_.toStdString() + ": " +
                            server_->errorString().toStdString());
        server_.reset();
        return true;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (!socket->canReadLine()) {
                    // Nothing but one short line is ever sent.
                    if (socket->bytesAvailable() > longestRequest) socket->abort();
                    return;
                }
                const QByteArray line = socket->readLine(longestRequest + 1);
                socket->disconnectFromServer();
                if (!answer_) return;
                if (line == showRequest) answer_(Request::show, std::nullopt);
                if (line == toggleRequest) answer_(Request::toggleDictation, std::nullopt);
                if (const auto startedAt = startNamedIn(line)) answer_(Request::toggleDictation, startedAt);
            });
        }
    });
    return true;
}

bool SingleInstance::ask(Request request) const {
    const auto deadline = std::chrono::steady_clock::now() + reachLimit;
    QLocalSocket socket;
    while (true) {
        socket.connectToServer(socketPath_);
        if (socket.waitForConnected(remainingMilliseconds(deadline))) break;
        if (remainingMilliseconds(deadline) == 0) return false;
        // The running instance may be between taking its lock and listening.
        QThread::msleep(50);
    }
    QByteArray line = request == Request::show ? showRequest : toggleRequest;
    if (request == Request::toggleDictation) {
        if (const auto startedAt = processStart()) line = toggleRequestAt + QByteArray::number(*startedAt, 'f', 3) + '\n';
    }
    socket.write(line);
    if (!socket.waitForBytesWritten(remainingMilliseconds(deadline))) return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(remainingMilliseconds(deadline));
    return true;
}

void SingleInstance::onRequest(std::function<void(Request, StartedAt)> answer) { answer_ = std::move(answer); }

void SingleInstance::onShowRequest(std::function<void()> show) {
    if (!show) return onRequest({});
    onRequest([show = std::move(show)](Request request, StartedAt) {
        if (request == Request::show) show();
    });
}

}  // namespace quendel
