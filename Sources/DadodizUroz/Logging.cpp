#include "DadodizUroz/Logging.hpp"

#include "Platform/Log/Log.hpp"
#include "Platform/System/Host.hpp"

#include <cstdio>
#include <mutex>

namespace dadodizuroz {

namespace {

// A Linux process has no bundle identifier, so the module's own subsystem is used.
constexpr const char* subsystemName = "com.zezovuv.dadodizuroz";
constexpr const char* categoryName = "Zezovuv";

}  // namespace

struct Logging::State {
    mutable std::mutex mutex;
    LogLevel level = LogLevel::none;
    Callback callback;
    platform::Logger logger{subsystemName, categoryName};
};

Logging::Logging() : state_(std::make_unique<State>()) {}

Logging& Logging::shared() {
    static Logging* instance = new Logging();  // lives for the whole process
    return *instance;
}

std::optional<Logging::LogLevel> Logging::logLevelFromRawValue(std::int64_t raw) {
    if (raw < 1 || raw > 4) return std::nullopt;
    return static_cast<LogLevel>(raw);
}

Logging::LogLevel Logging::logLevel() const {
    std::lock_guard lock(state_->mutex);
    return state_->level;
}

void Logging::setLogLevel(LogLevel level) {
    std::lock_guard lock(state_->mutex);
    state_->level = level;
}

Logging::Callback Logging::loggingCallback() const {
    std::lock_guard lock(state_->mutex);
    return state_->callback;
}

void Logging::setLoggingCallback(Callback callback) {
    std::lock_guard lock(state_->mutex);
    state_->callback = std::move(callback);
}

bool Logging::isLoggingEnabled() const { return logLevel() != LogLevel::none; }

bool Logging::isLoggingEnabled(LogLevel level) const { return passes(logLevel(), level); }

Logging::Snapshot Logging::take() const {
    std::lock_guard lock(state_->mutex);
    return {state_->level, state_->callback};
}

Logging::LogLevel Logging::levelOf(LogType type) {
    switch (type) {
        case LogType::debug: return LogLevel::debug;
        case LogType::info: return LogLevel::info;
        case LogType::error:
        case LogType::fault: return LogLevel::error;
        case LogType::defaultType: return LogLevel::info;
    }
    return LogLevel::info;
}

std::string Logging::join(const std::vector<std::string>& texts, std::string_view separator,
                          std::optional<std::string_view> terminator) {
    std::string message;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) message += separator;
        message += texts[i];
    }
    if (terminator) message += *terminator;
    return message;
}

void Logging::emit(const Snapshot& snapshot, LogType type, const std::string& message) const {
    if (snapshot.callback) {
        snapshot.callback(message);
        return;
    }
    platform::LogLevel level = platform::LogLevel::notice;
    switch (type) {
        case LogType::debug: level = platform::LogLevel::debug; break;
        case LogType::info: level = platform::LogLevel::info; break;
        case LogType::error: level = platform::LogLevel::error; break;
        case LogType::fault: level = platform::LogLevel::fault; break;
        case LogType::defaultType: level = platform::LogLevel::notice; break;
    }
    state_->logger.log(level, message);
}

std::uint64_t Logging::getMemoryUsage() {
    const auto bytes = platform::host::residentMemoryBytes();
    return bytes ? (*bytes >> 20) : 0;
}

void Logging::logCurrentMemoryUsage(std::string_view message) {
    shared().log(LogType::debug, " ", std::nullopt,
                 std::string(message) + " - Memory usage: " + std::to_string(getMemoryUsage()) + " MB");
}

std::string Logging::formatTimeWithPercentage(double time, double runs, double fullPipelineDuration) {
    const double ms = time * 1000;
    const double perRun = runs > 0 ? ms / runs : 0;
    const double share = ms / fullPipelineDuration * 100;
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%8.2f ms / %6.0f runs (%8.2f ms/run) %5.2f%%", ms, runs, perRun, share);
    return buffer;
}

}  // namespace dadodizuroz
