/*
 * Makes seeded, damaged copies of an input and hands each to a reader under a time limit, sorting
 * what the reader did. mutationsOf makes the inputs. runMutations then, for each input, lays it
 * out with prepare, starts the ReadingDeadline, calls read, sorts the outcome and stops the
 * deadline; the deadline's watcher thread ends the program if one reading overruns. ReadingClock
 * decides an overrun for both the watcher and finishesWithin, by process CPU time against the
 * limit and by wall time against wallTimeFactor times it. runFileMutations writes each input over
 * a real file and puts the original back at the end.
 */
#include "support/Mutations.hpp"

#include "Platform/Files/Files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include <time.h>

namespace testsupport {

std::vector<std::string> mutationsOf(const std::string& input, unsigned seed, std::size_t count) {
    // Every choice comes from this one engine in a fixed order, so the same input, seed and count
    // always yield the same list.
    std::mt19937 random(seed);
    const auto below = [&](std::size_t bound) {
        // Gives a uniform index in [0, bound); bound 0 returns 0 instead of building a [0, -1]
        // distribution, so an empty input never breaks a case.
        return bound == 0 ? std::size_t{0} : std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
    };
    std::vector<std::string> mutations;
    mutations.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string copy = input;
        // below(5) gives each of the five mutations an equal chance; the default branch takes only
        // value 4.
        switch (below(5)) {
            case 0:  // flip bits
                // One to four flips, each toggling one bit of a random byte; the emptiness check
                // leaves an empty input as it is.
                for (std::size_t n = 1 + below(4); n > 0 && !copy.empty(); --n) {
                    copy[below(copy.size())] ^= static_cast<char>(1u << below(8));
                }
                break;
            case 1:  // overwrite bytes with extreme values
                for (std::size_t n = 1 + below(4); n > 0 && !copy.empty(); --n) {
                    static constexpr char extremes[] = {'\0', '\x7f', '\x80', '\xff', '9', '/', '.'};
                    // sizeof counts the array's entries because they are chars, so any of the
                    // seven values can be picked.
                    copy[below(copy.size())] = extremes[below(sizeof extremes)];
                }
                break;
            case 2:  // cut short
                // The new length runs from 0 to the full size, so the copy may end up empty or
                // stay whole.
                copy.resize(below(copy.size() + 1));
                break;
            case 3: {  // repeat a stretch
                // at may equal the size; the length is then 0 and nothing changes. Example: size
                // 10, at 7, a draw of 100 gives length 3, so bytes 7 to 9 appear twice and the
                // copy has 13 bytes.
                const std::size_t at = below(copy.size() + 1);
                const std::size_t length = std::min<std::size_t>(below(512) + 1, copy.size() - std::min(at, copy.size()));
                copy.insert(at, copy.substr(at, length));
                break;
            }
            default: {  // remove a stretch
                const std::size_t at = below(copy.size() + 1);
                // erase clamps the count to what lies after at, so removing 300 at position 90 of
                // 100 bytes drops the last 10.
                copy.erase(at, below(512) + 1);
                break;
            }
        }
        mutations.push_back(std::move(copy));
    }
    return mutations;
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Multiplies the limit that ReadingDeadline enforces in an AddressSanitizer build.
constexpr int sanitizerSlowdown = 8;
#else
constexpr int sanitizerSlowdown = 1;
#endif

using Milliseconds = std::chrono::milliseconds;

// How long one reading has run, in the CPU time of this process and in wall time (see wallTimeFactor).
class ReadingClock {
public:
    // Both start points are taken at construction, so each clock measures from when it was made.
    ReadingClock() : startedAt_(std::chrono::steady_clock::now()), workedAt_(processTime()) {}

