#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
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

// The unified-log stand-in: lines carry a subsystem and a category and go to syslog(3). Errors and faults also
// go to standard error as one line each, which a terminal shows and the session's journal keeps, also where
// no syslog daemon runs. A logger built on top that writes its own standard-error lines asks for no mirror.
class Logger {
public:
    enum class Mirror { errors, none };

    Logger(std::string subsystem, std::string category, Mirror mirror = Mirror::errors);

    // Writes the line when its level passes the filter: to the handler when one is set, else to the system log
    // (and the mirror); observers see it either way.
    void log(LogLevel level, std::string_view message) const;
    void debug(std::string_view message) const { log(LogLevel::debug, message); }
    void info(std::string_view message) const { log(LogLevel::info, message); }
    void notice(std::string_view message) const { log(LogLevel::notice, message); }
    void error(std::string_view message) const { log(LogLevel::error, message); }
    void fault(std::string_view message) const { log(LogLevel::fault, message); }

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    // The filter: lines below the minimum level are dropped before anything is written (no minimum: the logger
    // is silent); a handler takes the passing lines' texts in place of the system log and the mirror. A new
    // logger passes every level to the system log. Copies of a logger share one filter, which may change while
    // other threads log.
    using Handler = std::function<void(const std::string& message)>;
    void setMinimumLevel(std::optional<LogLevel> minimum);
    std::optional<LogLevel> minimumLevel() const;
    void setHandler(Handler handler);
    Handler handler() const;
    // Whether a line of this level would be written; callers skip building texts nobody will read.
    bool isEnabled(LogLevel level) const;

    // Observers see every record of every logger (tests assert on logged lines through this). Returns a
    // token for removeObserver.
    using Observer = std::function<void(const LogRecord&)>;
    static int addObserver(Observer observer);
    static void removeObserver(int token);
    // True while at least one observer is registered (a tool is watching the log).
    static bool hasObservers();

private:
    struct Filter;
    std::string subsystem_;
    std::string category_;
    Mirror mirror_;
    std::shared_ptr<Filter> filter_;
};

std::string_view levelName(LogLevel level);  // "debug", "info", "notice", "error", "fault"

// The standard-error line of a record: "<program>: <level>: <subsystem>/<category>: <message>\n" (the origin
// left out when both are empty), with line breaks and other control characters of the message escaped, so a
// record is always exactly one line and cannot steer the terminal that shows it.
std::string standardErrorLine(std::string_view program, const LogRecord& record);

// The timestamped standard-error line: "[HH:mm:ss.SSS] [<label>] [<origin>] <message>\n", the time of day in
// the local time zone, the message as given (its line breaks included).
std::string timestampedLine(std::chrono::system_clock::time_point time, std::string_view label, std::string_view origin,
                            std::string_view message);

// Hands the whole text to standard error in one write call, so lines from several threads never interleave
// mid-line. False, with errno set, when the write failed.
bool writeToStandardError(std::string_view text);

}  // namespace platform
