/*
 * Tests runProcess, which runs a program to completion and returns its exit code, signal, captured
 * output and flags for timeout, cancellation and output limit. It also tests ChildProcess, which
 * keeps a program running and reports stdout lines, stderr chunks and its exit through callbacks.
 * Scripts are written into a temporary folder and made executable, and elapsed times are only
 * checked against a loose hang bound. The tests check that arguments reach the program without a
 * shell, both pipes are drained together, stubborn children are killed after a grace period,
 * detached grandchildren holding a pipe do not stall the return, and writes to a gone child return
 * false.
 */
#include "Platform/System/Process.hpp"

#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ChildProcess;
using platform::ProcessError;
using platform::ProcessOptions;
using platform::runProcess;
using testsupport::TemporaryFolder;

// Generous: these bounds only tell a finished call from a hung one.
constexpr auto kHangBound = 5s;

// Writes the body after a sh shebang and sets mode 0744 so the owner can execute the script.
fs::path writeScript(const fs::path& folder, const std::string& name, const std::string& body) {
    fs::path path = folder / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    return path;
}

// Uses steady_clock so the measured time cannot jump with wall-clock changes.
std::chrono::steady_clock::duration timeOf(const std::function<void()>& body) {
    auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::steady_clock::now() - start;
}

TEST(Process, ExitCodesOutputAndArgumentsWithoutShell) {
    TemporaryFolder folder;
    auto script = writeScript(folder.path(), "report.sh", "echo \"out:$1\"; echo \"err:$2\" >&2; exit 3");
    // The arguments hold shell syntax; the script echoes them literally, "*" is not expanded, and
    // no "injected" file appears, so no shell interprets them.
    auto result = runProcess(
        {.executable = script, .arguments = {"$(touch injected) a b", "*"}, .workingDirectory = folder.path()});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.signal, 0);
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.standardOutput, "out:$(touch injected) a b\n");
    EXPECT_EQ(result.standardError, "err:*\n");
    EXPECT_FALSE(fs::exists(folder / "injected"));

    // The script sends SIGKILL to its own process ($$), so the result reports the signal instead
    // of an exit code.
    auto killed = runProcess({.executable = writeScript(folder.path(), "self.sh", "kill -9 $$")});
    EXPECT_EQ(killed.signal, SIGKILL);
    EXPECT_FALSE(killed.succeeded());

    // A bare name such as "true" is found through the search path.
    auto fine = runProcess({.executable = "true"});
    EXPECT_TRUE(fine.succeeded());
}

TEST(Process, StartFailuresThrowProcessError) {
    TemporaryFolder folder;
    try {
        // A missing executable reports ENOENT and puts the path in the message.
        runProcess({.executable = folder / "missing"});
        FAIL() << "expected ProcessError";
    } catch (const ProcessError& error) {
        EXPECT_EQ(error.errorNumber(), ENOENT);
        EXPECT_NE(std::string(error.what()).find("missing"), std::string::npos);
    }
    std::ofstream(folder / "plain.txt") << "not a program";
    // A file created by ofstream has no execute bit, so starting it fails.
    EXPECT_THROW(runProcess({.executable = folder / "plain.txt"}), ProcessError);
    EXPECT_THROW(runProcess({.executable = "no-such-program-quendel"}), ProcessError);
    // A working directory that does not exist also fails the start.
    EXPECT_THROW(runProcess({.executable = "true", .workingDirectory = folder / "nowhere"}), ProcessError);
}

