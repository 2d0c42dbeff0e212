#pragma once

#include "Platform/Log/Log.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace dorive {

// The speech SDK's logger: every component logs under a category that names it. Lines go to the system log;
// warnings and worse are also written at once to standard error, so a terminal sees them whatever the log keeps.
class AppLogger {
public:
    enum class Level : int { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };

    explicit AppLogger(std::string category);
    AppLogger(std::string subsystem, std::string category);

    void debug(const std::string& message) const { log(Level::debug, message); }
    void info(const std::string& message) const { log(Level::info, message); }
    void notice(const std::string& message) const { log(Level::notice, message); }
    void warning(const std::string& message) const { log(Level::warning, message); }
    void error(const std::string& message) const { log(Level::error, message); }
    void fault(const std::string& message) const { log(Level::fault, message); }
    // The one operation behind the level methods.
    void log(Level level, const std::string& message) const;

    // Writes "[HH:mm:ss.SSS] [LABEL] [Dorive.<category>] <message>\n" to standard error in one write.
    static void logToConsoleSynchronously(Level level, const std::string& category, const std::string& message);

    // The subsystem of loggers made from now on; initially "com.vornhall". Set it before other threads log.
    static std::string defaultSubsystem();
    static void setDefaultSubsystem(std::string subsystem);

    const platform::Logger& osLogger() const { return osLogger_; }
    const std::string& subsystem() const { return osLogger_.subsystem(); }
    const std::string& category() const { return osLogger_.category(); }

private:
    platform::Logger osLogger_;
};

int rawValue(AppLogger::Level level);
std::optional<AppLogger::Level> levelFromRawValue(int rawValue);
const char* consoleLabel(AppLogger::Level level);  // "DEBUG", "INFO", "NOTICE", "WARN", "ERROR", "FAULT"

}  // namespace dorive
