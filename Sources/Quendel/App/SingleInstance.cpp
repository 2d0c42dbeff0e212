#include "Quendel/App/SingleInstance.hpp"

#include "Quendel/Core/Support/Log.hpp"
#include "Quendel/Core/Support/Support.hpp"

#include "Platform/Files/Files.hpp"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QThread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>

namespace quendel {

namespace {

const QByteArray showRequest = QByteArrayLiteral("show");
const QByteArray toggleRequest = QByteArrayLiteral("toggle-dictation");
const QByteArray doneAnswer = QByteArrayLiteral("done\n");
const QByteArray notDoneAnswer = QByteArrayLiteral("not-done\n");
// Tokens are short opaque words ("kwin-12", a startup id with its time); a longer one is not forwarded.
constexpr qsizetype longestToken = 512;
// A process start travels as seconds since boot with at most three decimals ("1234.567").
constexpr qsizetype longestStart = 24;
const qsizetype longestRequest =
    std::max(showRequest.size() + 1 + longestToken, toggleRequest.size() + 1 + longestStart) + 1;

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

// The start a toggle request names as its second word: whole decimal digits with at most three after a point,
// as ask() writes them. Nothing for any other word.
SingleInstance::StartedAt startNamedIn(const QByteArray& word) {
    if (word.isEmpty() || word.size() > longestStart) return std::nullopt;
    const qsizetype point = word.indexOf('.');
    const QByteArray whole = point < 0 ? word : word.left(point);
    const QByteArray fraction = point < 0 ? QByteArray() : word.mid(point + 1);
    const auto digits = [](const QByteArray& part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (whole.isEmpty() || !digits(whole) || !digits(fraction) || fraction.size() > 3) return std::nullopt;
    if (point >= 0 && fraction.isEmpty()) return std::nullopt;
    return word.toDouble();
}

// The word ask() sends for a start; empty for one that could not be read back.
QByteArray startWord(SingleInstance::StartedAt startedAt) {
    if (!startedAt || !std::isfinite(*startedAt) || *startedAt < 0) return {};
    const QByteArray word = QByteArray::number(*startedAt, 'f', 3);
    return startNamedIn(word) ? word : QByteArray();
}

// This machine's clock as a process's start is measured on it: seconds since boot, time asleep included. Zero,
// so that no start passes for possible, where it cannot be read.
double secondsSinceBoot() {
    timespec now{};
    if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int remainingMilliseconds(std::chrono::steady_clock::time_point deadline) {
    using std::chrono::milliseconds;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<milliseconds::rep>(left.count(), 0));
}

// Printable ASCII without spaces, as every desktop's tokens are: it travels as one word of one line.
bool isTravellingToken(const QByteArray& token) {
    if (token.isEmpty() || token.size() > longestToken) return false;
    return std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

// Whether the process at the other end of a connected local socket runs as this user.
bool peerIsThisUser(const QLocalSocket& socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    const auto descriptor = static_cast<int>(socket.socketDescriptor());
    if (descriptor < 0 || ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    return size == sizeof peer && peer.uid == ::geteuid();
}

// Whether what the status describes is a folder of this user that no one else may enter.
bool isThisUsersAlone(const struct stat& status) {
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

// A folder of this user (a link to one counts as it) that no one else may enter.
bool isPrivateFolder(const QString& path) {
    struct stat status {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0) return false;
    return isThisUsersAlone(status);
}

// The runtime folder ($XDG_RUNTIME_DIR) when it is a folder of this user alone; empty otherwise.
QString privateRuntimeFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime) ? runtime : QString();
}

std::filesystem::path cacheFolderPath() {
    return platform::files::cachesDirectory() / std::string(Support::identifier) / "instance";
}

// What lies at the cache folder's own place, not through a link: nothing, a folder of this user alone, or else
// something no instance may use.
enum class Place { absent, privateFolder, untrusted };
Place placeAt(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT || errno == ENOTDIR ? Place::absent : Place::untrusted;
    return isThisUsersAlone(status) ? Place::privateFolder : Place::untrusted;
}

// The application's own folder in the user's cache folder, made for this user alone (or taken back to it).
QString ownCacheFolder() {
    const auto folder = cacheFolderPath();
    const QString path = QString::fromStdString(folder.string());
    const QByteArray name = QFile::encodeName(path);
    if (!QDir().mkpath(QString::fromStdString(folder.parent_path().string()))) return {};
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) return {};
    struct stat status {};
    // Not through a link: a link here is no folder the application made.
    if (::lstat(name.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) return {};
    if ((status.st_mode & 077) != 0 && ::chmod(name.constData(), 0700) != 0) return {};
    return path;
}

}  // namespace

SingleInstance::StartedAt SingleInstance::processStart() { return readProcessStart(); }

bool SingleInstance::takeRelaunchFlag() {
    const bool set = qEnvironmentVariableIsSet(relaunchVariable);
    qunsetenv(relaunchVariable);
    return set;
}

QString SingleInstance::privateFolder() {
    // Qt's own fallback for a missing runtime folder lies in the shared temporary folder under a name another
    // user can take first: the cache folder stands in for it instead.
    const QString runtime = privateRuntimeFolder();
    return runtime.isEmpty() ? ownCacheFolder() : runtime;
}

SingleInstance::Search SingleInstance::findRunning() {
    const std::string cache = cacheFolderPath().string();
    const QString own = privateFolder();
    if (own.isEmpty()) return {nullptr, "Нет папки, доступной только этому пользователю (ни $XDG_RUNTIME_DIR, ни " + cache + ")"};
    Search search;
    QStringList folders{own};
    // An instance started without a private runtime folder runs in the cache folder's own. One that is there
    // but fails the checks may hold an instance that could not listen: it is looked into no further.
    if (own == privateRuntimeFolder()) {
        const Place place = placeAt(cacheFolderPath());
        if (place == Place::privateFolder) folders << QString::fromStdString(cache);
        if (place == Place::untrusted) search.doubt = cache + " — не папка, доступная только этому пользователю";
    }
    for (const QString& folder : folders) {
        auto instance = std::make_unique<SingleInstance>(folder);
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
        if (isTravellingToken(token)) return QString::fromLatin1(token);
    }
    return {};
}

SingleInstance::SingleInstance() : SingleInstance(privateFolder()) {}

SingleInstance::SingleInstance(const QString& folder) {
    if (folder.isEmpty()) return;
    const auto name = QString::fromUtf8(Support::identifier.data(), static_cast<qsizetype>(Support::identifier.size()));
    const QString base = QDir(folder).absoluteFilePath(name);
    lockPath_ = base + QStringLiteral(".lock");
    socketPath_ = base + QStringLiteral(".socket");
}

SingleInstance::~SingleInstance() = default;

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
    QLocalServer::removeServer(socketPath_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath_)) {
        Log::logger().error("Не удалось открыть " + socketPath_.toStdString() + ": " +
                            server_->errorString().toStdString() + "; следующий запуск не сможет до меня достучаться");
        server_.reset();
        return true;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!peerIsThisUser(*socket)) {
                Log::logger().error("Запрос к запущенному quendel от другого пользователя отклонён");
                socket->abort();
                continue;
            }
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (!socket->canReadLine()) {
                    // Nothing but one short line is ever sent.
                    if (socket->bytesAvailable() > longestRequest) socket->abort();
                    return;
                }
                // One request a connection.
                QObject::disconnect(socket, &QLocalSocket::readyRead, nullptr, nullptr);
                const QByteArray line = socket->readLine(longestRequest + 1);
                const QList<QByteArray> words = line.chopped(line.endsWith('\n') ? 1 : 0).split(' ');
                std::optional<Request> request;
                if (words[0] == toggleRequest && words.size() <= 2) {
                    // A start later than now is no process's: kept as the latest start seen, it would make every
                    // real command after it a repeat to skip.
                    const StartedAt startedAt = startNamedIn(words.value(1));
                    const bool possible = startedAt && *startedAt <= secondsSinceBoot();
                    if (words.size() == 1 || possible) request = Request{Request::Kind::toggleDictation, {}, startedAt};
                }
                if (words[0] == showRequest && words.size() <= 2) {
                    const QByteArray token = words.value(1);
                    if (words.size() == 1 || isTravellingToken(token))
                        request = Request{Request::Kind::show, QString::fromLatin1(token), std::nullopt};
                }
                if (!request || !answer_) {
                    socket->write(notDoneAnswer);
                    socket->disconnectFromServer();
                    return;
                }
                // The answer may come once the request has been carried out, or never if the socket is gone.
                answer_(*request, [socket = QPointer<QLocalSocket>(socket)](bool done) {
                    if (!socket) return;
                    socket->write(done ? doneAnswer : notDoneAnswer);
                    socket->disconnectFromServer();
                });
            });
        }
    });
    return true;
}