TEST(Process, WorkingDirectoryEnvironmentAndSearchPath) {
    TemporaryFolder folder;
    fs::create_directories(folder / "bin");
    fs::create_directories(folder / "work");
    writeScript(folder / "bin", "where", "pwd; echo \"greeting=$GREETING home=${HOME-unset}\"");
    // The script is found through the PATH given in the environment map, and HOME prints "unset",
    // which shows the map replaces the parent's environment rather than adding to it.
    ProcessOptions options{.executable = "where", .workingDirectory = folder / "work"};
    options.environment = std::map<std::string, std::string>{
        {"PATH", (folder / "bin").string() + ":/usr/bin:/bin"}, {"GREETING", "hej d\xC3\xA5"}};
    auto result = runProcess(options);
    ASSERT_TRUE(result.succeeded()) << result.standardError;
    EXPECT_EQ(result.standardOutput, (folder / "work").string() + "\ngreeting=hej d\xC3\xA5 home=unset\n");

    EXPECT_EQ(platform::findExecutable("where", (folder / "bin").string()), folder / "bin/where");
    // A name absent from the given search path yields an empty result, and an empty name is never
    // found.
    EXPECT_FALSE(platform::findExecutable("where", "/usr/bin"));
    EXPECT_TRUE(platform::findExecutable("sh"));
    EXPECT_FALSE(platform::findExecutable(""));
}

TEST(Process, LargeInputAndFloodedErrorsDoNotBlock) {
    TemporaryFolder folder;
    std::string input;
    // 8 << 20 is 8 MiB.
    input.reserve(8 << 20);
    // Builds decimal multiples of 7919, one per line, until the text reaches 8 MiB.
    for (std::size_t i = 0; input.size() < (8u << 20); ++i) input += std::to_string(i * 7919) + '\n';
    // Echoes stdin while flooding stderr: both pipes must be served at once.
    auto script = writeScript(folder.path(), "echo.sh", "head -c 40000000 /dev/zero >&2 & cat; wait");
    auto result = runProcess({.executable = script, .standardInput = input, .timeout = 60000ms});
    ASSERT_TRUE(result.succeeded());
    EXPECT_EQ(result.standardOutput.size(), input.size());
    // The comparison is wrapped in EXPECT_TRUE so that a failure does not print two 8 MiB strings.
    EXPECT_TRUE(result.standardOutput == input);
    EXPECT_EQ(result.standardError.size(), 40000000u);

    // A child that never reads its input ends normally; the unread input is dropped.
    auto ignoring = runProcess({.executable = writeScript(folder.path(), "quit.sh", "echo bye"), .standardInput = input});
    // Input the child never reads must not turn a normal exit into a failure.
    EXPECT_TRUE(ignoring.succeeded());
    EXPECT_EQ(ignoring.standardOutput, "bye\n");
}

// A child that floods its answer is ended once it passes the limit: what is kept stays within it, and an answer
// of exactly the limit is whole.
TEST(Process, OutputPastTheLimitEndsTheChild) {
    TemporaryFolder folder;
    platform::ProcessResult result;
    for (const char* flood : {"yes", "yes >&2"}) {
        SCOPED_TRACE(flood);
        const auto script = writeScript(folder.path(), "flood.sh", flood);
        const auto elapsed = timeOf([&] {
            // yes writes "y" lines endlessly, once to stdout and once to stderr, against a
            // 65536-byte limit.
            result = runProcess({.executable = script, .timeout = 60000ms, .outputLimit = 65536});
        });
        EXPECT_LT(elapsed, kHangBound);
        EXPECT_TRUE(result.outputExceeded);
        EXPECT_FALSE(result.succeeded());
        EXPECT_LE(result.standardOutput.size(), 65536u);
        EXPECT_LE(result.standardError.size(), 65536u);
        // The kept bytes total exactly 65536 across both streams, so the limit covers stdout and
        // stderr together.
        EXPECT_EQ(result.standardOutput.size() + result.standardError.size(), 65536u);
    }
    const auto exact = writeScript(folder.path(), "exact.sh", "head -c 65536 /dev/zero");
    // Output of exactly the limit is not over it, so the run still succeeds.
    result = runProcess({.executable = exact, .timeout = 60000ms, .outputLimit = 65536});
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.standardOutput.size(), 65536u);
}

