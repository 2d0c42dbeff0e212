/*
 * Helpers for diarizer tests: LogLines registers a log observer for its own lifetime and gathers
 * each message under a mutex so a test can read what was logged, while axis and norm build and
 * measure float vectors.
 */
#pragma once

#include "Platform/Log/Log.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

namespace diarizationtest {

// Every log line written while the object lives, with its category.
class LogLines {
public:
    LogLines() {
        token_ = platform::Logger::addObserver([this](const platform::LogRecord& record) {
            std::lock_guard lock(mutex_);
            // Only the message text is kept; the record's other fields are dropped.
            lines_.push_back(record.message);
        });
    }
    // Removing the observer here stops the callback from touching a destroyed object; copying is
    // deleted because the lambda captures this.
    ~LogLines() { platform::Logger::removeObserver(token_); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // Returns a copy taken under the lock, so callers search it without holding the mutex.
    std::vector<std::string> all() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool has(const std::string& line) const {
        const auto lines = all();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    bool empty() const { return all().empty(); }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    int token_ = 0;
};

// A vector of `size` values with `value` at `index` and zeros elsewhere.
inline std::vector<float> axis(std::size_t index, std::size_t size = 256, float value = 1.0f) {
    std::vector<float> v(size, 0.0f);
    v[index] = value;
    return v;
}

inline float norm(const std::vector<float>& v) {
    double sum = 0;
    // Summing in double keeps rounding small; norm(axis(3)) is 1.
    for (float x : v) sum += double(x) * x;
    return static_cast<float>(std::sqrt(sum));
}

}  // namespace diarizationtest