SingleInstance::Answer SingleInstance::ask(const Request& request) const {
    if (socketPath_.isEmpty()) return Answer::unreachable;
    const auto reached = std::chrono::steady_clock::now() + std::chrono::milliseconds(reachMilliseconds);
    QLocalSocket socket;
    while (true) {
        socket.connectToServer(socketPath_);
        if (socket.waitForConnected(remainingMilliseconds(reached))) break;
        if (remainingMilliseconds(reached) == 0) return Answer::unreachable;
        // The running instance may be between taking its lock and listening.
        QThread::msleep(50);
    }
    // Whatever listens there is asked nothing unless it runs as this user.
    if (!peerIsThisUser(socket)) {
        Log::logger().error("На " + socketPath_.toStdString() + " отвечает процесс другого пользователя");
        return Answer::unreachable;
    }
    QByteArray line = request.kind == Request::Kind::toggleDictation ? toggleRequest : showRequest;
    const QByteArray token = request.activationToken.toLatin1();
    if (request.kind == Request::Kind::show && isTravellingToken(token)) line += ' ' + token;
    const QByteArray start = startWord(request.startedAt);
    if (request.kind == Request::Kind::toggleDictation && !start.isEmpty()) line += ' ' + start;
    socket.write(line + '\n');
    if (!socket.waitForBytesWritten(remainingMilliseconds(reached))) return Answer::unreachable;
    const auto answered = std::chrono::steady_clock::now() + std::chrono::milliseconds(answerMilliseconds);
    while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState &&
           socket.waitForReadyRead(remainingMilliseconds(answered))) {
    }
    const QByteArray answer = socket.canReadLine() ? socket.readLine(doneAnswer.size() + notDoneAnswer.size())
                                                   : socket.readAll();
    socket.disconnectFromServer();
    return answer == doneAnswer ? Answer::done : Answer::notDone;
}

void SingleInstance::onRequest(std::function<void(const Request&, Reply)> answer) { answer_ = std::move(answer); }

}  // namespace quendel
