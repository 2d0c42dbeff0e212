/*
 * Runs one long-lived agent process and exchanges line-delimited JSON turns with it. The child's
 * stdout callback fills a shared Output queue that read() drains under the output mutex, woken by
 * a new line, the process's exit or a clock timer; write() clears that queue before each request,
 * so only lines written afterwards can be the reply. answer() and prepare() hold turn_ for their
 * whole run and take mutex_ to restart the process when the key differs, the process died, it gave
 * answersPerProcess answers or sat idle too long. After that comes the Codex handshake for a new
 * process, then send() and result() in that order. Any failure stops the process, so the next
 * request starts afresh.
 */
#include "Quendel/Core/Polishing/WarmAgent.hpp"

#include "Platform/Concurrency/Task.hpp"
#include "Platform/System/Process.hpp"
#include "Quendel/Core/Polishing/WarmDialogue.hpp"
#include "Quendel/Core/Support/Log.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

namespace quendel {

namespace {

// The localized description when the error carries one, otherwise what().
std::string describe(const std::exception& error) {
    if (const auto* localized = dynamic_cast<const platform::LocalizedError*>(&error)) {
        return localized->localizedDescription();
    }
    return error.what();
}

void logError(std::string_view prefix, const std::exception& error) {
    Log::logger().error(std::string(prefix) + describe(error));
}

constexpr std::string_view launchFailed = "Не удалось поднять тёплый агент: ";
constexpr std::string_view handshakeFailed = "Рукопожатие с Codex не вышло: ";
constexpr std::string_view turnFailed = "Тёплый агент сорвался: ";
constexpr std::string_view warmUpFailed = "Прогрев не удался: ";

// Limits are finite, non-negative numbers of seconds.
double sanitizedLimit(double seconds) {
    if (!(seconds > 0)) return 0;
    return std::min(seconds, 1e7);
}

}  // namespace

WarmAgent::Failure::Failure(Kind kind)
    : LocalizedError(kind == Kind::gone       ? "процесс закрылся"
                     : kind == Kind::noAnswer ? "ответа в потоке не было"
                                              : "не уложился в отведённое время"),
      kind_(kind) {}

// The lines the process has written and not yet consumed by a wait, and whether its output has ended.
struct WarmAgent::Output {
    static constexpr std::size_t maximumLines = 10000;  // a chatty agent cannot grow this without bound

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> lines;
    bool ended = false;
    // Counts timer expiries; read() compares against a snapshot taken at its start, so only a
    // timer that fires during that read counts as its timeout.
    std::uint64_t timerFirings = 0;
};

// Shared between process_, the callers that copy it and the termination task, so the child lives
// as long as any of them still uses it.
struct WarmAgent::Process {
    std::unique_ptr<platform::ChildProcess> child;
    std::shared_ptr<Output> output;
};

WarmAgent::WarmAgent(AgentEnvironment environment, std::shared_ptr<platform::Clock> clock)
    : environment_(std::move(environment)), clock_(std::move(clock)) {}

WarmAgent::~WarmAgent() { stop(); }

WarmAgent& WarmAgent::shared() {
    static WarmAgent agent;
    return agent;
}

// Called with mutex_ held (both callers hold it) and no process running. It sets key_, turns_ and
// lastUsed_ only after the child was created, so a failed launch leaves the agent without a
// process and returns false.
bool WarmAgent::start(const Key& key) {
    auto output = std::make_shared<Output>();
    platform::ChildProcess::Callbacks callbacks;
    // The callbacks capture the Output rather than this, so lines and an exit arriving after
    // stop() land in a queue that nobody reads any more.
    callbacks.onStdoutLine = [output](std::string line) {
        std::lock_guard lock(output->mutex);
        output->lines.push_back(std::move(line));
        // Past the cap the oldest unread line is dropped.
        if (output->lines.size() > Output::maximumLines) output->lines.pop_front();
        output->changed.notify_all();
    };
    callbacks.onStderr = [](std::string_view) {};  // read continuously so the agent never blocks on it
    // The exit marks the output ended; read() throws gone once the queued lines are drained.
    callbacks.onExit = [output](int, int) {
        std::lock_guard lock(output->mutex);
        output->ended = true;
        output->changed.notify_all();
    };

    platform::ProcessOptions options;
    options.executable = key.tool;
    options.arguments = key.arguments;
    options.environment = environment_.processEnvironment();
    try {
        options.workingDirectory = environment_.processWorkingDirectory();
        auto process = std::make_shared<Process>();
        process->child = std::make_unique<platform::ChildProcess>(options, std::move(callbacks));
        process->output = output;
        process_ = std::move(process);
    } catch (const std::exception& error) {
        logError(launchFailed, error);
        return false;
    }
    key_ = key;
    turns_ = 0;
    lastUsed_ = clock_->date();
    return true;
}

// Forgets process, key, turn count, request id and Codex thread, so the next start() opens a new
// conversation with ids counting from 1. mutex_ is released while the output is marked ended and
// the termination task is queued, then taken again, so the caller holds its lock on return as
// before.
void WarmAgent::stopLocked(std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<Process> process = std::move(process_);
    process_.reset();
    key_.reset();
    turns_ = 0;
    requestID_ = 0;
    thread_.reset();
    lock.unlock();
    if (process) {
        {
            // A wait on this process ends at once.
            std::lock_guard outputLock(process->output->mutex);
            process->output->ended = true;
            process->output->changed.notify_all();
        }
        // Terminating may take the kill grace of an agent that ignores SIGTERM: done off the caller's thread.
        platform::Task::run([process](std::stop_token) {
            process->child->closeStandardInput();
            process->child.reset();
        });
    }
    lock.lock();
}

void WarmAgent::stop() {
    std::unique_lock lock(mutex_);
    stopLocked(lock);
}

// A process that exited on its own is cleared here, so the caller starts a new one instead of
// writing into a closed pipe.
void WarmAgent::dropDeadProcess(std::unique_lock<std::mutex>& lock) {
    if (process_ && !process_->child->isRunning()) stopLocked(lock);
}

void WarmAgent::write(const nlohmann::json& message) {
    std::shared_ptr<Process> process;
    {
        std::lock_guard lock(mutex_);
        process = process_;
    }
    if (!process) throw Failure(Failure::Kind::gone);
    {
        // Whatever the agent wrote before this request cannot be its reply.
        std::lock_guard lock(process->output->mutex);
        process->output->lines.clear();
    }
    // A failed write, such as one to a child whose standard input is closed, surfaces as the
    // broken-pipe error text.
    if (!process->child->write(warmdialogue::line(message))) {
        throw platform::LocalizedError(std::generic_category().message(EPIPE));
    }
}

// Waits for the first queued line that parses as a JSON object and satisfies `wanted`, discarding
// every line before it; a parse error gives a non-object value rather than throwing. Throws gone
// when the output ended without such a line, and tooSlow when the timer fired.
std::string WarmAgent::read(double limit, const std::function<bool(const nlohmann::json&)>& wanted) {
    std::shared_ptr<Process> process;
    {
        std::lock_guard lock(mutex_);
        process = process_;
    }
    if (!process) throw Failure(Failure::Kind::gone);
    std::shared_ptr<Output> output = process->output;

    std::uint64_t firingsBefore;
    {
        std::lock_guard lock(output->mutex);
        firingsBefore = output->timerFirings;
    }
    auto timer = clock_->schedule(platform::Clock::Seconds(sanitizedLimit(limit)), [output] {
        std::lock_guard lock(output->mutex);
        ++output->timerFirings;
        output->changed.notify_all();
    });

    std::unique_lock lock(output->mutex);
    for (;;) {
        while (!output->lines.empty()) {
            std::string line = std::move(output->lines.front());
            output->lines.pop_front();
            nlohmann::json message = nlohmann::json::parse(line, nullptr, false);
            if (message.is_object() && wanted(message)) {
                lock.unlock();
                timer->cancel();
                return line;
            }
        }
        // Checked only after the queue is drained, so a reply written just before the process
        // exited is still returned.
        if (output->ended) {
            lock.unlock();
            timer->cancel();
            throw Failure(Failure::Kind::gone);
        }
        if (output->timerFirings != firingsBefore) throw Failure(Failure::Kind::tooSlow);
        output->changed.wait(lock);
    }
}

// Takes a fresh request id and waits up to handshakeLimit for the reply to initialize before
// sending the initialized notification; any failure propagates to the caller, which stops the
// process.
void WarmAgent::handshake() {
    std::int64_t id;
    {
        std::lock_guard lock(mutex_);
        id = ++requestID_;
    }
    write(warmdialogue::codexInitialize(id));
    read(handshakeLimit, [id](const nlohmann::json& message) { return warmdialogue::isReplyTo(message, id); });
    write(warmdialogue::codexInitialized());
}

// Claude Code turns carry no id. For Codex the request id is incremented here and result() waits
// for the reply with that same id, so result() must follow this send() with no other request in
// between.
void WarmAgent::send(std::string_view text, const Key& key) {
    if (key.dialect == Dialect::claudeStream) {
        write(warmdialogue::claudeTurn(text));
        return;
    }
    std::int64_t id;
    std::optional<std::string> thread;
    {
        std::lock_guard lock(mutex_);
        if (!process_) throw Failure(Failure::Kind::gone);
        id = ++requestID_;
        // No thread yet means the first Codex turn, sent as a new conversation with key.prompt as
        // base instructions.
        thread = thread_;
    }
    write(warmdialogue::codexTurn(id, text, thread, key.prompt));
}

// The reply's thread id is stored only when the reply has an answer, so a failed turn leaves the
// known thread as it was.
std::string WarmAgent::result(double limit, const Key& key) {
    std::function<bool(const nlohmann::json&)> wanted;
    if (key.dialect == Dialect::codexMCP) {
        std::int64_t id;
        {
            std::lock_guard lock(mutex_);
            id = requestID_;
        }
        wanted = [id](const nlohmann::json& message) { return warmdialogue::isReplyTo(message, id); };
    } else {
        wanted = warmdialogue::isClaudeResult;
    }
    std::string line = read(limit, wanted);
    nlohmann::json message = nlohmann::json::parse(line, nullptr, false);
    if (!message.is_object()) throw Failure(Failure::Kind::noAnswer);
    if (key.dialect == Dialect::claudeStream) return warmdialogue::claudeAnswer(message);

    std::lock_guard lock(mutex_);
    std::optional<std::string> thread = thread_;
    auto answer = warmdialogue::codexAnswer(message, thread);
    if (!answer) throw Failure(Failure::Kind::noAnswer);
    thread_ = thread;
    return *answer;
}

// Restart rule, for example: with turns_ at 20, 20 > answersPerProcess - 1 = 19, so the process is
// stopped and a new one started; likewise when more than 900 seconds passed since lastUsed_. The
// wait for turn_ and the wait for the reply each get the full limit.
std::optional<std::string> WarmAgent::answer(std::string_view text, const Key& key, double timeout) {
    const double limit = sanitizedLimit(timeout);
    std::unique_lock turn(turn_, std::defer_lock);
    // With a limit of 0 this is a single attempt to lock.
    if (!turn.try_lock_for(std::chrono::duration<double>(limit))) {
        // Another turn still waits for its reply: this request goes its own way.
        Log::logger().error(std::string(turnFailed) + Failure(Failure::Kind::tooSlow).localizedDescription());
        return std::nullopt;
    }

    bool started = false;
    {
        std::unique_lock lock(mutex_);
        dropDeadProcess(lock);
        // A different key, or none, means the running process is of no use for this request.
        if (!key_ || *key_ != key) {
            stopLocked(lock);
        } else if (turns_ > answersPerProcess - 1 ||
                   std::chrono::duration<double>(clock_->date() - lastUsed_).count() > idleLimit) {
            stopLocked(lock);
        }
        if (!process_) {
            if (!start(key)) return std::nullopt;
            started = true;
        }
    }

    // Only a process started by this call needs the handshake; a reused Codex process already had
    // one.
    if (started && key.dialect == Dialect::codexMCP) {
        try {
            handshake();
        } catch (const std::exception& error) {
            logError(handshakeFailed, error);
            stop();
            return std::nullopt;
        }
    }

    std::string reply;
    try {
        send(text, key);
        reply = result(limit, key);
    } catch (const std::exception& error) {
        logError(turnFailed, error);
        stop();
        return std::nullopt;
    }
    // An empty answer (a Claude result without a string, a Codex reply without text) counts as a
    // failure too, so the caller falls back to a one-shot run.
    if (reply.empty()) {
        logError(turnFailed, Failure(Failure::Kind::noAnswer));
        stop();
        return std::nullopt;
    }
    // Only a successful turn counts toward answersPerProcess and restarts the idle clock.
    std::lock_guard lock(mutex_);
    ++turns_;
    lastUsed_ = clock_->date();
    return reply;
}

// Holds turn_ with no time limit for the whole warm-up, which is why answer() waits for it only
// within its own limit. A process already running for the same key is kept as it is.
void WarmAgent::prepare(const Key& key) {
    std::lock_guard turn(turn_);
    {
        std::unique_lock lock(mutex_);
        dropDeadProcess(lock);
        if (process_ && key_ == key) return;
        stopLocked(lock);
        if (!start(key)) return;
    }
    if (key.dialect == Dialect::codexMCP) {
        try {
            handshake();
        } catch (const std::exception&) {
            stop();
            return;
        }
    }
    try {
        send(warmdialogue::warmUpText, key);
        result(warmUpLimit, key);  // whatever the reply says
    } catch (const std::exception& error) {
        logError(warmUpFailed, error);
        stop();
    }
}

bool WarmAgent::isRunning() const {
    std::lock_guard lock(mutex_);
    return process_ && process_->child->isRunning();
}

std::optional<WarmAgent::Key> WarmAgent::currentKey() const {
    std::lock_guard lock(mutex_);
    return key_;
}

std::int64_t WarmAgent::turns() const {
    std::lock_guard lock(mutex_);
    return turns_;
}

std::optional<int> WarmAgent::processID() const {
    std::lock_guard lock(mutex_);
    if (!process_) return std::nullopt;
    return process_->child->pid();
}

}  // namespace quendel
