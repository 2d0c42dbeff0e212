/*
 * Routes each message to the system log at a mapped level and, from warning up, writes a
 * timestamped line straight to standard error. The default subsystem lives in a function-local
 * string behind a function-local mutex. The one-argument constructor reads it, so loggers built
 * after setDefaultSubsystem take the new name while existing ones keep theirs.
 */
#include "Dorive/Shared/AppLogger.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace dorive {

namespace {

// Guarded, although callers set it before logging starts: a racing read must not tear the string.
std::mutex& defaultSubsystemMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& defaultSubsystemStorage() {
    static std::string subsystem = "com.vornhall";
    return subsystem;
}

platform::LogLevel systemLogLevel(AppLogger::Level level) {
    switch (level) {
    case AppLogger::Level::debug: return platform::LogLevel::debug;
    case AppLogger::Level::info: return platform::LogLevel::info;
    case AppLogger::Level::notice: return platform::LogLevel::notice;
    // Warning has no level of its own here: it and error both reach the system log as error.
    case AppLogger::Level::warning:
    case AppLogger::Level::error: return platform::LogLevel::error;
    case AppLogger::Level::fault: return platform::LogLevel::fault;
    }
    // Reached only for a value outside the enumerators, such as a cast from an unchecked integer.
    return platform::LogLevel::error;
}

}  // namespace

AppLogger::AppLogger(std::string category) : AppLogger(defaultSubsystem(), std::move(category)) {}

// The system log without its own standard-error mirror: the console line below is this logger's.
AppLogger::AppLogger(std::string subsystem, std::string category)
    : osLogger_(std::move(subsystem), std::move(category), platform::Logger::Mirror::none) {}

std::string AppLogger::defaultSubsystem() {
    std::lock_guard lock(defaultSubsystemMutex());
    // Returns a copy taken under the lock, so the caller never holds a reference to the shared
    // string.
    return defaultSubsystemStorage();
}

void AppLogger::setDefaultSubsystem(std::string subsystem) {
    std::lock_guard lock(defaultSubsystemMutex());
    defaultSubsystemStorage() = std::move(subsystem);
}

void AppLogger::log(Level level, const std::string& message) const {
    osLogger_.log(systemLogLevel(level), message);
    // The console mirror relies on the declared order of Level: warning, error and fault are 3 to
    // 5.
    if (level >= Level::warning) logToConsoleSynchronously(level, category(), message);
}

void AppLogger::logToConsoleSynchronously(Level level, const std::string& category, const std::string& message) {
    const std::string line =
        platform::timestampedLine(std::chrono::system_clock::now(), consoleLabel(level), "Dorive." + category, message);
    // When standard error cannot be written, the failure and its errno text go to standard output
    // instead, flushed at once.
    if (!platform::writeToStandardError(line)) {
        const std::string report = std::string("Failed to write to stderr: ") + std::strerror(errno) + "\n";
        std::fwrite(report.data(), 1, report.size(), stdout);
        std::fflush(stdout);
    }
}

int rawValue(AppLogger::Level level) { return static_cast<int>(level); }

std::optional<AppLogger::Level> levelFromRawValue(int rawValue) {
    // Accepts exactly 0 to 5, the enumerators' values; anything else gives nullopt.
    if (rawValue < 0 || rawValue > 5) return std::nullopt;
    return static_cast<AppLogger::Level>(rawValue);
}

const char* consoleLabel(AppLogger::Level level) {
    switch (level) {
    case AppLogger::Level::debug: return "DEBUG";
    case AppLogger::Level::info: return "INFO";
    case AppLogger::Level::notice: return "NOTICE";
    case AppLogger::Level::warning: return "WARN";
    case AppLogger::Level::error: return "ERROR";
    case AppLogger::Level::fault: return "FAULT";
    }
    return "ERROR";
}

}  // namespace dorive
