#pragma once

#include "Platform/Log/Log.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace dadodizuroz {

// The Whisper package's process-wide, levelled logger, a named face of one platform logger. Silent (level none)
// until a caller raises the level; with a callback installed, messages go to the callback instead of the system
// log.
class Logging {
public:
    enum class LogLevel : int { debug = 1, info = 2, error = 3, none = 4 };
    static std::optional<LogLevel> logLevelFromRawValue(std::int64_t raw);

    // The system log's message types.
    enum class LogType { debug, info, error, fault, defaultType };

    using Callback = std::function<void(const std::string& message)>;

    static Logging& shared();

    LogLevel logLevel() const;
    void setLogLevel(LogLevel level);
    Callback loggingCallback() const;
    void setLoggingCallback(Callback callback);
    bool isLoggingEnabled() const;
    bool isLoggingEnabled(LogLevel level) const;

    // Joins the items' texts with the separator, appends the terminator when given, and writes the message
    // when its level passes. Suppressed messages are not formatted.
    template <typename... Items>
    void log(LogType type, std::string_view separator, std::optional<std::string_view> terminator,
             const Items&... items) {
        const platform::LogLevel level = systemLevel(type);
        if (!logger_.isEnabled(level)) return;
        std::vector<std::string> texts;
        texts.reserve(sizeof...(items));
        (texts.push_back(render(items)), ...);
        logger_.log(level, join(texts, separator, terminator));
    }

    // The three entry points the package logs through: default separator " ", no terminator.
    template <typename... Items>
    static void debug(const Items&... items) {
        shared().log(LogType::debug, " ", std::nullopt, items...);
    }
    template <typename... Items>
    static void info(const Items&... items) {
        shared().log(LogType::info, " ", std::nullopt, items...);
    }
    template <typename... Items>
    static void error(const Items&... items) {
        shared().log(LogType::error, " ", std::nullopt, items...);
    }

    static void updateLogLevel(LogLevel level) { shared().setLogLevel(level); }
    static void updateCallback(Callback callback) { shared().setLoggingCallback(std::move(callback)); }
    static bool loggingEnabled() { return shared().isLoggingEnabled(); }
    static bool loggingEnabled(LogLevel level) { return shared().isLoggingEnabled(level); }

    // "<message> - Memory usage: <MiB> MB" at the debug type.
    static void logCurrentMemoryUsage(std::string_view message);
    // The resident size in whole mebibytes; 0 when it cannot be read.
    static std::uint64_t getMemoryUsage();
    // "%8.2f ms / %6.0f runs (%8.2f ms/run) %5.2f%%" of a time in seconds, a run count and the whole
    // pipeline's duration in milliseconds.
    static std::string formatTimeWithPercentage(double time, double runs, double fullPipelineDuration);

    Logging(const Logging&) = delete;
    Logging& operator=(const Logging&) = delete;

private:
    Logging();

    static platform::LogLevel systemLevel(LogType type);
    static std::string join(const std::vector<std::string>& texts, std::string_view separator,
                            std::optional<std::string_view> terminator);

    static std::string render(const std::string& text) { return text; }
    static std::string render(std::string_view text) { return std::string(text); }
    static std::string render(const char* text) { return text ? text : ""; }
    static std::string render(bool value) { return value ? "true" : "false"; }
    template <typename T>
    static std::string render(const T& value) {
        std::ostringstream out;
        out << value;
        return out.str();
    }

    // The one logger behind the package: its filter holds the level and the callback.
    platform::Logger logger_;
};

}  // namespace dadodizuroz
