#include "Quendel/App/SingleInstance.hpp"

#include "Quendel/Core/Support/Log.hpp"
#include "Quendel/Launch/InstancePlace.hpp"

#include <QByteArray>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>

namespace quendel {

namespace {

QString fromPath(const std::filesystem::path& path) { return QFile::decodeName(path.c_str()); }
std::filesystem::path toPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The queue of connections not yet taken: the commands of a held shortcut come in bursts.
constexpr int waitingConnections = 64;
// How long the instance takes no new connection after it ran out of descriptors: long enough for connections
// being served, or idle ones hung up on, to give some back; the waiting ones stay queued meanwhile.
constexpr std::chrono::milliseconds pauseWhenOutOfDescriptors{100};

// A listening socket at `path` that only this user may connect to; -1 (errno set) where there is none.
int listenAt(const QByteArray& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0) return -1;
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.constData(), 0600) != 0 || ::listen(descriptor, waitingConnections) != 0) {
        const int error = errno;
        ::close(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}

}  // namespace

bool SingleInstance::takeRelaunchFlag() {
    const bool set = qEnvironmentVariableIsSet(relaunchVariable);
    qunsetenv(relaunchVariable);
    return set;
}

QString SingleInstance::privateFolder() { return fromPath(InstancePlace::ownFolder()); }

SingleInstance::Search SingleInstance::findRunning() {
    const InstancePlace::Search places = InstancePlace::search();
    Search search{nullptr, places.doubt};
    for (const auto& folder : places.folders) {
        auto instance = std::make_unique<SingleInstance>(fromPath(folder));
        QLockFile lock(instance->lockPath_);
        // As claim() judges it: only a lock whose process is gone is stale. One that is free is let go at once.
        lock.setStaleLockTime(0);
        if (lock.tryLock(0)) continue;
        if (lock.error() == QLockFile::LockFailedError) return {std::move(instance), {}};
        search.doubt = "Не удалось проверить блокировку " + instance->lockPath_.toStdString();
    }
    return search;
}

QString SingleInstance::launchActivationToken() {
    for (const char* variable : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const QByteArray token = qgetenv(variable);
        if (InstanceRequest::isTravellingToken(std::string_view(token.constData(), static_cast<std::size_t>(token.size()))))
            return QString::fromLatin1(token);
    }
    return {};
}

SingleInstance::SingleInstance() : SingleInstance(privateFolder()) {}

SingleInstance::SingleInstance(const QString& folder) {
    if (folder.isEmpty()) return;
    lockPath_ = fromPath(InstancePlace::lockFile(toPath(folder)));
    socketPath_ = fromPath(InstancePlace::socketFile(toPath(folder)));
}

SingleInstance::~SingleInstance() {
    newConnections_.reset();
    connections_.reset();
    if (listener_ >= 0) {
        ::close(listener_);
        ::unlink(QFile::encodeName(socketPath_).constData());
    }
}

bool SingleInstance::claim(double patienceSeconds) {
    if (lock_) return true;
    if (lockPath_.isEmpty()) {
        Log::logger().error("Нет папки, доступной только этому пользователю: запускаюсь без проверки второго "
                            "экземпляра, и следующий запуск не сможет до меня достучаться");
        return true;
    }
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
    const QByteArray socketName = QFile::encodeName(socketPath_);
    ::unlink(socketName.constData());
    listener_ = listenAt(socketName);
    if (listener_ < 0) {
        Log::logger().error("Не удалось открыть " + socketPath_.toStdString() + ": " + std::strerror(errno) +
                            "; следующий запуск не сможет до меня достучаться");
        return true;
    }
    connections_ = std::make_unique<QObject>();
    newConnections_ = std::make_unique<QSocketNotifier>(listener_, QSocketNotifier::Read);
    QObject::connect(newConnections_.get(), &QSocketNotifier::activated, connections_.get(), [this] { acceptConnections(); });
    return true;
}

void SingleInstance::acceptConnections() {
    while (true) {
        const int descriptor = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor >= 0) {
            acceptFailed_ = false;
            serve(descriptor);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        // Out of descriptors or memory: the listener stays, and takes the waiting connections a moment later.
        // Watched meanwhile, it would wake the event loop without end. Said once until a connection is taken.
        if (!std::exchange(acceptFailed_, true)) {
            Log::logger().error("Не удалось принять запрос к запущенному quendel: " + std::string(std::strerror(errno)));
        }
        newConnections_->setEnabled(false);
        QTimer::singleShot(pauseWhenOutOfDescriptors, connections_.get(), [this] { newConnections_->setEnabled(true); });
        return;
    }
}

void SingleInstance::serve(int descriptor) {
    auto* socket = new QLocalSocket(connections_.get());
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        delete socket;
        return;
    }
    const auto hangUp = [socket] {
        socket->abort();
        socket->deleteLater();
    };
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!InstanceRequest::peerIsThisUser(descriptor)) {
        Log::logger().error("Запрос к запущенному quendel от другого пользователя отклонён");
        return hangUp();
    }
    // Until its request has come a connection is hung up on after a while; then it is given as long as the
    // asking side waits for the answer.
    auto* limit = new QTimer(socket);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, socket, hangUp);
    limit->start(idleLimit);
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, limit, hangUp] {
        if (!socket->canReadLine()) {
            // Nothing but one short line is ever sent.
            if (socket->bytesAvailable() > static_cast<qint64>(InstanceRequest::longestLine)) hangUp();
            return;
        }
        // One request a connection.
        QObject::disconnect(socket, &QLocalSocket::readyRead, nullptr, nullptr);
        limit->start(InstanceRequest::patience);
        QByteArray line = socket->readLine(static_cast<qint64>(InstanceRequest::longestLine) + 1);
        if (line.endsWith('\n')) line.chop(1);
        const auto request = InstanceRequest::parse(std::string_view(line.constData(), static_cast<std::size_t>(line.size())),
                                                    InstanceRequest::secondsSinceBoot());
        const auto send = [socket = QPointer<QLocalSocket>(socket)](Answer answer) {
            if (!socket) return;
            const std::string_view text = InstanceRequest::answerLine(answer);
            socket->write(text.data(), static_cast<qint64>(text.size()));
            socket->disconnectFromServer();
        };
        if (!request || !answer_) return send(Answer::notDone);
        // The answer may come once the request has been carried out, or never if the socket is gone.
        answer_(*request, send);
    });
}

SingleInstance::Answer SingleInstance::ask(const Request& request) const {
    if (socketPath_.isEmpty()) return Answer::unreachable;
    return request.ask(toPath(socketPath_), reach);
}

void SingleInstance::onRequest(std::function<void(const Request&, Reply)> answer) { answer_ = std::move(answer); }

}  // namespace quendel
