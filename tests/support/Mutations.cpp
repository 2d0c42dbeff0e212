#include "support/Mutations.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

namespace testsupport {

std::vector<std::string> mutationsOf(const std::string& input, unsigned seed, std::size_t count) {
    std::mt19937 random(seed);
    const auto below = [&](std::size_t bound) {
        return bound == 0 ? std::size_t{0} : std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
    };
    std::vector<std::string> mutations;
    mutations.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string copy = input;
        switch (below(5)) {
            case 0:  // flip bits
                for (std::size_t n = 1 + below(4); n > 0 && !copy.empty(); --n) {
                    copy[below(copy.size())] ^= static_cast<char>(1u << below(8));
                }
                break;
            case 1:  // overwrite bytes with extreme values
                for (std::size_t n = 1 + below(4); n > 0 && !copy.empty(); --n) {
                    static constexpr char extremes[] = {'\0', '\x7f', '\x80', '\xff', '9', '/', '.'};
                    copy[below(copy.size())] = extremes[below(sizeof extremes)];
                }
                break;
            case 2:  // cut short
                copy.resize(below(copy.size() + 1));
                break;
            case 3: {  // repeat a stretch
                const std::size_t at = below(copy.size() + 1);
                const std::size_t length = std::min<std::size_t>(below(512) + 1, copy.size() - std::min(at, copy.size()));
                copy.insert(at, copy.substr(at, length));
                break;
            }
            default: {  // remove a stretch
                const std::size_t at = below(copy.size() + 1);
                copy.erase(at, below(512) + 1);
                break;
            }
        }
        mutations.push_back(std::move(copy));
    }
    return mutations;
}

bool finishesWithin(std::chrono::milliseconds limit, std::function<void()> fn) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::exception_ptr error;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, fn = std::move(fn)] {
        std::exception_ptr error;
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(shared->mutex);
        shared->finished = true;
        shared->error = error;
        shared->done.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    if (!shared->done.wait_for(lock, limit, [&] { return shared->finished; })) return false;
    if (shared->error) std::rethrow_exception(shared->error);
    return true;
}

}  // namespace testsupport
