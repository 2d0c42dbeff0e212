#pragma once

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/LocalizedError.hpp"
#include "Quendel/Core/Polishing/AgentTools.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class ChildProcess;
}

namespace quendel {

// Keeps one polishing agent process running between polish requests, so a request costs one turn rather
// than a launch (and, for Codex, a handshake). Every failure is logged, stops the process and makes
// answer() return nothing; nothing is thrown to the callers.
//
// Callers: the dictation road calls prepare() (on a background task, without waiting) when a dictation with
// polishing on starts recording; the polisher calls answer() and falls back to a one-shot run when it gives
// nothing; the application calls stop() when it quits.
//
// Operations run one at a time. A request that finds another one still waiting for its reply (the warm-up
// of prepare(), say) waits for it within its own time limit and otherwise gives up, so two turns never
// share the process's output. stop() does not wait for a running turn: it ends the process, which ends
// the turn.
class WarmAgent {
public:
    enum class Dialect { claudeStream, codexMCP };

    // The identity of a process: any difference (another executable, model, mode or instructions) means
    // another process.
    struct Key {
        std::filesystem::path tool;
        std::vector<std::string> arguments;
        Dialect dialect = Dialect::claudeStream;
        std::string prompt;  // the instructions; Codex gets them as base instructions

        bool operator==(const Key&) const = default;
    };

    // The agent's own failures; only their descriptions leave the agent, in log lines.
    class Failure : public platform::LocalizedError {
    public:
        enum class Kind { gone, noAnswer, tooSlow };
        explicit Failure(Kind kind);
        Kind kind() const { return kind_; }

    private:
        Kind kind_;
    };

    static constexpr std::int64_t answersPerProcess = 20;
    static constexpr double idleLimit = 900;          // seconds since the start or the last answer
    static constexpr double handshakeLimit = 20;      // seconds
    static constexpr double warmUpLimit = 30;         // seconds

    explicit WarmAgent(AgentEnvironment environment = AgentEnvironment::current(),
                       std::shared_ptr<platform::Clock> clock = platform::Clock::system());
    ~WarmAgent();
    WarmAgent(const WarmAgent&) = delete;
    WarmAgent& operator=(const WarmAgent&) = delete;

    // The one agent of the application, created on first use.
    static WarmAgent& shared();

    // One polish turn: the answer exactly as the agent gave it (not trimmed), or none after any failure.
    // `timeout` bounds the wait for the reply (and the wait for a turn still running).
    std::optional<std::string> answer(std::string_view text, const Key& key, double timeout);
    // Makes sure a process for the key runs; a newly started one gets a warm-up turn ("ок"), whose reply is
    // ignored.
    void prepare(const Key& key);
    // Ends the process, if any, and forgets it; does not wait for it to exit.
    void stop();

    // For the application's status and for tests.
    bool isRunning() const;
    std::optional<Key> currentKey() const;
    std::int64_t turns() const;
    std::optional<int> processID() const;

private:
    struct Output;
    struct Process;

    bool start(const Key& key);
    void stopLocked(std::unique_lock<std::mutex>& lock);
    void dropDeadProcess(std::unique_lock<std::mutex>& lock);
    void handshake();
    void send(std::string_view text, const Key& key);
    void write(const nlohmann::json& message);
    std::string result(double limit, const Key& key);
    std::string read(double limit, const std::function<bool(const nlohmann::json&)>& wanted);

    AgentEnvironment environment_;
    std::shared_ptr<platform::Clock> clock_;

    std::timed_mutex turn_;  // held for a whole prepare() or answer()

    mutable std::mutex mutex_;  // guards the fields below
    std::shared_ptr<Process> process_;
    std::optional<Key> key_;
    std::int64_t turns_ = 0;
    platform::Clock::Date lastUsed_{};  // a date, so time the computer spent asleep counts as idle
    std::optional<std::string> thread_;
    std::int64_t requestID_ = 0;
};

}  // namespace quendel
