#include "Quendel/App/SingleInstance.hpp"

#include "Platform/System/Process.hpp"

#include "Quendel/App/TestApplication.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocalSocket>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <vector>
#include <thread>

namespace quendel {
namespace {

namespace fs = std::filesystem;

// Polls (running the event loop) until the condition holds; the bound only keeps a broken run from hanging.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds patience = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::ensureApplication(); }

    QString folder() const { return QString::fromStdString(runtime.path().string()); }
    QString socketPath() const { return folder() + "/com.quendel.app.socket"; }

    testsupport::TemporaryFolder runtime;
};

TEST_F(SingleInstanceTest, OnlyOneRunsAndALaterLaunchBringsItsWindowForward) {
    auto first = std::make_unique<SingleInstance>(folder());
    ASSERT_TRUE(first->claim());
    int shows = 0;
    first->onShowRequest([&] { ++shows; });

    SingleInstance second(folder());
    EXPECT_FALSE(second.claim());
    EXPECT_TRUE(second.askToShow());
    ASSERT_TRUE(eventually([&] { return shows == 1; }));
    EXPECT_TRUE(second.askToShow());
    ASSERT_TRUE(eventually([&] { return shows == 2; }));

    // Once the first has ended there is nothing to reach, and the next launch runs.
    first.reset();
    EXPECT_FALSE(second.askToShow());
    EXPECT_TRUE(second.claim());
    EXPECT_TRUE(second.claim());  // claiming again changes nothing
}

// The command a desktop's custom shortcut runs reaches the running instance as a dictation toggle, and a
// window request as a window request.
TEST_F(SingleInstanceTest, EachRequestReachesTheRunningInstanceAsItself) {
    SingleInstance running(folder());
    ASSERT_TRUE(running.claim());
    std::vector<SingleInstance::Request> heard;
    std::vector<SingleInstance::StartedAt> starts;
    running.onRequest([&](SingleInstance::Request request, SingleInstance::StartedAt startedAt) {
        heard.push_back(request);
        starts.push_back(startedAt);
    });
    using Request = SingleInstance::Request;
    SingleInstance later(folder());
    ASSERT_FALSE(later.claim());
    for (const Request request : {Request::toggleDictation, Request::show, Request::toggleDictation}) {
        const std::size_t before = heard.size();
        EXPECT_TRUE(later.ask(request));
        ASSERT_TRUE(eventually([&] { return heard.size() == before + 1; }));
        EXPECT_EQ(heard.back(), request);
        // A toggle says when the asking process started (here this one), so repeats can be told apart.
        if (request == Request::toggleDictation) {
            ASSERT_TRUE(starts.back());
            EXPECT_EQ(starts.back(), SingleInstance::processStart());
        } else {
            EXPECT_FALSE(starts.back());
        }
    }
    // A start that is no number is no request.
    QLocalSocket peer;
    peer.connectToServer(socketPath());
    ASSERT_TRUE(peer.waitForConnected(2000));
    peer.write("toggle-dictation soon\n");
    peer.waitForBytesWritten(2000);
    const std::size_t before = heard.size();
    EXPECT_FALSE(eventually([&] { return heard.size() > before; }, std::chrono::milliseconds(300)));
}

TEST_F(SingleInstanceTest, OnlyTheShowRequestShowsAndLongInputIsCutOff) {
    SingleInstance running(folder());
    ASSERT_TRUE(running.claim());
    int shows = 0;
    running.onShowRequest([&] { ++shows; });

    for (const QByteArray& input : {QByteArray("open /etc/passwd\n"), QByteArray(4096, 'x')}) {
        QLocalSocket peer;
        peer.connectToServer(socketPath());
        ASSERT_TRUE(peer.waitForConnected(2000));
        peer.write(input);
        ASSERT_TRUE(peer.waitForBytesWritten(2000));
        // The running instance hangs up once it has read enough.
        ASSERT_TRUE(eventually([&] { return peer.state() == QLocalSocket::UnconnectedState; }));
    }
    EXPECT_EQ(shows, 0);
}

TEST_F(SingleInstanceTest, ASocketFileLeftBehindDoesNotCount) {
    // A crashed instance leaves its socket file; its lock is stale with the process gone.
    std::ofstream(runtime / "com.quendel.app.socket") << "";
    SingleInstance running(folder());
    ASSERT_TRUE(running.claim());
    int shows = 0;
    running.onShowRequest([&] { ++shows; });
    EXPECT_TRUE(SingleInstance(folder()).askToShow());
    EXPECT_TRUE(eventually([&] { return shows == 1; }));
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

// The executable itself, with a home and runtime folder of its own.
class QuendelExecutableInstance : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::ensureApplication(); }

    struct Launch {
        std::unique_ptr<platform::ChildProcess> process;
        std::shared_ptr<std::promise<std::pair<int, int>>> exit = std::make_shared<std::promise<std::pair<int, int>>>();
    };

    Launch launch() {
        platform::ProcessOptions options;
        options.executable = QUENDEL_EXECUTABLE;
        options.environment = environment;
        Launch launched;
        launched.process = std::make_unique<platform::ChildProcess>(
            options, platform::ChildProcess::Callbacks{[](std::string) {}, [](std::string_view) {},
                                                       [exit = launched.exit](int code, int signal) {
                                                           exit->set_value({code, signal});
                                                       }});
        return launched;
    }

    fs::path socket() const { return testing::instanceSocket(home.path()); }
    // Asks the instance running with these folders to show its window, as a launch would.
    bool runningAnswers() const { return SingleInstance(QString::fromStdString((home / "run").string())).askToShow(); }

    testsupport::TemporaryFolder home;
    std::map<std::string, std::string> environment = testing::executableEnvironment(home.path());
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

}  // namespace
}  // namespace quendel