TEST(Process, TimeoutsEndStubbornChildrenAndAbandonGrandchildPipes) {
    TemporaryFolder folder;
    platform::ProcessResult result;

    // sleep ignores nothing, so the 200 ms timeout ends it with SIGTERM.
    auto plain = timeOf([&] { result = runProcess({.executable = "sleep", .arguments = {"30"}, .timeout = 200ms}); });
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_LT(plain, kHangBound);

    // trap '' TERM makes the script ignore SIGTERM, so after the 300 ms grace it must be ended
    // with SIGKILL, and the line it printed first is still returned.
    auto stubborn = writeScript(folder.path(), "stubborn.sh", "trap '' TERM\necho started\nwhile :; do sleep 0.05; done");
    auto ignoring = timeOf([&] {
        result = runProcess({.executable = stubborn, .timeout = 300ms, .killGrace = 300ms});
    });
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_EQ(result.standardOutput, "started\n");
    EXPECT_LT(ignoring, kHangBound);

    // A grandchild in its own session keeps stdout open long after the child is gone.
    auto spawner = writeScript(folder.path(), "spawner.sh", "setsid sleep 100 &\necho $!\nsleep 30");
    // The grandchild keeps the stdout pipe open, so end of file never arrives, yet the call must
    // still return shortly after the timeout.
    auto abandoned = timeOf([&] { result = runProcess({.executable = spawner, .timeout = 300ms, .killGrace = 300ms}); });
    EXPECT_TRUE(result.timedOut);
    EXPECT_LT(abandoned, kHangBound);
    // The script echoed the grandchild's pid ($!); it is killed here so it does not outlive the
    // test.
    if (int grandchild = std::atoi(result.standardOutput.c_str()); grandchild > 0) ::kill(grandchild, SIGKILL);

    // The same without a timeout: the child exits at once and the call returns with its output.
    auto detaching = writeScript(folder.path(), "detach.sh", "setsid sleep 100 &\necho $!");
    // Without a timeout, the call must return once the child exits, even though the grandchild
    // still holds the pipe.
    auto quick = timeOf([&] { result = runProcess({.executable = detaching}); });
    EXPECT_TRUE(result.succeeded());
    EXPECT_LT(quick, kHangBound);
    int grandchild = std::atoi(result.standardOutput.c_str());
    ASSERT_GT(grandchild, 0);
    ::kill(grandchild, SIGKILL);
}

TEST(Process, StopRequestCancelsTheChild) {
    std::stop_source source;
    // The stop is requested 100 ms in, long before sleep 30 would end.
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        source.request_stop();
    });
    platform::ProcessResult result;
    auto elapsed = timeOf([&] {
        result = runProcess({.executable = "sleep", .arguments = {"30"}, .killGrace = 200ms, .stop = source.get_token()});
    });
    stopper.join();
    // A stop request is reported as cancelled, not as a timeout.
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.timedOut);
    EXPECT_FALSE(result.succeeded());
    EXPECT_LT(elapsed, kHangBound);
}

// Collects what a ChildProcess delivers and lets the test wait for it.
struct Collector {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    std::string errors;
    std::optional<std::pair<int, int>> exit;

    // The callbacks capture this, so the Collector must outlive any ChildProcess given them; each
    // test declares the Collector first so it is destroyed last.
    ChildProcess::Callbacks callbacks() {
        return {
            .onStdoutLine = [this](std::string line) { update([&] { lines.push_back(std::move(line)); }); },
            .onStderr = [this](std::string_view chunk) { update([&] { errors += chunk; }); },
            .onExit = [this](int code, int signal) { update([&] { exit = std::make_pair(code, signal); }); },
        };
    }
    template <typename F>
    void update(F f) {
        std::lock_guard lock(mutex);
        f();
        changed.notify_all();
    }
    // Waits up to the hang bound and returns the condition's final value, which is false if it
    // never became true.
    bool waitFor(const std::function<bool()>& condition) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kHangBound, condition);
    }
};

