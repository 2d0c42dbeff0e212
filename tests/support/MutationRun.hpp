#pragma once

// Bounded random-mutation runs for readers of outside files: the file a test knows to be good, changed a few
// bytes at a time (bits flipped, bytes set to extreme values, integers planted, runs cut out, repeated or
// inserted, the end cut off), is handed to the reader again and again. The reader may accept an input or
// reject it with any std::exception; anything else fails the test. A crash ends the test program, and so
// does an input the reader has not finished within the time limit: the program stops with a message naming
// the run, its seed and the input, so a hang fails the run as a crash would.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct MutationRun {
    std::string name;        // for messages: what is being read
    std::uint32_t seed = 1;  // the same seed gives the same inputs
    int count = 300;         // inputs tried
    // The longest one input may take; eight times as long in a sanitizer build, which runs that much slower.
    std::chrono::milliseconds timeLimit{5000};
};

struct MutationOutcome {
    int accepted = 0;
    int rejected = 0;  // the reader threw a std::exception
};

// Runs `read` on `count` mutations of `original`. Returns how many the reader accepted and rejected.
MutationOutcome runMutations(const MutationRun& run, const std::vector<std::uint8_t>& original,
                             const std::function<void(const std::vector<std::uint8_t>&)>& read);
// The same for a text file.
MutationOutcome runMutations(const MutationRun& run, const std::string& original,
                             const std::function<void(const std::string&)>& read);

}  // namespace testsupport
