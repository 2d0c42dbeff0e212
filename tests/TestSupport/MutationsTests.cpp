#include "support/Mutations.hpp"

#include "Platform/Files/Files.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using testsupport::MutationRun;
using testsupport::runMutations;

bool pinTo(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

// One core kept busy by two other processes, as on a loaded machine: a thread moved onto it gets about a third
// of it.
class BusyCore {
public:
    BusyCore() : cpu_(sched_getcpu()) {
        for (int i = 0; i < 2; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (!pinTo(cpu_)) _exit(1);
                for (;;) {
                }
            }
            if (pid > 0) hogs_.push_back(pid);
        }
    }
    ~BusyCore() {
        for (const pid_t pid : hogs_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // Runs fn on the busy core; false when the thread could not be moved there, or a busy process is missing.
    bool run(const std::function<void()>& fn) const {
        cpu_set_t before;
        if (pthread_getaffinity_np(pthread_self(), sizeof before, &before) != 0 || !pinTo(cpu_)) return false;
        fn();
        pthread_setaffinity_np(pthread_self(), sizeof before, &before);
        return hogs_.size() == 2 && std::all_of(hogs_.begin(), hogs_.end(), [](pid_t pid) { return ::kill(pid, 0) == 0; });
    }

private:
    int cpu_;
    std::vector<pid_t> hogs_;
};

std::chrono::nanoseconds threadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Bounded work: computes until the calling thread has used `amount` of CPU time.
void work(std::chrono::nanoseconds amount) {
    const auto until = threadCpuTime() + amount;
    while (threadCpuTime() < until) {
    }
}

TEST(Mutations, InputsAreChangedCopiesAndTheSameSeedGivesTheSameOnes) {
    const std::string original = "{\"name\": \"value\", \"count\": 12}";
    std::vector<std::string> first, second;
    auto outcome = runMutations(MutationRun{"json", 7, 50}, original, [&](const std::string& text) {
        first.push_back(text);
        if (text.find("value") == std::string::npos) throw std::runtime_error("no value");
    });
    runMutations(MutationRun{"json", 7, 50}, original, [&](const std::string& text) { second.push_back(text); });
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, testsupport::mutationsOf(original, 7, 50));
    EXPECT_EQ(outcome.accepted + outcome.rejected, 50);
    EXPECT_GT(outcome.accepted, 0);
    EXPECT_GT(outcome.rejected, 0);
}

TEST(Mutations, AnExceptionThatIsNoStandardOneFailsTheTest) {
    EXPECT_NONFATAL_FAILURE(runMutations(MutationRun{"odd", 1, 1}, std::string("abc"), [](const std::string&) { throw 42; }),
                            "no std::exception");
}

TEST(Mutations, FileRunsPutTheFileBackAndFailOnForeignErrorsOnly) {
    testsupport::TemporaryFolder folder;
    const auto file = folder.path() / "model.json";
    const std::string original = R"({"layers": 4, "width": 128})";
    platform::files::writeAtomically(file, original);
    std::vector<std::string> seen;
    const auto outcome = testsupport::runFileMutations({"file", 5, 20}, file, [&] {
        seen.push_back(platform::files::readText(file));
        if (seen.back() != original) throw std::invalid_argument("damaged");
    }, testsupport::isOneOf<std::invalid_argument>);
    EXPECT_EQ(seen, testsupport::mutationsOf(original, 5, 20));
    EXPECT_GT(outcome.rejected, 0);
    EXPECT_EQ(platform::files::readText(file), original);
    EXPECT_NONFATAL_FAILURE(testsupport::runFileMutations({"foreign", 5, 1}, file, [] { throw std::runtime_error("parse error"); },
                                                          testsupport::isOneOf<std::invalid_argument, std::range_error>),
                            "mutation run 'foreign': a foreign error came through: parse error");
    EXPECT_EQ(platform::files::readText(file), original);
}

TEST(Mutations, ReadersAreTimedByTheirOwnWorkNotByTheFixtureOrABusyMachine) {
    // Each input is laid out slowly, as on a disk that syncs, with work that would take the reading over its
    // limit, and read with work within the limit on a core shared with two busy processes, where it takes longer
    // than the limit by the clock.
    const BusyCore core;
    bool onBusyCore = true;
    const auto outcome = runMutations(
        MutationRun{"busy machine", 4, 4, 100ms}, std::string("abcdef"),
        [](const std::string&) {
            std::this_thread::sleep_for(300ms);
            work(80ms);
        },
        [&](const std::string&) { onBusyCore = core.run([] { work(40ms); }) && onBusyCore; });
    EXPECT_EQ(outcome.accepted, 4);
    EXPECT_TRUE(onBusyCore) << "the reader did not share a core with the busy threads";

    // A call is judged the same way: bounded work on the busy core finishes, one that waits or computes for
    // ever does not (each is let go once it was judged).
    EXPECT_TRUE(testsupport::finishesWithin(100ms, [&] { EXPECT_TRUE(core.run([] { work(40ms); })); }));
    for (const bool computes : {false, true}) {
        auto stop = std::make_shared<std::atomic<bool>>(false);
        EXPECT_FALSE(testsupport::finishesWithin(50ms, [stop, computes] {
            while (!*stop) {
                if (!computes) std::this_thread::sleep_for(1ms);
            }
        })) << computes;
        *stop = true;
    }
}

TEST(MutationsDeathTest, AReaderThatHangsEndsTheProgramNamingTheInput) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A reader that waits for ever is caught by the clock, one that computes for ever by its CPU time.
    EXPECT_EXIT(runMutations(MutationRun{"stuck reader", 3, 5, 50ms}, std::string("abcdef"),
                             [](const std::string& text) {
                                 if (text.size() % 2 == 0) std::this_thread::sleep_for(1h);
                             }),
                ::testing::ExitedWithCode(EXIT_FAILURE),
                "mutation run 'stuck reader' \\(seed 3\\): input [0-9]+ is still being read after [0-9]+ ms; the reader hangs");
    EXPECT_EXIT(runMutations(MutationRun{"spinning reader", 3, 5, 50ms}, std::string("abcdef"),
                             [](const std::string& text) {
                                 if (text.size() % 2 == 0) work(1h);
                             }),
                ::testing::ExitedWithCode(EXIT_FAILURE),
                "mutation run 'spinning reader' \\(seed 3\\): input [0-9]+ is still being read after [0-9]+ ms of the "
                "process's CPU time; the reader hangs");
}

}  // namespace