TEST(ChildProcess, DeliversLinesWhileRunningAndReportsExit) {
    TemporaryFolder folder;
    auto script = writeScript(folder.path(), "agent.sh",
                              "while read -r line; do echo \"got:$line\"; echo \"err:$line\" >&2; done\n"
                              "printf 'last words'\nexit 4");
    Collector collector;
    ChildProcess child({.executable = script}, collector.callbacks());
    EXPECT_TRUE(child.isRunning());
    EXPECT_GT(child.pid(), 0);
    for (std::string word : {"one", "two", "\xD1\x82\xD1\x80\xD0\xB8"}) {
        // Each word is sent, and its echo is awaited before the next, which shows lines are
        // delivered while the child runs.
        ASSERT_TRUE(child.write(word + "\n"));
        // Each answer arrives while the child is still running.
        ASSERT_TRUE(collector.waitFor([&] { return !collector.lines.empty() && collector.lines.back() == "got:" + word; }));
    }
    // Closing stdin ends the script's read loop, so it prints its last text and exits with 4.
    child.closeStandardInput();
    ASSERT_TRUE(child.waitForExit(kHangBound));
    EXPECT_FALSE(child.isRunning());
    std::lock_guard lock(collector.mutex);
    EXPECT_EQ(collector.lines,
              (std::vector<std::string>{"got:one", "got:two", "got:\xD1\x82\xD1\x80\xD0\xB8", "last words"}));
    EXPECT_EQ(collector.errors, "err:one\nerr:two\nerr:\xD1\x82\xD1\x80\xD0\xB8\n");
    EXPECT_EQ(collector.exit, std::make_pair(4, 0));
}

TEST(ChildProcess, WritesToAClosedOrEndedChildReturnFalse) {
    TemporaryFolder folder;
    // Closes its stdin but stays: writing would raise SIGPIPE if it were not ignored.
    Collector closing;
    // exec 0<&- closes the script's stdin while it keeps running.
    ChildProcess deaf({.executable = writeScript(folder.path(), "deaf.sh", "exec 0<&-\necho closed\nsleep 30")},
                      closing.callbacks());
    ASSERT_TRUE(closing.waitFor([&] { return !closing.lines.empty(); }));
    // Writing to a child whose stdin is closed returns false, and the child is still running
    // afterwards.
    EXPECT_FALSE(deaf.write(std::string(1 << 20, 'x')));
    EXPECT_TRUE(deaf.isRunning());
    // terminate sends SIGTERM, which this script does not ignore, so the exit reports that signal.
    deaf.terminate(200ms);
    EXPECT_FALSE(deaf.isRunning());
    ASSERT_TRUE(closing.waitFor([&] { return closing.exit.has_value(); }));
    EXPECT_EQ(closing.exit->second, SIGTERM);

    Collector ending;
    ChildProcess brief({.executable = "true"}, ending.callbacks());
    ASSERT_TRUE(brief.waitForExit(kHangBound));
    // After the child has exited and been waited for, a write returns false.
    EXPECT_FALSE(brief.write("too late\n"));
    EXPECT_EQ(ending.exit, std::make_pair(0, 0));
}

TEST(ChildProcess, DestructorEndsAChildThatIgnoresTerm) {
    TemporaryFolder folder;
    auto script = writeScript(folder.path(), "stubborn.sh", "trap '' TERM\necho ready\nwhile :; do sleep 0.05; done");
    Collector collector;
    int pid = 0;
    auto elapsed = timeOf([&] {
        // When the lambda ends, the child is destroyed; the script ignores SIGTERM, so only
        // SIGKILL after the 300 ms grace ends it.
        ChildProcess child({.executable = script, .killGrace = 300ms}, collector.callbacks());
        pid = child.pid();
        ASSERT_TRUE(collector.waitFor([&] { return !collector.lines.empty(); }));
    });
    EXPECT_LT(elapsed, kHangBound);
    // The exit callback has already run by the time the destructor returns.
    ASSERT_TRUE(collector.exit.has_value());
    EXPECT_EQ(collector.exit->second, SIGKILL);
    // Signal 0 only checks whether the pid exists, and it fails once the child has been reaped.
    EXPECT_NE(::kill(pid, 0), 0);  // reaped, not left as a zombie
}

}  // namespace
