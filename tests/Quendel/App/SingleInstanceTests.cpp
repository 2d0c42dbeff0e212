#include "Quendel/App/SingleInstance.hpp"
#include "Quendel/Core/App/AppModel.hpp"

#include "Platform/System/Process.hpp"

#include "Quendel/App/TestApplication.hpp"
#include "support/Mutations.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cmath>
#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>
#include <thread>

namespace quendel {
namespace {

namespace fs = std::filesystem;

// Polls (running the event loop) until the condition holds; the bound only keeps a broken run from hanging.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

using Request = SingleInstance::Request;
using Answer = SingleInstance::Answer;

// This machine's clock as a process start is measured on it: seconds since boot, time asleep included.
double secondsSinceBoot() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::ensureApplication(); }

    QString folder() const { return QString::fromStdString(runtime.path().string()); }
    QString socketPath() const { return folder() + "/com.quendel.app.socket"; }
    // The instance running in the folder: it does at once what it is asked and keeps what it heard.
    SingleInstance& runningThatHears() {
        running_ = std::make_unique<SingleInstance>(folder());
        EXPECT_TRUE(running_->claim());
        running_->onRequest([this](const Request& request, SingleInstance::Reply reply) {
            heard.push_back(request);
            reply(Answer::done);
        });
        return *running_;
    }

    testsupport::TemporaryFolder runtime;
    std::vector<Request> heard;

private:
    std::unique_ptr<SingleInstance> running_;
};

const Request show{Request::Kind::show, {}, std::nullopt};
const Request toggle{Request::Kind::toggleDictation, {}, std::nullopt};