    // What the reading overran, for the message; nullopt while it is within `limit`.
    std::optional<std::string> overrun(Milliseconds limit) const {
        // CPU time of all the process's threads, so work handed to other threads counts too; it is
        // checked first and wins when both bounds have run out.
        if (processTime() - workedAt_ >= limit) {
            return "after " + std::to_string(limit.count()) + " ms of the process's CPU time";
        }
        // Wall time gets ten times the limit: 5000 ms allows 50000 ms, which catches a reader that
        // is blocked without using CPU.
        if (std::chrono::steady_clock::now() - startedAt_ >= limit * wallTimeFactor) {
            return "after " + std::to_string((limit * wallTimeFactor).count()) + " ms";
        }
        return std::nullopt;
    }

    // How often to look: often enough that an overrun is seen soon after it happens.
    static Milliseconds lookEvery(Milliseconds limit) { return std::clamp(limit / 20, Milliseconds(1), Milliseconds(100)); }

private:
    static std::chrono::nanoseconds processTime() {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }

    std::chrono::steady_clock::time_point startedAt_;
    std::chrono::nanoseconds workedAt_;
};

}  // namespace

// The thread and this call share ownership of the state, so it stays valid for a thread that is
// still running after this returns false.
bool finishesWithin(std::chrono::milliseconds limit, std::function<void()> fn) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::exception_ptr error;
    };
    auto shared = std::make_shared<Shared>();
    const ReadingClock clock;
    // Detached at once, so nothing joins it; an abandoned fn runs on in the background until it
    // ends by itself.
    std::thread([shared, fn = std::move(fn)] {
        std::exception_ptr error;
        try {
            fn();
        } catch (...) {
            // Any exception, whether or not it is a std::exception, is kept so it can be rethrown
            // on the waiting thread.
            error = std::current_exception();
        }
        // finished and error are set under the lock before the notify, so the waiter sees both
        // together.
        std::lock_guard lock(shared->mutex);
        shared->finished = true;
        shared->error = error;
        shared->done.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    // wait_for returns false only when the wait ran out with finished still false; only then is
    // the clock asked whether to give up.
    while (!shared->done.wait_for(lock, ReadingClock::lookEvery(limit), [&] { return shared->finished; })) {
        if (clock.overrun(limit)) return false;
    }
    if (shared->error) std::rethrow_exception(shared->error);
    return true;
}

// Shared between the owner's thread (begin, end, destructor) and the watcher thread; each field is
// touched only under mutex.
struct ReadingDeadline::State {
    std::string run;
    std::chrono::milliseconds limit;
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    std::string input;
    std::optional<ReadingClock> clock;  // while an input is being read
    std::thread watcher;

    // Runs until the destructor sets finished. With no input in progress it waits until notified;
    // while one is being read it rechecks the clock every lookEvery interval.
    void watch() {
        std::unique_lock lock(mutex);
        while (!finished) {
            if (!clock) {
                changed.wait(lock);
                continue;
            }
            if (const auto overrun = clock->overrun(limit)) {
                std::fprintf(stderr, "%s: %s is still being read %s; the reader hangs\n", run.c_str(), input.c_str(),
                             overrun->c_str());
                std::fflush(stderr);
                // _Exit skips destructors and atexit handlers, so a stuck reader thread cannot
                // hold up the exit; the standard leaves stream flushing by _Exit to the
                // implementation, which is why the fflush comes first.
                std::_Exit(EXIT_FAILURE);
            }
            changed.wait_for(lock, ReadingClock::lookEvery(limit));
        }
    }
};

// state_ exists before the watcher starts with its raw pointer, and the destructor joins the
// watcher before state_ is freed.
ReadingDeadline::ReadingDeadline(std::string run, std::chrono::milliseconds limit) : state_(std::make_unique<State>()) {
    state_->run = std::move(run);
    // Under AddressSanitizer 5000 ms becomes 40000 ms, and the wall-time bound grows with it.
    state_->limit = limit * sanitizerSlowdown;
    state_->watcher = std::thread([state = state_.get()] { state->watch(); });
}

ReadingDeadline::~ReadingDeadline() {
    {
        std::lock_guard lock(state_->mutex);
        // Set under the lock so the watcher cannot miss it between checking finished and starting
        // to wait.
        state_->finished = true;
    }
    state_->changed.notify_all();
    state_->watcher.join();
}

void ReadingDeadline::begin(std::string input) {
    std::lock_guard lock(state_->mutex);
    state_->input = std::move(input);
    // A new clock restarts both the CPU and wall measurements; the notify wakes a watcher that is
    // in its untimed wait.
    state_->clock.emplace();
    state_->changed.notify_all();
}

void ReadingDeadline::end() {
    std::lock_guard lock(state_->mutex);
    // With no clock the watcher stops checking, so the time spent between inputs is never charged.
    state_->clock.reset();
    state_->changed.notify_all();
}

MutationOutcome runMutations(const MutationRun& run, const std::string& original, const std::function<void(const std::string&)>& read) {
    return runMutations(run, original, [](const std::string&) {}, read);
}

MutationOutcome runMutations(const MutationRun& run, const std::string& original,
                             const std::function<void(const std::string&)>& prepare,
                             const std::function<void(const std::string&)>& read) {
    MutationOutcome outcome;
    const std::string name = "mutation run '" + run.name + "' (seed " + std::to_string(run.seed) + ")";
    ReadingDeadline deadline(name, run.timeLimit);
    std::size_t index = 0;
    for (const std::string& input : mutationsOf(original, run.seed, run.count)) {
        // prepare runs before begin, so the time it takes falls outside the deadline.
        prepare(input);
        deadline.begin("input " + std::to_string(index));
        // bad_alloc derives from std::exception, so its handler has to come first, or running out
        // of memory would count as a rejection.
        try {
            read(input);
            ++outcome.accepted;
        } catch (const std::bad_alloc&) {
            // A size taken from the input on trust: the reader must refuse it with an error of its own.
            ADD_FAILURE() << name << ": input " << index << " made the reader run out of memory";
        } catch (const std::exception&) {
            ++outcome.rejected;
        } catch (...) {
            ADD_FAILURE() << name << ": input " << index << " made the reader throw something that is no std::exception";
        }
        // Reached after every outcome, so the gap before the next input is never timed.
        deadline.end();
        ++index;
    }
    // The deadline is destroyed on return, which stops and joins its watcher.
    return outcome;
}

MutationOutcome runMutations(const MutationRun& run, const std::vector<std::uint8_t>& original,
                             const std::function<void(const std::vector<std::uint8_t>&)>& read) {
    // Each input is copied into a new byte vector for the reader; the inputs match those of the
    // text overload for the same seed.
    return runMutations(run, std::string(original.begin(), original.end()),
                        [&](const std::string& input) { read(std::vector<std::uint8_t>(input.begin(), input.end())); });
}

MutationOutcome runFileMutations(const MutationRun& run, const std::filesystem::path& file, const std::function<void()>& read,
                                 const std::function<bool(const std::exception&)>& ownError) {
    // The file's intact text serves as the seed input and is written back after the run.
    const std::string original = platform::files::readText(file);
    // Writing the damaged copy is the prepare step, so disk time is not charged to the reader.
    const auto damage = [&](const std::string& damaged) { platform::files::writeAtomically(file, damaged); };
    const auto outcome = runMutations(run, original, damage, [&](const std::string&) {
        try {
            read();
        } catch (const std::bad_alloc&) {
            // Passed on unchanged, so runMutations reports the input as having made the reader run
            // out of memory.
            throw;
        } catch (const std::exception& error) {
            // A recognised error travels on, and runMutations counts a rejection.
            if (ownError(error)) throw;
            // The lambda then returns normally, so runMutations also counts this input as
            // accepted.
            ADD_FAILURE() << "mutation run '" << run.name << "': a foreign error came through: " << error.what();
        }
    });
    // Reached only when runMutations returns, so the valid file is back for later tests.
    platform::files::writeAtomically(file, original);
    return outcome;
}

}  // namespace testsupport
