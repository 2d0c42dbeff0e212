/*
 * Delivers log messages per Logger: a filter decides whether a level passes and whether a custom
 * handler replaces the system log; otherwise the line goes to syslog, and errors may be mirrored
 * to standard error. Every message that passes then goes to the process-wide observers, which are
 * called outside any lock, with bookkeeping that lets removal wait for running calls. The
 * remaining free functions format lines for standard error and timestamped output and write them.
 */
#include "Platform/Log/Log.hpp"

#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

int syslogPriority(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return LOG_DEBUG;
    case LogLevel::info: return LOG_INFO;
    case LogLevel::notice: return LOG_NOTICE;
    case LogLevel::error: return LOG_ERR;
    case LogLevel::fault: return LOG_CRIT;
    }
    // Reached only for a value outside the enumerators.
    return LOG_NOTICE;
}

struct ObserverEntry {
    Logger::Observer fn;
    bool removed = false;
    // A vector rather than a set because one thread may be inside fn more than once when an
    // observer logs from within its own call; each call adds and removes one copy of its id.
    std::vector<std::thread::id> callers;  // threads inside fn right now
};

// Observers are called without the registry lock (they may log or remove themselves); removeObserver waits
// for calls on other threads to end, so no call starts or runs after it returns.
class ObserverRegistry {
public:
    int add(Logger::Observer fn) {
        std::lock_guard lock(mutex_);
        auto entry = std::make_shared<ObserverEntry>();
        entry->fn = std::move(fn);
        entries_.emplace(nextToken_, std::move(entry));
        return nextToken_++;
    }

    void remove(int token) {
        std::unique_lock lock(mutex_);
        auto it = entries_.find(token);
        if (it == entries_.end()) return;
        auto entry = it->second;
        entries_.erase(it);
        // Set under the lock that notify takes before each call, so once remove holds it no new
        // call of this entry can start.
        entry->removed = true;
        const auto self = std::this_thread::get_id();
        // Waits, with the lock released, until the calling thread is the only one left among the
        // callers; without that exception an observer removing itself from inside its own call
        // would wait forever.
        idle_.wait(lock, [&] {
            return std::all_of(entry->callers.begin(), entry->callers.end(), [&](auto id) { return id == self; });
        });
    }

    bool any() {
        std::lock_guard lock(mutex_);
        return !entries_.empty();
    }

