#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// `count` damaged copies of a valid input, the same for the same seed: each has a few bytes flipped or
// overwritten, or is cut short, or has a stretch repeated or removed.
std::vector<std::string> mutationsOf(const std::string& input, unsigned seed, std::size_t count);

// Runs fn on a thread of its own and waits at most `limit`. False when it did not finish in time (the thread
// is then abandoned); an exception fn throws is rethrown here.
bool finishesWithin(std::chrono::milliseconds limit, std::function<void()> fn);

}  // namespace testsupport
