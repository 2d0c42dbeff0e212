/*
 * Implements the package's process-wide logger on top of one platform::Logger. The singleton
 * starts with no minimum level, so every message is dropped until setLogLevel sets one. Package
 * levels map to platform levels in both directions, and message types map to platform levels for
 * the filter used by the header's log template. Helpers join message parts, read the resident
 * memory size and format timing lines.
 */
#include "DadodizUroz/Logging.hpp"

#include "Platform/System/Host.hpp"

#include <cstdio>

namespace dadodizuroz {

namespace {

// A Linux process has no bundle identifier, so the module's own subsystem is used.
constexpr const char* subsystemName = "com.zezovuv.dadodizuroz";
constexpr const char* categoryName = "Zezovuv";

}  // namespace

// A missing minimum level is the logger's "off" state, which logLevel() reports as none.
Logging::Logging() : logger_(subsystemName, categoryName) { logger_.setMinimumLevel(std::nullopt); }

Logging& Logging::shared() {
    // Never deleted, so calls made while other static objects are being destroyed still find a
    // live logger.
    static Logging* instance = new Logging();  // lives for the whole process
    return *instance;
}

std::optional<Logging::LogLevel> Logging::logLevelFromRawValue(std::int64_t raw) {
    // Only 1 through 4, the enumerators' values, convert; 0 or 5 yields nothing.
    if (raw < 1 || raw > 4) return std::nullopt;
    return static_cast<LogLevel>(raw);
}

Logging::LogLevel Logging::logLevel() const {
    const auto minimum = logger_.minimumLevel();
    if (!minimum) return LogLevel::none;
    if (*minimum == platform::LogLevel::debug) return LogLevel::debug;
    // Any level between debug and error, such as notice, reads back as info; error and fault both
    // read back as error.
    return *minimum >= platform::LogLevel::error ? LogLevel::error : LogLevel::info;
}

void Logging::setLogLevel(LogLevel level) {
    switch (level) {
        case LogLevel::debug: logger_.setMinimumLevel(platform::LogLevel::debug); return;
        case LogLevel::info: logger_.setMinimumLevel(platform::LogLevel::info); return;
        case LogLevel::error: logger_.setMinimumLevel(platform::LogLevel::error); return;
        case LogLevel::none: logger_.setMinimumLevel(std::nullopt); return;
    }
}

Logging::Callback Logging::loggingCallback() const { return logger_.handler(); }

void Logging::setLoggingCallback(Callback callback) { logger_.setHandler(std::move(callback)); }

bool Logging::isLoggingEnabled() const { return logger_.minimumLevel().has_value(); }

bool Logging::isLoggingEnabled(LogLevel level) const {
    switch (level) {
        case LogLevel::debug: return logger_.isEnabled(platform::LogLevel::debug);
        case LogLevel::info: return logger_.isEnabled(platform::LogLevel::info);
        case LogLevel::error: return logger_.isEnabled(platform::LogLevel::error);
        case LogLevel::none: return isLoggingEnabled();  // "none" ranks above every level
    }
    return false;
}

// The package's message types on the system log; "default" ranks with info for the level filter.
platform::LogLevel Logging::systemLevel(LogType type) {
    switch (type) {
        case LogType::debug: return platform::LogLevel::debug;
        case LogType::info: return platform::LogLevel::info;
        case LogType::error: return platform::LogLevel::error;
        case LogType::fault: return platform::LogLevel::fault;
        case LogType::defaultType: return platform::LogLevel::notice;
    }
    // Reached only by a LogType value outside the enumerators, for instance one produced by a
    // cast.
    return platform::LogLevel::notice;
}

std::string Logging::join(const std::vector<std::string>& texts, std::string_view separator,
                          std::optional<std::string_view> terminator) {
    std::string message;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The separator goes before every item but the first: {"a", "b"} with ", " and terminator
        // "\n" gives "a, b\n".
        if (i > 0) message += separator;
        message += texts[i];
    }
    if (terminator) message += *terminator;
    return message;
}

std::uint64_t Logging::getMemoryUsage() {
    const auto bytes = platform::host::residentMemoryBytes();
    // Shifting by 20 divides by 1,048,576 and drops the remainder: 3,221,225,472 bytes gives 3072.
    return bytes ? (*bytes >> 20) : 0;
}

void Logging::logCurrentMemoryUsage(std::string_view message) {
    shared().log(LogType::debug, " ", std::nullopt,
                 std::string(message) + " - Memory usage: " + std::to_string(getMemoryUsage()) + " MB");
}

std::string Logging::formatTimeWithPercentage(double time, double runs, double fullPipelineDuration) {
    const double ms = time * 1000;
    // A run count of 0 or less gives a per-run time of 0 instead of dividing by it.
    const double perRun = runs > 0 ? ms / runs : 0;
    // For example, time 0.5 s, 10 runs and a 2000 ms pipeline give 500.00 ms, 50.00 ms/run and
    // 25.00%.
    const double share = ms / fullPipelineDuration * 100;
    char buffer[128];
    // snprintf cuts the text to fit the 128-byte buffer, so an overlong result is truncated rather
    // than overflowing.
    std::snprintf(buffer, sizeof buffer, "%8.2f ms / %6.0f runs (%8.2f ms/run) %5.2f%%", ms, runs, perRun, share);
    return buffer;
}

}  // namespace dadodizuroz
