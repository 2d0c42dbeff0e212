#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

enum class LogLevel { debug, info, notice, error, fault };

// One line as it went to the log.
struct LogRecord {
    std::chrono::system_clock::time_point time;
    std::string subsystem;
    std::string category;
    LogLevel level;
    std::string message;
};

// The unified-log stand-in: lines carry a subsystem and a category and go to syslog(3). Mirroring to standard
// error is the business of the loggers built on top of this one.
class Logger {
public:
    Logger(std::string subsystem, std::string category);

    void log(LogLevel level, std::string_view message) const;
    void debug(std::string_view message) const { log(LogLevel::debug, message); }
    void info(std::string_view message) const { log(LogLevel::info, message); }
    void notice(std::string_view message) const { log(LogLevel::notice, message); }
    void error(std::string_view message) const { log(LogLevel::error, message); }
    void fault(std::string_view message) const { log(LogLevel::fault, message); }

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    // Observers see every record of every logger (tests assert on logged lines through this). Returns a
    // token for removeObserver.
    using Observer = std::function<void(const LogRecord&)>;
    static int addObserver(Observer observer);
    static void removeObserver(int token);
    // True while at least one observer is registered (a tool is watching the log).
    static bool hasObservers();

private:
    std::string subsystem_;
    std::string category_;
};

std::string_view levelName(LogLevel level);  // "debug", "info", "notice", "error", "fault"

}  // namespace platform
