/*
 * Feeds a reader many damaged copies of one input and counts which it accepts and which it rejects
 * with a std::exception. Each copy is made afresh from the original by mutate, drawing from a
 * std::mt19937 seeded from the run, so the same seed replays the same inputs. A Watchdog thread is
 * armed by begin before each read and disarmed by end after it; when one read outlives the time
 * limit, it prints the input and seed and ends the process.
 */
#include "support/MutationRun.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

namespace testsupport {

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Reads under AddressSanitizer run slower, so the time limit is multiplied by this factor before
// the watchdog fires.
constexpr int sanitizerSlowdown = 8;
#else
constexpr int sanitizerSlowdown = 1;
#endif

using Clock = std::chrono::steady_clock;

// Ends the program when the input being read has taken longer than the limit. A hung reader cannot be
// stopped from inside, and a test that waits for it forever would fail only at the suite's time-out, without
// saying which input hung.
class Watchdog {
public:
    // thread_ is the last member, so the mutex, condition variable and flags are built before
    // watch() starts on the new thread. The run must outlive the watchdog, which keeps only a
    // reference to it.
    Watchdog(const MutationRun& run) : run_(run), thread_([this] { watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void begin(int input) {
        std::lock_guard lock(mutex_);
        input_ = input;
        deadline_ = Clock::now() + run_.timeLimit * sanitizerSlowdown;
        changed_.notify_all();
    }

    void end() {
        std::lock_guard lock(mutex_);
        deadline_.reset();
        changed_.notify_all();
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        while (!finished_) {
            if (!deadline_) {
                changed_.wait(lock);
                continue;
            }
            auto deadline = *deadline_;
            // A wake-up before the deadline, or a timeout after begin or end replaced the
            // deadline, loops back to read it again; only a timeout with the same deadline still
            // armed means the read hung.
            if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && deadline_ == deadline) {
                std::fprintf(stderr, "mutation run '%s' (seed %u): input %d is still being read after %lld ms; the reader hangs\n",
                             run_.name.c_str(), run_.seed, input_,
                             static_cast<long long>((run_.timeLimit * sanitizerSlowdown).count()));
                std::fflush(stderr);
                // _Exit ends the process at once, running no destructors or atexit handlers, since
                // the hung read cannot be stopped or joined.
                std::_Exit(EXIT_FAILURE);
            }
        }
    }

    const MutationRun& run_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool finished_ = false;
    int input_ = -1;
    std::optional<Clock::time_point> deadline_;
    std::thread thread_;
};

std::vector<std::uint8_t> mutate(const std::vector<std::uint8_t>& original, std::mt19937& random) {
    std::vector<std::uint8_t> bytes = original;
    // Guards n == 0, for which uniform_int_distribution(0, n - 1) would get a lower bound above
    // its upper one; an empty input can still grow through insertions.
    auto below = [&](std::size_t n) { return n == 0 ? std::size_t{0} : std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    static constexpr std::uint8_t extremes[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0xFE};
    // Integers a size field may hold: zero, one, the largest and smallest of 8, 16, 32 and 64 bits.
    static constexpr std::uint64_t integers[] = {0, 1, 0x7F, 0xFF, 0x7FFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                                                 0x7FFFFFFFFFFFFFFF, 0x8000000000000000, 0xFFFFFFFFFFFFFFFF, 40, 1u << 20};
    // Applies 1 to 4 changes; each picks a position in [0, size], so insertions can also land at
    // the very end.
    int changes = 1 + static_cast<int>(below(4));
    for (int c = 0; c < changes; ++c) {
        std::size_t at = below(bytes.size() + 1);
        switch (below(8)) {
        case 0:
            if (!bytes.empty()) bytes[below(bytes.size())] ^= static_cast<std::uint8_t>(1u << below(8));
            break;
        case 1:
            if (!bytes.empty()) bytes[below(bytes.size())] = extremes[below(std::size(extremes))];
            break;
        case 2:
            if (!bytes.empty()) bytes[below(bytes.size())] = static_cast<std::uint8_t>(below(256));
            break;
        case 3: {  // an integer planted over what was there, little-endian, 1 to 8 bytes of it
            std::uint64_t value = integers[below(std::size(integers))];
            std::size_t width = 1 + below(8);
            // Writes the low bytes first and stops at the end of the input: 0xFFFF with width 4,
            // two bytes from the end, writes only 0xFF 0xFF.
            for (std::size_t k = 0; k < width && at + k < bytes.size(); ++k) bytes[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
            break;
        }
        case 4: {  // a run cut out
            // Removes up to 16 bytes from the position; at the end of the input the length is 0
            // and nothing is removed.
            std::size_t length = std::min(bytes.size() - std::min(at, bytes.size()), 1 + below(16));
            bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(at, bytes.size())),
                        bytes.begin() + static_cast<std::ptrdiff_t>(std::min(at + length, bytes.size())));
            break;
        }
        case 5: {  // a run repeated
            if (bytes.empty()) break;
            std::size_t from = below(bytes.size());
            std::size_t length = std::min(bytes.size() - from, 1 + below(32));
            std::vector<std::uint8_t> run(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                          bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(at, bytes.size())), run.begin(), run.end());
            break;
        }
        case 6: {  // random bytes inserted
            std::size_t length = 1 + below(8);
            std::vector<std::uint8_t> inserted(length);
            for (auto& b : inserted) b = static_cast<std::uint8_t>(below(256));
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(at, bytes.size())), inserted.begin(), inserted.end());
            break;
        }
        // May leave the input empty or, when the position equals the size, unchanged.
        default:  // the end cut off
            bytes.resize(std::min(at, bytes.size()));
            break;
        }
    }
    return bytes;
}

}  // namespace

MutationOutcome runMutations(const MutationRun& run, const std::vector<std::uint8_t>& original,
                             const std::function<void(const std::vector<std::uint8_t>&)>& read) {
    MutationOutcome outcome;
    std::mt19937 random(run.seed);
    Watchdog watchdog(run);
    for (int input = 0; input < run.count; ++input) {
        std::vector<std::uint8_t> bytes = mutate(original, random);
        watchdog.begin(input);
        try {
            read(bytes);
            ++outcome.accepted;
        } catch (const std::exception&) {
            ++outcome.rejected;
        } catch (...) {
            // An exception not derived from std::exception counts as neither accepted nor
            // rejected; it fails the test but the run goes on.
            ADD_FAILURE() << "mutation run '" << run.name << "' (seed " << run.seed << "): input " << input
                          << " made the reader throw something that is no std::exception";
        }
        watchdog.end();
    }
    return outcome;
}

// Copies the text into bytes for mutating and each mutated input back into a string for the
// reader.
MutationOutcome runMutations(const MutationRun& run, const std::string& original, const std::function<void(const std::string&)>& read) {
    return runMutations(run, std::vector<std::uint8_t>(original.begin(), original.end()),
                        [&](const std::vector<std::uint8_t>& bytes) { read(std::string(bytes.begin(), bytes.end())); });
}

}  // namespace testsupport
