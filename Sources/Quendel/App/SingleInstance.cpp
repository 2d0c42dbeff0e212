#include "Quendel/App/SingleInstance.hpp"

#include "Quendel/Core/Support/Log.hpp"
#include "Quendel/Core/Support/Support.hpp"

#include <QByteArray>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <chrono>

namespace quendel {

namespace {

const QByteArray showRequest = QByteArrayLiteral("show\n");
const QByteArray toggleRequest = QByteArrayLiteral("toggle-dictation\n");
const qsizetype longestRequest = std::max(showRequest.size(), toggleRequest.size());
constexpr std::chrono::milliseconds reachLimit{2000};

int remainingMilliseconds(std::chrono::steady_clock::time_point deadline) {
    using std::chrono::milliseconds;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<milliseconds::rep>(left.count(), 0));
}

}  // namespace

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
                if (line == showRequest) answer_(Request::show);
                if (line == toggleRequest) answer_(Request::toggleDictation);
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
    socket.write(request == Request::show ? showRequest : toggleRequest);
    if (!socket.waitForBytesWritten(remainingMilliseconds(deadline))) return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(remainingMilliseconds(deadline));
    return true;
}

void SingleInstance::onRequest(std::function<void(Request)> answer) { answer_ = std::move(answer); }

void SingleInstance::onShowRequest(std::function<void()> show) {
    if (!show) return onRequest({});
    onRequest([show = std::move(show)](Request request) {
        if (request == Request::show) show();
    });
}

}  // namespace quendel