    void notify(const LogRecord& record) {
        std::vector<std::shared_ptr<ObserverEntry>> snapshot;
        {
            std::lock_guard lock(mutex_);
            if (entries_.empty()) return;
            // The copied shared pointers keep each entry alive even if remove erases it from the
            // map during the loop; an observer added meanwhile is first called for the next
            // record.
            for (auto& [token, entry] : entries_) snapshot.push_back(entry);
        }
        const auto self = std::this_thread::get_id();
        for (auto& entry : snapshot) {
            {
                std::lock_guard lock(mutex_);
                if (entry->removed) continue;
                entry->callers.push_back(self);
            }
            try {
                entry->fn(record);
            } catch (...) {
                // An observer's failure must not break the caller's logging.
            }
            {
                std::lock_guard lock(mutex_);
                // Erases one occurrence only, matching the single push above, so an outer call on
                // the same thread stays recorded.
                entry->callers.erase(std::find(entry->callers.begin(), entry->callers.end(), self));
            }
            // Wakes any remove that is waiting for this entry's calls to finish.
            idle_.notify_all();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::map<int, std::shared_ptr<ObserverEntry>> entries_;
    int nextToken_ = 1;
};

ObserverRegistry& registry() {
    // Never destroyed: threads still running at exit may log after static destructors have run.
    static ObserverRegistry* instance = new ObserverRegistry;
    return *instance;
}

void openSyslogOnce() {
    static std::once_flag once;
    std::call_once(once, [] { openlog(nullptr, LOG_PID | LOG_NDELAY, LOG_USER); });
}

}  // namespace

struct Logger::Filter {
    mutable std::mutex mutex;
    // Empty means the logger is off: log and isEnabled then reject every level.
    std::optional<LogLevel> minimum = LogLevel::debug;
    Handler handler;
};

Logger::Logger(std::string subsystem, std::string category, Mirror mirror)
    : subsystem_(std::move(subsystem)),
      category_(std::move(category)),
      mirror_(mirror),
      filter_(std::make_shared<Filter>()) {}

void Logger::log(LogLevel level, std::string_view message) const {
    Handler handler;
    {
        std::lock_guard lock(filter_->mutex);
        if (!filter_->minimum || level < *filter_->minimum) return;
        handler = filter_->handler;
    }
    // The record is built even when a handler is set, because observers receive it below; the
    // handler itself gets only the message text.
    LogRecord record{std::chrono::system_clock::now(), subsystem_, category_, level, std::string(message)};
    if (handler) {
        // Called without the lock: a handler may log or change the filter.
        handler(record.message);
    } else {
        // Syslog and the standard error mirror are used only when no handler is set.
        openSyslogOnce();
        // The text goes in as an argument, never as the format: messages carry user data.
        syslog(syslogPriority(level), "%s[%s] <%s> %.*s", subsystem_.c_str(), category_.c_str(),
               levelName(level).data(), static_cast<int>(record.message.size()), record.message.c_str());
        // A failed write has nowhere else to be reported: the line is in the system log all the same.
        if (mirror_ == Mirror::errors && level >= LogLevel::error) {
            writeToStandardError(standardErrorLine(program_invocation_short_name, record));
        }
    }
    // Observers get every record that passed the level filter, whether it went to the handler or
    // to syslog.
    registry().notify(record);
}

void Logger::setMinimumLevel(std::optional<LogLevel> minimum) {
    std::lock_guard lock(filter_->mutex);
    filter_->minimum = minimum;
}

std::optional<LogLevel> Logger::minimumLevel() const {
    std::lock_guard lock(filter_->mutex);
    return filter_->minimum;
}

void Logger::setHandler(Handler handler) {
    std::lock_guard lock(filter_->mutex);
    filter_->handler = std::move(handler);
}

Logger::Handler Logger::handler() const {
    std::lock_guard lock(filter_->mutex);
    return filter_->handler;
}

bool Logger::isEnabled(LogLevel level) const {
    std::lock_guard lock(filter_->mutex);
    return filter_->minimum && level >= *filter_->minimum;
}

int Logger::addObserver(Observer observer) {
    return registry().add(std::move(observer));
}

void Logger::removeObserver(int token) {
    registry().remove(token);
}

bool Logger::hasObservers() {
    return registry().any();
}

std::string_view levelName(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::notice: return "notice";
    case LogLevel::error: return "error";
    case LogLevel::fault: return "fault";
    }
    return "notice";
}

// Example: program "app", level error, subsystem "net" and an empty category give "app: error:
// net: <message>" and a newline; with both names empty the origin part and its colon are left out.
std::string standardErrorLine(std::string_view program, const LogRecord& record) {
    std::string line(program);
    line += ": ";
    line += levelName(record.level);
    line += ": ";
    if (!record.subsystem.empty() || !record.category.empty()) {
        line += record.subsystem;
        if (!record.subsystem.empty() && !record.category.empty()) line += '/';
        line += record.category;
        line += ": ";
    }
    const std::string_view message = record.message;
    // Escapes line breaks and control bytes so each record stays one line on the terminal; all
    // other bytes, other UTF-8 sequences included, pass unchanged.
    for (std::size_t i = 0; i < message.size(); ++i) {
        const auto byte = static_cast<unsigned char>(message[i]);
        char escaped[8];
        if (byte == '\n') {
            line += "\\n";
        } else if (byte == '\r') {
            line += "\\r";
        } else if (byte == '\t') {
            line += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            line += escaped;
        } else if (byte == 0xc2 && i + 1 < message.size() && static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(message[i + 1]) <= 0x9f) {
            // U+0080 to U+009F: the C1 controls, which terminals act on as they do on escape sequences.
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(message[++i]));
            line += escaped;
        } else {
            line += static_cast<char>(byte);
        }
    }
    line += '\n';
    return line;
}

std::string timestampedLine(std::chrono::system_clock::time_point time, std::string_view label, std::string_view origin,
                            std::string_view message) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    // The remainder is negative for times before the epoch: -1500 ms gives -500, which this turns
    // into 500.
    if (millis < 0) millis += 1000;
    std::tm local{};
    // The reentrant form, filling a local tm rather than shared static storage.
    localtime_r(&seconds, &local);
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    std::string line = "[";
    line += clock;
    line += "] [";
    line += label;
    line += "] [";
    line += origin;
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

bool writeToStandardError(std::string_view text) {
    ssize_t written;
    do {
        // One write call, repeated only when a signal interrupts it; any other error gives false.
        written = ::write(STDERR_FILENO, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    return written >= 0;
}

}  // namespace platform
