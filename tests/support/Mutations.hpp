#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// `count` damaged copies of a valid input, the same for the same seed: each has a few bytes flipped or
// overwritten, or is cut short, or has a stretch repeated or removed.
std::vector<std::string> mutationsOf(const std::string& input, unsigned seed, std::size_t count);

// How a time limit on a reader is judged, here and by ReadingDeadline: a hang is a reader that works far beyond
// any bounded work, or one that makes no progress at all. The first is measured in the CPU time of the test
// process, all its threads (a reader hands work to a pool): that is the work done, the same on an idle machine
// and on one where the reader gets a third of a core, and it leaves out what the reader waits for, such as the
// disk. A reader that waits for ever uses no CPU time, so the wall time is judged too, against `wallTimeFactor`
// times the limit: a reader given a tenth of a core still gets through any input within its limit.
constexpr int wallTimeFactor = 10;

// Runs fn on a thread of its own and waits until it finishes or overruns `limit` as above. False when it
// overran (the thread is then abandoned); an exception fn throws is rethrown here.
bool finishesWithin(std::chrono::milliseconds limit, std::function<void()> fn);

// A time limit on reading each input of a run, judged as above: when one input overruns it, the program ends
// with a message that names the run and the input. A reader that hangs cannot be stopped from inside the
// test, and a test that waited for it would fail only at the suite's time-out, without saying which input hung.
// Under AddressSanitizer, which runs readers several times slower, the limit is eight times as long.
class ReadingDeadline {
public:
    explicit ReadingDeadline(std::string run, std::chrono::milliseconds limit = std::chrono::seconds(5));
    ~ReadingDeadline();
    ReadingDeadline(const ReadingDeadline&) = delete;
    ReadingDeadline& operator=(const ReadingDeadline&) = delete;

    // The clock starts for one input, and stops at end() or the next begin().
    void begin(std::string input);
    void end();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A bounded random-mutation run over one reader: `count` inputs from mutationsOf(original, seed, count), each
// handed to `read` under a ReadingDeadline. The reader may accept an input or reject it with a std::exception;
// std::bad_alloc or anything else it throws fails the test.
struct MutationRun {
    std::string name;  // for messages: what is being read
    unsigned seed = 1;
    std::size_t count = 300;
    std::chrono::milliseconds timeLimit = std::chrono::seconds(5);
};

struct MutationOutcome {
    int accepted = 0;
    int rejected = 0;  // the reader threw a std::exception
};

MutationOutcome runMutations(const MutationRun& run, const std::string& original, const std::function<void(const std::string&)>& read);
// As above, where `prepare` first lays each input where the reader finds it (a file, a server's answer): only
// `read` is timed, so a slow disk or a busy machine writing the fixture makes no reader look hung.
MutationOutcome runMutations(const MutationRun& run, const std::string& original,
                             const std::function<void(const std::string&)>& prepare,
                             const std::function<void(const std::string&)>& read);
MutationOutcome runMutations(const MutationRun& run, const std::vector<std::uint8_t>& original,
                             const std::function<void(const std::vector<std::uint8_t>&)>& read);

// A mutation run over one file of a folder a loader reads (a model bundle, an asset): each damaged copy of the
// file is written in its place, then `read` loads and uses the folder. An error `ownError` accepts is a
// rejection; any other std::exception fails the test, naming it: the reader let a foreign error through. The
// file's own bytes are put back at the end.
MutationOutcome runFileMutations(const MutationRun& run, const std::filesystem::path& file, const std::function<void()>& read,
                                 const std::function<bool(const std::exception&)>& ownError);

// For runFileMutations: whether the error is of one of the types.
template <class... Own>
bool isOneOf(const std::exception& error) {
    return ((dynamic_cast<const Own*>(&error) != nullptr) || ...);
}

}  // namespace testsupport
