#pragma once

#include "Platform/Log/Log.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Identifies one signpost interval within its log.
struct SignpostID {
    std::uint64_t value = 0;
    bool operator==(const SignpostID&) const = default;
};

// An interval opened by beginInterval; copies share whether it is still open.
class SignpostIntervalState {
public:
    SignpostID signpostID() const { return id_; }
    bool isOpen() const { return open_->load(); }

private:
    friend class Signposter;
    SignpostIntervalState(SignpostID id, std::shared_ptr<std::atomic<bool>> open) : id_(id), open_(std::move(open)) {}
    SignpostID id_;
    std::shared_ptr<std::atomic<bool>> open_;
};

// Marks the begin and end of timed intervals on a log (the stand-in for the platform's signposts). The
// events are debug records "begin <name> [<id>]" and "end <name> [<id>]" on the logger's subsystem and
// category; they are written only while signposts are enabled, which is while a tool observes the log.
class Signposter {
public:
    explicit Signposter(Logger logger) : logger_(std::move(logger)) {}

    const Logger& logger() const { return logger_; }
    bool isEnabled() const { return Logger::hasObservers(); }
    // A fresh identifier, unique in the process.
    SignpostID makeSignpostID() const;

    SignpostIntervalState beginInterval(std::string_view name, SignpostID id, std::string_view message = {}) const;
    // Ends the interval; ending one that has already ended writes a fault record saying so instead.
    void endInterval(std::string_view name, const SignpostIntervalState& state) const;

private:
    Logger logger_;
};

// One named interval: begun when made, ended when it goes out of scope, so every return ends it.
class SignpostInterval {
public:
    SignpostInterval(const Signposter& signposter, std::string name);
    ~SignpostInterval();
    SignpostInterval(const SignpostInterval&) = delete;
    SignpostInterval& operator=(const SignpostInterval&) = delete;

private:
    const Signposter& signposter_;
    std::string name_;
    SignpostIntervalState state_;
};

}  // namespace platform