TEST_F(SingleInstanceTest, OnlyOneRunsAndALaterLaunchHearsWhatBecameOfItsRequest) {
    auto first = std::make_unique<SingleInstance>(folder());
    ASSERT_TRUE(first->claim());
    EXPECT_TRUE(first->listens());
    int shows = 0;
    Answer given = Answer::done;
    first->onRequest([&](const Request&, SingleInstance::Reply reply) {
        ++shows;
        // Answered later, as a window that waits for the compositor is.
        QTimer::singleShot(50, [reply, given] { reply(given); });
    });

    SingleInstance second(folder());
    EXPECT_FALSE(second.claim());
    // The running instance answers on the main thread, which the asking side blocks here: it asks from another.
    const auto askFromAnotherThread = [&](const Request& request) {
        auto answer = std::async(std::launch::async, [&] { return second.ask(request); });
        EXPECT_TRUE(eventually([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return answer.get();
    };
    EXPECT_EQ(askFromAnotherThread(show), Answer::done);
    EXPECT_EQ(shows, 1);
    given = Answer::notDone;  // the desktop kept the window back: the later launch must not say it came forward
    EXPECT_EQ(askFromAnotherThread(show), Answer::notDone);
    EXPECT_EQ(shows, 2);
    given = Answer::repeat;  // a dictation command taken for a key repeat hears so
    EXPECT_EQ(askFromAnotherThread(toggle), Answer::repeat);
    EXPECT_EQ(shows, 3);

    // Once the first has ended there is nothing to reach, and the next launch runs.
    first.reset();
    EXPECT_EQ(second.ask(show), Answer::unreachable);
    EXPECT_TRUE(second.claim());
    EXPECT_TRUE(second.claim());  // claiming again changes nothing
}

// The command a desktop's custom shortcut runs reaches the running instance as a dictation toggle, and a
// window request as a window request with the activation token the desktop gave the later launch.
TEST_F(SingleInstanceTest, EachRequestReachesTheRunningInstanceAsItself) {
    runningThatHears();
    SingleInstance later(folder());
    ASSERT_FALSE(later.claim());
    // A toggle says when the asking process started, so that repeats of a held shortcut can be told apart.
    const SingleInstance::StartedAt thisProcess = SingleInstance::processStart();
    ASSERT_TRUE(thisProcess);
    const std::vector<Request> requests{toggle,
                                        {Request::Kind::show, "kwin-12", std::nullopt},
                                        {Request::Kind::show, "gnome-shell/Quendel/4242-0-host_TIME1", std::nullopt},
                                        {Request::Kind::toggleDictation, {}, thisProcess},
                                        show,
                                        {Request::Kind::toggleDictation, {}, 1.5},
                                        toggle};
    for (const Request& request : requests) {
        const std::size_t before = heard.size();
        auto answer = std::async(std::launch::async, [&] { return later.ask(request); });
        ASSERT_TRUE(eventually([&] { return heard.size() == before + 1; }));
        EXPECT_EQ(answer.get(), Answer::done);
        EXPECT_EQ(heard.back().kind, request.kind);
        EXPECT_EQ(heard.back().activationToken, request.activationToken);
        EXPECT_EQ(heard.back().startedAt, request.startedAt);
    }
    // A start that cannot be read back travels as none.
    for (const double unreadable : {-1.0, std::nan("")}) {
        auto answer = std::async(std::launch::async, [&] {
            return later.ask({Request::Kind::toggleDictation, {}, unreadable});
        });
        ASSERT_TRUE(eventually([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        EXPECT_EQ(answer.get(), Answer::done);
        EXPECT_EQ(heard.back().kind, Request::Kind::toggleDictation);
        EXPECT_FALSE(heard.back().startedAt);
    }

    // Only a token that travels as one printable word is handed on from the launch's environment.
    const std::string tooLong(600, 'x');
    const struct {
        const char* xdg;
        const char* startup;
        QString expected;
    } tokens[] = {
        {"kwin-3", "ignored_TIME9", QStringLiteral("kwin-3")},
        {nullptr, "host;1234;TIME5678", QStringLiteral("host;1234;TIME5678")},
        {"two words", nullptr, QString()},
        {"", "line\nbreak", QString()},
        {tooLong.c_str(), nullptr, QString()},
        {nullptr, nullptr, QString()},
    };
    for (const auto& t : tokens) {
        testsupport::ScopedEnvironment xdg("XDG_ACTIVATION_TOKEN",
                                           t.xdg ? std::optional<std::string>(t.xdg) : std::nullopt);
        testsupport::ScopedEnvironment startup("DESKTOP_STARTUP_ID",
                                               t.startup ? std::optional<std::string>(t.startup) : std::nullopt);
        EXPECT_EQ(SingleInstance::launchActivationToken(), t.expected) << (t.xdg ? t.xdg : "-");
    }
}

// Other lines, and a toggle whose start is no whole decimal number, are no request: answered as not done. So is
// a toggle that says it started later than now, which no process can have: kept as the latest start, it would
// make every real command after it a repeat to skip.
TEST_F(SingleInstanceTest, OnlyTheShowRequestShowsAndLongInputIsCutOff) {
    runningThatHears();

    const QByteArray inTenMinutes = "toggle-dictation " + QByteArray::number(secondsSinceBoot() + 600, 'f', 3) + "\n";
    for (const QByteArray& input :
         {QByteArray("open /etc/passwd\n"), QByteArray("show a b\n"), QByteArray("show \x01\n"),
          QByteArray("toggle-dictation soon\n"), QByteArray("toggle-dictation -3\n"), QByteArray("toggle-dictation 1e5\n"),
          QByteArray("toggle-dictation 12.\n"), QByteArray("toggle-dictation 12.5 7\n"),
          QByteArray("toggle-dictation 1.2345\n"), inTenMinutes, "toggle-dictation " + QByteArray(23, '9') + "\n",
          QByteArray(4096, 'x')}) {
        QLocalSocket peer;
        peer.connectToServer(socketPath());
        ASSERT_TRUE(peer.waitForConnected(2000));
        peer.write(input);
        ASSERT_TRUE(peer.waitForBytesWritten(2000));
        // The running instance hangs up once it has read enough.
        ASSERT_TRUE(eventually([&] { return peer.state() == QLocalSocket::UnconnectedState; }));
        if (input.endsWith('\n')) {
            EXPECT_EQ(peer.readAll(), QByteArray("not-done\n")) << input.toStdString();
        }
    }
    EXPECT_TRUE(heard.empty());
}

// Damaged requests: each is answered or hung up on, and only a well-formed one reaches the application, with a
// token that travels as one printable word, or a process start that is a number of seconds.
TEST_F(SingleInstanceTest, DamagedRequestsReachNothingButWellFormedOnes) {
    runningThatHears();
    const auto send = [&](const std::string& input) {
        QLocalSocket peer;
        peer.connectToServer(socketPath());
        if (!peer.waitForConnected(2000)) throw std::runtime_error("not reached");
        peer.write(QByteArray::fromStdString(input));
        peer.waitForBytesWritten(2000);
        // Without a line's end the running instance waits for more: this side hangs up instead.
        if (input.find('\n') == std::string::npos) return peer.abort();
        if (!eventually([&] { return peer.state() == QLocalSocket::UnconnectedState; })) {
            throw std::runtime_error("never hung up");
        }
    };
    EXPECT_GT(testsupport::runMutations({"a later launch's request", 7, 150}, "show kwin-12\n", send).accepted, 0);
    const SingleInstance::StartedAt thisProcess = SingleInstance::processStart();
    ASSERT_TRUE(thisProcess);
    const std::string toggle = "toggle-dictation " + QByteArray::number(*thisProcess, 'f', 3).toStdString() + "\n";
    EXPECT_GT(testsupport::runMutations({"a desktop command's toggle", 11, 150}, toggle, send).accepted, 0);
    const double now = secondsSinceBoot();
    for (const Request& request : heard) {
        const QString token = QString::fromStdString(request.activationToken);
        EXPECT_TRUE(request.kind == Request::Kind::show || token.isEmpty());
        EXPECT_FALSE(token.contains(' ') || token.contains('\n')) << token.toStdString();
        EXPECT_LE(token.size(), 512);
        // A start comes only with a toggle, and only as a number of seconds a process can have started at.
        EXPECT_TRUE(request.kind == Request::Kind::toggleDictation || !request.startedAt);
        if (request.startedAt) {
            EXPECT_TRUE(std::isfinite(*request.startedAt) && *request.startedAt >= 0 && *request.startedAt <= now)
                << *request.startedAt;
        }
    }
}

// The running instance's answer counts only as one of the lines it sends: a damaged one is read as not done,
// never as done or as a key repeat.
TEST_F(SingleInstanceTest, ADamagedAnswerCountsAsNotDone) {
    const std::string path = socketPath().toStdString();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    // Each ask is answered with the text given, once the request's line has come.
    const auto answeredWith = [&](const std::string& text) {
        std::thread server([&] {
            const int peer = ::accept(listener, nullptr, nullptr);
            if (peer < 0) return;
            char byte = 0;
            while (::recv(peer, &byte, 1, 0) == 1 && byte != '\n') {
            }
            ::send(peer, text.data(), text.size(), MSG_NOSIGNAL);
            ::close(peer);
        });
        const Answer answer = SingleInstance(folder()).ask(toggle);
        server.join();
        return answer;
    };
    // What the asking side reads: the first line, within the longest answer's length.
    const auto expected = [](const std::string& text) {
        const std::size_t end = text.find('\n');
        const std::string line = end < std::string("not-done\n").size() ? text.substr(0, end + 1) : std::string();
        return line == "done\n" ? Answer::done : line == "repeat\n" ? Answer::repeat : Answer::notDone;
    };
    for (const std::string original : {"done\n", "repeat\n", "not-done\n"}) {
        EXPECT_EQ(answeredWith(original), expected(original)) << original;
        testsupport::runMutations({"the running instance's answer " + original, 5, 60}, original,
                                  [&](const std::string& damaged) {
                                      EXPECT_EQ(answeredWith(damaged), expected(damaged)) << damaged;
                                  });
    }
    ::close(listener);
}

TEST_F(SingleInstanceTest, ASocketFileLeftBehindDoesNotCount) {
    // A crashed instance leaves its socket file; its lock is stale with the process gone.
    std::ofstream(runtime / "com.quendel.app.socket") << "";
    runningThatHears();
    SingleInstance later(folder());
    auto answer = std::async(std::launch::async, [&] { return later.ask(show); });
    EXPECT_TRUE(eventually([&] { return heard.size() == 1; }));
    EXPECT_EQ(answer.get(), Answer::done);
}

TEST_F(SingleInstanceTest, ARelaunchedInstanceWaitsForTheOneThatStartedIt) {
    // The instance that relaunches runs on a thread of its own here, so that it can end while this one waits.
    std::promise<void> claimed;
    std::promise<void> go;
    std::thread previous([&] {
        SingleInstance instance(folder());
        if (instance.claim()) claimed.set_value();
        go.get_future().wait();
        // It quits a moment after the new one has begun to wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    claimed.get_future().wait();

    SingleInstance relaunched(folder());
    EXPECT_FALSE(relaunched.claim());
    go.set_value();
    EXPECT_TRUE(relaunched.claim(10));
    previous.join();

    ::setenv(SingleInstance::relaunchVariable, "1", 1);
    EXPECT_TRUE(SingleInstance::takeRelaunchFlag());
    EXPECT_FALSE(SingleInstance::takeRelaunchFlag());  // taken: children do not inherit it
}

// The folder where a lock and a socket of this user lie, and whether it is this user's alone.
struct Placement {
    fs::path socketFolder;
    bool privateToThisUser = false;
};

Placement placementOf(const fs::path& socket) {
    struct stat status {};
    const fs::path folder = socket.parent_path();
    const bool own = ::stat(folder.c_str(), &status) == 0 && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
    return {folder, own};
}

// Another user can take a runtime folder's name first, or the runtime folder can be open to others: the lock
// and the socket still lie where only this user can reach them, never in the shared temporary folder or the
// current one, and the instance listens there.
TEST_F(SingleInstanceTest, TheLockAndTheSocketLieWhereOnlyThisUserCanReach) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        bool runtimeSet;
        fs::perms runtimePerms;
        bool runtimeOwnedByAnother;
        bool fallbackTakenByAnother;  // Qt's own fallback, runtime-<user> in the temporary folder
        bool needsRoot;
    };
    const Case cases[] = {
        {"a private runtime folder", true, fs::perms::owner_all, false, false, false},
        {"a runtime folder open to others", true, fs::perms::all, false, false, false},
        {"no runtime folder, its fallback taken by another user", false, fs::perms::owner_all, false, true, true},
        {"a runtime folder of another user", true, fs::perms::owner_all, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) {
            std::cout << "skipped without root (making a folder another user owns): " << c.what << "\n";
            continue;
        }
        testsupport::TemporaryFolder scratch;
        const fs::path temporary = scratch / "tmp", runtime = scratch / "run", cache = scratch / "cache";
        const fs::path current = scratch / "current";
        for (const auto& folder : {temporary, runtime, current}) fs::create_directories(folder);
        fs::permissions(temporary, fs::perms::all | fs::perms::sticky_bit);
        fs::permissions(runtime, c.runtimePerms);
        if (c.runtimeOwnedByAnother) {
            ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
        }
        if (c.fallbackTakenByAnother) {
            const char* user = ::getenv("USER");
            for (const std::string& name : {std::string("runtime-root"), "runtime-" + std::string(user ? user : "")}) {
                fs::create_directories(temporary / name);
                fs::permissions(temporary / name, fs::perms::all);
                ASSERT_EQ(::chown((temporary / name).c_str(), 65534, 65534), 0);
            }
        }
        testsupport::ScopedEnvironment tmp("TMPDIR", temporary.string());
        testsupport::ScopedEnvironment xdgRuntime("XDG_RUNTIME_DIR",
                                                  c.runtimeSet ? std::optional<std::string>(runtime.string()) : std::nullopt);
        testsupport::ScopedEnvironment xdgCache("XDG_CACHE_HOME", cache.string());
        const fs::path before = fs::current_path();
        fs::current_path(current);
        {
            SingleInstance running;
            ASSERT_TRUE(running.claim());
            EXPECT_TRUE(running.listens());
            const QString folder = SingleInstance::privateFolder();
            ASSERT_FALSE(folder.isEmpty());
            const fs::path socket = fs::path(folder.toStdString()) / "com.quendel.app.socket";
            EXPECT_TRUE(fs::exists(socket));
            const Placement placement = placementOf(socket);
            EXPECT_TRUE(placement.privateToThisUser) << placement.socketFolder;
            EXPECT_TRUE(fs::is_empty(current)) << "a file in the current folder";
            for (const auto& entry : fs::directory_iterator(temporary)) {
                EXPECT_EQ(entry.path().filename().string().rfind("runtime-", 0), 0u) << entry.path();
            }
            // A later launch finds it.
            SingleInstance later;
            EXPECT_FALSE(later.claim());
            running.onRequest([](const Request&, SingleInstance::Reply reply) { reply(Answer::done); });
            auto answer = std::async(std::launch::async, [&] { return later.ask(toggle); });
            EXPECT_TRUE(eventually([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
            EXPECT_EQ(answer.get(), Answer::done);
        }
        fs::current_path(before);
    }
}

// What listens on the socket's path under another user (one who made it first where that was possible) is
// asked nothing: the later launch says it cannot reach the running instance instead of reporting success.
class AnotherUsersListener {
public:
    // Binds at `path` as this user (root), then listens as "nobody", whose the peer's credentials then are.
    explicit AnotherUsersListener(const fs::path& path) {
        const std::string script =
            "import os, socket, sys\n"
            "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
            "s.bind(sys.argv[1]); os.chmod(sys.argv[1], 0o777)\n"
            "os.setgroups([]); os.setgid(65534); os.setuid(65534)\n"
            "s.listen(4); print('listening', flush=True)\n"
            "s.settimeout(20)\n"
            "while True:\n"
            "    try:\n"
            "        c, _ = s.accept()\n"
            "    except Exception:\n"
            "        break\n"
            "    c.settimeout(3)\n"
            "    try:\n"
            "        data = c.recv(4096)\n"
            "    except Exception:\n"
            "        data = b''\n"
            "    print('heard ' + repr(data), flush=True)\n"
            "    try:\n"
            "        c.sendall(b'done\\n')\n"
            "    except Exception:\n"
            "        pass\n"
            "    c.close()\n";
        platform::ProcessOptions options;
        options.executable = "/usr/bin/python3";
        options.arguments = {"-c", script, path.string()};
        process_ = std::make_unique<platform::ChildProcess>(
            options, platform::ChildProcess::Callbacks{[this](std::string chunk) {
                                                           std::lock_guard lock(mutex_);
                                                           output_ += chunk;
                                                       },
                                                       [](std::string_view) {}, [](int, int) {}});
    }
    ~AnotherUsersListener() {
        ::kill(process_->pid(), SIGKILL);
        process_->waitForExit(std::chrono::seconds(10));
    }
    std::string output() const {
        std::lock_guard lock(mutex_);
        return output_;
    }
    bool listening() const { return eventually([&] { return output().find("listening") != std::string::npos; }); }

private:
    mutable std::mutex mutex_;
    std::string output_;
    std::unique_ptr<platform::ChildProcess> process_;
};

TEST_F(SingleInstanceTest, AnotherUsersListenerIsAskedNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to listen as another user";
    AnotherUsersListener stranger(socketPath().toStdString());
    ASSERT_TRUE(stranger.listening()) << stranger.output();
    SingleInstance later(folder());
    EXPECT_EQ(later.ask(toggle), Answer::unreachable);
    // It was connected to (so the check is what kept the request back), and heard nothing.
    ASSERT_TRUE(eventually([&] { return stranger.output().find("heard") != std::string::npos; }));
    EXPECT_NE(stranger.output().find("heard b''"), std::string::npos) << stranger.output();
}

// The executable itself, with a home and runtime folder of its own.
class QuendelExecutableInstance : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::ensureApplication(); }

    struct Launch {
        std::unique_ptr<platform::ChildProcess> process;
        std::shared_ptr<std::promise<std::pair<int, int>>> exit = std::make_shared<std::promise<std::pair<int, int>>>();
    };

    using Environment = std::map<std::string, std::string>;

    // `descriptors`: the most descriptors the instance may hold open at once (else this process's limit).
    Launch launch(std::vector<std::string> arguments = {}, std::optional<Environment> in = std::nullopt,
                  std::optional<int> descriptors = std::nullopt) {
        platform::ProcessOptions options;
        options.executable = QUENDEL_EXECUTABLE;
        options.arguments = std::move(arguments);
        if (descriptors) {
            options.arguments.insert(options.arguments.begin(),
                                     {"-c", "ulimit -n " + std::to_string(*descriptors) + " && exec \"$0\" \"$@\"",
                                      QUENDEL_EXECUTABLE});
            options.executable = "/bin/sh";
        }
        options.environment = in.value_or(environment);
        Launch launched;
        launched.process = std::make_unique<platform::ChildProcess>(
            options, platform::ChildProcess::Callbacks{[](std::string) {}, [](std::string_view) {},
                                                       [exit = launched.exit](int code, int signal) {
                                                           exit->set_value({code, signal});
                                                       }});
        return launched;
    }

    // The dictation command a desktop's shortcut runs, to its end (a command that became an instance instead is
    // ended after a while).
    platform::ProcessResult runToggle(std::optional<Environment> in = std::nullopt) const {
        platform::ProcessOptions options;
        options.executable = QUENDEL_EXECUTABLE;
        options.arguments = {"--toggle-dictation"};
        options.environment = in.value_or(environment);
        options.timeout = std::chrono::seconds(20);
        return platform::runProcess(options);
    }
    // The environment without a runtime folder: the lock and the socket go to the cache folder's own.
    Environment withoutRuntimeFolder() const {
        Environment without = environment;
        without.erase("XDG_RUNTIME_DIR");
        fs::create_directories(home / "tmp");  // where Qt would look for a runtime folder of its own
        without["TMPDIR"] = (home / "tmp").string();
        // Nor does the sound server's client go looking for one elsewhere.
        without["PULSE_SERVER"] = "unix:" + (home / "no-sound-server").string();
        return without;
    }
    fs::path cacheFolder() const { return home / ".cache" / "com.quendel.app" / "instance"; }

    fs::path socket() const { return testing::instanceSocket(home.path()); }
    // Asks the instance running with these folders to show its window, as a launch would.
    bool runningAnswers(const fs::path& folder) const {
        return SingleInstance(QString::fromStdString(folder.string())).ask(show) != Answer::unreachable;
    }
    bool runningAnswers() const { return runningAnswers(home / "run"); }

    testsupport::TemporaryFolder home;
    Environment environment = testing::executableEnvironment(home.path());
};

TEST_F(QuendelExecutableInstance, ASecondLaunchEndsAtOnceAndAKilledOneLeavesNothingInTheWay) {
    Launch first = launch();
    ASSERT_TRUE(eventually([&] { return runningAnswers(); }));

    Launch second = launch();
    ASSERT_TRUE(second.process->waitForExit(std::chrono::seconds(20)));
    EXPECT_EQ(second.exit->get_future().get(), (std::pair<int, int>{0, 0}));
    EXPECT_TRUE(first.process->isRunning());

    ::kill(first.process->pid(), SIGKILL);
    ASSERT_TRUE(first.process->waitForExit(std::chrono::seconds(20)));
    EXPECT_TRUE(fs::exists(socket()));  // left behind
    EXPECT_FALSE(runningAnswers());

    // The next launch takes over the stale lock and listens on a socket of its own.
    Launch third = launch();
    ASSERT_TRUE(eventually([&] { return runningAnswers(); }));
    EXPECT_TRUE(third.process->isRunning());
    ::kill(third.process->pid(), SIGTERM);
    ASSERT_TRUE(third.process->waitForExit(std::chrono::seconds(20)));
    EXPECT_EQ(third.exit->get_future().get(), (std::pair<int, int>{0, 0}));
    EXPECT_FALSE(fs::exists(socket()));  // a clean quit removes it
}

// The command a desktop's shortcut runs, while an instance holds the lock: when nothing answers on the socket,
// or something of another user does, the command fails and says so, and the stranger hears nothing.
TEST_F(QuendelExecutableInstance, ALaterLaunchThatReachesNoInstanceOfThisUserFails) {
    QLockFile held(QString::fromStdString((home / "run" / "com.quendel.app.lock").string()));
    held.setStaleLockTime(0);
    ASSERT_TRUE(held.tryLock(0));
    const auto silent = runToggle();
    EXPECT_EQ(silent.exitCode, 1);
    EXPECT_NE(silent.standardError.find("quendel уже запущен, но не отвечает"), std::string::npos) << silent.standardError;

    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to listen as another user";
    AnotherUsersListener stranger(socket());
    ASSERT_TRUE(stranger.listening()) << stranger.output();
    const auto answered = runToggle();
    EXPECT_EQ(answered.exitCode, 1);
    EXPECT_NE(answered.standardError.find("отвечает процесс другого пользователя"), std::string::npos)
        << answered.standardError;
    EXPECT_EQ(stranger.output().find("toggle"), std::string::npos) << stranger.output();
}

// A desktop runs its shortcut's command with an environment of its own, which may name a runtime folder the
// application was started without: the command still reaches the running instance where it listens, in the
// cache folder, and never becomes a second one. With no instance at all, the command becomes the instance.
TEST_F(QuendelExecutableInstance, TheDictationCommandReachesTheInstanceWhereverItListens) {
    const auto launched = std::chrono::steady_clock::now();
    Launch first = launch({"--toggle-dictation"}, withoutRuntimeFolder());
    ASSERT_TRUE(eventually([&] { return runningAnswers(cacheFolder()); }));
    // A command started within the key-repeat window of the first is taken for its repeat (and fails): this one
    // is a press of its own.
    ASSERT_TRUE(eventually([&] {
        return std::chrono::steady_clock::now() - launched > std::chrono::duration<double>(AppModel::desktopCommandRepeat + 0.2);
    }));

    const auto command = runToggle();
    EXPECT_FALSE(command.timedOut) << "the command became a second instance";
    EXPECT_EQ(command.exitCode, 0) << command.standardError;
    EXPECT_FALSE(fs::exists(socket()));
    EXPECT_TRUE(first.process->isRunning());

    ::kill(first.process->pid(), SIGTERM);
    ASSERT_TRUE(first.process->waitForExit(std::chrono::seconds(20)));
}

// The dictation command GNOME runs at every key repeat asks the running instance without loading the
// application: none of the toolkit's or the speech libraries, so that the commands of a held shortcut end with
// the keys however busy the machine is. The command still reaches the instance.
TEST_F(QuendelExecutableInstance, TheDictationCommandLoadsNoneOfTheApplicationsLibraries) {
    Launch first = launch();
    ASSERT_TRUE(eventually([&] { return runningAnswers(); }));
    Environment traced = environment;
    traced["LD_DEBUG"] = "libs";  // the dynamic loader names each library it loads on standard error
    const auto command = runToggle(traced);
    EXPECT_EQ(command.exitCode, 0) << command.standardError;
    EXPECT_NE(command.standardError.find("libc.so"), std::string::npos) << "the loader's trace is missing";
    for (const char* library : {"libQt6", "libopenblas", "libonnx", "libpulse", "libicu", "libcrypto"}) {
        EXPECT_EQ(command.standardError.find(library), std::string::npos) << library << " loaded";
    }

    ::kill(first.process->pid(), SIGTERM);
    ASSERT_TRUE(first.process->waitForExit(std::chrono::seconds(20)));
}

// Two dictation commands started together are a press and its key repeat: one toggles, and the other, taken
// for the repeat, says so and fails rather than reporting that it toggled.
TEST_F(QuendelExecutableInstance, ADictationCommandTakenForAKeyRepeatSaysSoAndFails) {
    Launch first = launch();
    ASSERT_TRUE(eventually([&] { return runningAnswers(); }));
    auto one = std::async(std::launch::async, [&] { return runToggle(); });
    auto other = std::async(std::launch::async, [&] { return runToggle(); });
    const platform::ProcessResult results[] = {one.get(), other.get()};
    const bool firstToggled = results[0].exitCode == 0;
    const platform::ProcessResult& toggled = results[firstToggled ? 0 : 1];
    const platform::ProcessResult& repeat = results[firstToggled ? 1 : 0];
    EXPECT_EQ(toggled.exitCode, 0) << toggled.standardError;
    EXPECT_EQ(repeat.exitCode, 1) << repeat.standardError;
    EXPECT_NE(repeat.standardError.find("повтор"), std::string::npos) << repeat.standardError;

    ::kill(first.process->pid(), SIGTERM);
    ASSERT_TRUE(first.process->waitForExit(std::chrono::seconds(20)));
}

// Connections that never send a request, more than the instance has descriptors for, are hung up on after a
// while, and the instance goes on listening: a later launch still reaches it.
TEST_F(QuendelExecutableInstance, IdleConnectionsAreHungUpOnAndTheInstanceKeepsListening) {
    constexpr int descriptors = 256;
    constexpr std::size_t connections = 400;
    Launch first = launch({}, std::nullopt, descriptors);
    ASSERT_TRUE(eventually([&] { return runningAnswers(); }));

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket().string();
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size());
    std::vector<int> idle;
    // Connects until there are enough, waiting while the instance's queue of new connections is full; a socket
    // that is gone or refuses ends it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (idle.size() < connections && std::chrono::steady_clock::now() < deadline) {
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(descriptor, 0);
        if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            idle.push_back(descriptor);
            continue;
        }
        const int error = errno;
        ::close(descriptor);
        if (error != EAGAIN) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto hungUp = [](int descriptor) {
        pollfd peer{descriptor, POLLIN, 0};
        char byte = 0;
        return ::poll(&peer, 1, 0) == 1 && ::recv(descriptor, &byte, 1, MSG_DONTWAIT) == 0;
    };
    std::size_t open = idle.size();
    const bool allHungUp = eventually([&] {
        open = static_cast<std::size_t>(std::count_if(idle.begin(), idle.end(), [&](int d) { return !hungUp(d); }));
        return open == 0;
    });
    for (const int descriptor : idle) ::close(descriptor);
    EXPECT_EQ(idle.size(), connections);
    EXPECT_TRUE(allHungUp) << open << " of " << idle.size() << " idle connections still open";
    EXPECT_TRUE(first.process->isRunning());
    EXPECT_TRUE(runningAnswers());

    ::kill(first.process->pid(), SIGTERM);
    ASSERT_TRUE(first.process->waitForExit(std::chrono::seconds(20)));
}

// Where the command cannot tell whether an instance runs, because a folder an instance may run in is no folder
// of this user alone (an instance there could not be reached, and its socket is not to be trusted), it says so
// and fails instead of becoming a second instance beside one it cannot see.
TEST_F(QuendelExecutableInstance, TheDictationCommandThatCannotTellWhetherAnInstanceRunsFails) {
    const struct {
        const char* what;
        bool runtimeFolder;
        bool link;  // else a folder of another user
    } cases[] = {
        {"the cache's folder a link, no runtime folder", false, true},
        {"the cache's folder another user's, no runtime folder", false, false},
        {"the cache's folder a link, beside a runtime folder", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.link && ::geteuid() != 0) {
            std::cout << "skipped without root (making a folder another user owns): " << c.what << "\n";
            continue;
        }
        testsupport::TemporaryFolder scratch;
        const fs::path elsewhere = scratch / "elsewhere", instance = scratch / "cache" / "com.quendel.app" / "instance";
        fs::create_directories(elsewhere);
        fs::permissions(elsewhere, fs::perms::owner_all);
        fs::create_directories(instance.parent_path());
        if (c.link) {
            fs::create_directory_symlink(elsewhere, instance);
        } else {
            fs::create_directory(instance);
            fs::permissions(instance, fs::perms::owner_all);
            ASSERT_EQ(::chown(instance.c_str(), 65534, 65534), 0);
        }
        Environment in = c.runtimeFolder ? environment : withoutRuntimeFolder();
        in["XDG_CACHE_HOME"] = (scratch / "cache").string();

        const auto command = runToggle(in);
        EXPECT_FALSE(command.timedOut) << "the command became an instance";
        EXPECT_EQ(command.exitCode, 1) << command.standardError;
        EXPECT_NE(command.standardError.find("не могу узнать, запущен ли уже quendel"), std::string::npos)
            << command.standardError;
        EXPECT_TRUE(fs::is_empty(elsewhere));
        EXPECT_FALSE(fs::exists(socket()));
    }
}

}  // namespace
}  // namespace quendel
