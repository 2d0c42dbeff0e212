/*
 * Tests WarmAgent, which keeps one agent process alive between requests and talks to it in
 * Claude's stream-JSON dialect or Codex's MCP dialect. Each test writes a fake agent script and
 * drives the agent through prepare, answer and stop. It then checks the process id, turn count and
 * current key, the requests the script logged, and the error lines sent to the app log. A
 * FakeClock shared with the agent measures idle time and time limits, so tests move time forward
 * instead of waiting, and pendingTimerCount shows when the agent has started a wait. The process
 * is replaced when the key changes, after twenty answers, after more than 900 idle seconds, or
 * once it has exited.
 */
#include "Quendel/Core/Polishing/WarmAgent.hpp"

#include "Quendel/Core/Polishing/WarmDialogue.hpp"

#include "FakeAgents.hpp"
#include "Platform/Log/Log.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <mutex>

namespace quendel {
namespace {

using Key = WarmAgent::Key;
using Dialect = WarmAgent::Dialect;

// Signal 0 sends nothing, so kill succeeds while the pid exists, which includes a process that has
// exited but not been reaped.
bool alive(int pid) { return ::kill(pid, 0) == 0; }

// Waits a few seconds at most for a process to be gone (reaped by its owner).
bool waitGone(int pid) {
    // Checks up to 500 times, 10 ms apart, for about five seconds in all.
    for (int i = 0; i < 500 && alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !alive(pid);
}

// The application log's error lines while the object lives.
class ErrorLogCapture {
public:
    // Keeps only error records from the com.quendel.app subsystem. Records can arrive from the
    // threads that run the async answers, so lines_ is guarded by the mutex.
    ErrorLogCapture() {
        token_ = platform::Logger::addObserver([this](const platform::LogRecord& record) {
            if (record.subsystem != "com.quendel.app" || record.level != platform::LogLevel::error) return;
            std::lock_guard lock(mutex_);
            lines_.push_back(record.message);
        });
    }
    // Removes the observer so that the callback holding this never outlives the object.
    ~ErrorLogCapture() { platform::Logger::removeObserver(token_); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    int token_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class WarmAgentTest : public ::testing::Test {
protected:
    // The key is the tool path, its arguments, the dialect and the prompt, so a different prompt
    // makes a different key.
    Key claudeKey(const std::string& prompt = "rules") {
        return Key{home.bin() / "claude", {"-p", "--input-format", "stream-json"}, Dialect::claudeStream, prompt};
    }
    Key codexKey(const std::string& prompt = "rules") {
        return Key{home.bin() / "codex", {"mcp-server"}, Dialect::codexMCP, prompt};
    }

    fakeagents::Home home;
    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
    WarmAgent agent{home.environment(), clock};
    ErrorLogCapture log;
};

// answer with no prepare before it launches the process and sends only the request's turn, with no
// warm-up; turns counts the answers given.
TEST_F(WarmAgentTest, AnswerStartsAProcessWithoutWarmUp) {
    home.writeAgent("claude", fakeagents::claude);
    EXPECT_EQ(agent.answer("hello", claudeKey(), 10), "polished: hello");
    EXPECT_EQ(agent.turns(), 1);
    EXPECT_EQ(agent.currentKey(), claudeKey());
    auto requests = home.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], warmdialogue::claudeTurn("hello"));
    EXPECT_EQ(agent.answer("again", claudeKey(), 10), "polished: again");
    EXPECT_EQ(agent.turns(), 2);
    EXPECT_TRUE(log.lines().empty());
}

// The warm-up sends "ок" as its turn. A second prepare with the same key keeps the pid and sends
// nothing.
TEST_F(WarmAgentTest, PrepareWarmsUpOnceForAKey) {
    home.writeAgent("claude", fakeagents::claude);
    agent.prepare(claudeKey());
    auto pid = agent.processID();
    ASSERT_TRUE(pid);
    agent.prepare(claudeKey());
    EXPECT_EQ(agent.processID(), pid);
    EXPECT_EQ(home.requests(), std::vector<nlohmann::json>{warmdialogue::claudeTurn("ок")});
    EXPECT_EQ(agent.turns(), 0);  // the warm-up is not an answer

    // Another key: the old process goes, the new one gets its own warm-up.
    agent.prepare(claudeKey("other rules"));
    // The changed prompt makes a new key, so prepare starts a new process and the old one is ended
    // and reaped.
    EXPECT_NE(agent.processID(), pid);
    EXPECT_TRUE(waitGone(*pid));
    EXPECT_EQ(home.requests().size(), 2u);
    EXPECT_EQ(agent.answer("x", claudeKey("other rules"), 10), "polished: x");
}

// Twenty answers share one process. The 21st replaces it before the turn, so turns then counts
// from 1 for the new process.
TEST_F(WarmAgentTest, ProcessIsRenewedAfterTwentyAnswers) {
    home.writeAgent("claude", fakeagents::claude);
    ASSERT_EQ(agent.answer("1", claudeKey(), 10), "polished: 1");
    auto first = agent.processID();
    for (int i = 2; i <= 20; ++i) ASSERT_TRUE(agent.answer(std::to_string(i), claudeKey(), 10));
    EXPECT_EQ(agent.processID(), first);
    EXPECT_EQ(agent.turns(), 20);
    EXPECT_EQ(agent.answer("21", claudeKey(), 10), "polished: 21");
    EXPECT_NE(agent.processID(), first);
    EXPECT_EQ(agent.turns(), 1);
}

// Idle time counts from the last answer: exactly 900 s keeps the process, and 900.5 s more
// replaces it, though only when answer runs.
TEST_F(WarmAgentTest, ProcessIsRenewedWhenIdleLongerThan900Seconds) {
    home.writeAgent("claude", fakeagents::claude);
    ASSERT_TRUE(agent.answer("a", claudeKey(), 10));
    auto first = agent.processID();
    clock->advance(platform::Clock::Seconds(900));
    ASSERT_TRUE(agent.answer("b", claudeKey(), 10));
    EXPECT_EQ(agent.processID(), first);  // exactly 900 s is not too long

    clock->advance(platform::Clock::Seconds(900.5));
    agent.prepare(claudeKey());  // prepare does not look at the idle time
    EXPECT_EQ(agent.processID(), first);
    ASSERT_TRUE(agent.answer("c", claudeKey(), 10));
    EXPECT_NE(agent.processID(), first);
}

// setDate moves only the wall-clock date, yet the process is replaced, which shows the idle check
// looks at the date as well.
TEST_F(WarmAgentTest, TimeAsleepCountsAsIdle) {
    home.writeAgent("claude", fakeagents::claude);
    ASSERT_TRUE(agent.answer("a", claudeKey(), 10));
    auto first = agent.processID();
    // A night asleep moves the date on while the monotonic clock stands still.
    clock->setDate(clock->date() + std::chrono::hours(8));
    ASSERT_TRUE(agent.answer("b", claudeKey(), 10));
    EXPECT_NE(agent.processID(), first);
}

// The script answers once and exits. The next answer finds the process gone and starts a new one
// without logging an error.
TEST_F(WarmAgentTest, AgentThatExitedBetweenCallsIsReplaced) {
    // Answers one turn, then leaves.
    home.writeAgent("claude", R"sh(read -r line; echo '{"type":"result","result":"once"}'; exit 0)sh");
    EXPECT_EQ(agent.answer("a", claudeKey(), 10), "once");
    auto first = agent.processID();
    ASSERT_TRUE(waitGone(*first));
    EXPECT_EQ(agent.answer("b", claudeKey(), 10), "once");
    EXPECT_NE(agent.processID(), first);
    EXPECT_TRUE(log.lines().empty());
}

// The background sleep keeps the output pipe open after exit 4, so the end of output never comes.
// The agent still gives nullopt and logs once, then drops both the process and the key.
TEST_F(WarmAgentTest, AgentThatExitsDuringATurn) {
    // Leaves a child holding its output open, so only its own exit tells that the turn is lost.
    home.writeAgent("claude", "(sleep 20 &)\nread -r line\nexit 4");
    EXPECT_EQ(agent.answer("a", claudeKey(), 30), std::nullopt);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Тёплый агент сорвался: процесс закрылся"});
    EXPECT_FALSE(agent.isRunning());
    EXPECT_FALSE(agent.currentKey());
}

// answer runs on its own thread. The loop waits until the agent has set its timer on the fake
// clock, and moving the clock 20 s then ends the turn. waitGone shows that the process, which
// ignores TERM, is still ended and reaped.
TEST_F(WarmAgentTest, ReplyThatDoesNotComeInTimeEndsTheProcess) {
    // Ignores the request to terminate, too.
    home.writeAgent("claude", "trap '' TERM\nwhile read -r line; do :; done");
    auto pending = std::async(std::launch::async, [&] { return agent.answer("a", claudeKey(), 20); });
    while (clock->pendingTimerCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto pid = agent.processID();
    clock->advance(platform::Clock::Seconds(20));
    EXPECT_EQ(pending.get(), std::nullopt);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Тёплый агент сорвался: не уложился в отведённое время"});
    EXPECT_FALSE(agent.currentKey());
    ASSERT_TRUE(pid);
    EXPECT_TRUE(waitGone(*pid));
}

// The warm-up reply has an empty result, yet the agent keeps running and logs nothing. A result of
// spaces comes back as it is, while a numeric result counts as no answer: it logs and stops the
// process.
TEST_F(WarmAgentTest, EmptyAnswersFailTurnsButNotTheWarmUp) {
    home.writeAgent("claude", R"sh(while read -r line; do
  case "$line" in
    *'"ок"'*) echo '{"type":"result","result":""}' ;;
    *'"blank"'*) echo '{"type":"result","result":"   "}' ;;
    *) echo '{"type":"result","result":7}' ;;
  esac
done)sh");
    agent.prepare(claudeKey());
    EXPECT_TRUE(agent.isRunning());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(agent.answer("blank", claudeKey(), 10), "   ");  // trimming is the caller's business
    EXPECT_EQ(agent.answer("number", claudeKey(), 10), std::nullopt);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Тёплый агент сорвался: ответа в потоке не было"});
    EXPECT_FALSE(agent.isRunning());
}

// Each turn writes 3 MB to the error output, more than a pipe holds. Two answers in a row still
// arrive, so the error output is drained while a turn runs.
TEST_F(WarmAgentTest, ChattyErrorOutputNeverBlocksTheAgent) {
    home.writeAgent("claude", R"sh(while read -r line; do
  head -c 3000000 /dev/zero | tr '\0' e >&2
  echo '{"type":"result","result":"still here"}'
done)sh");
    EXPECT_EQ(agent.answer("a", claudeKey(), 30), "still here");
    EXPECT_EQ(agent.answer("b", claudeKey(), 30), "still here");
}

// No script is written, so the launch fails: answer gives nullopt and logs one line with the
// launch message. After that prepare starts nothing, and stop only clears the key.
TEST_F(WarmAgentTest, LaunchFailureIsLogged) {
    EXPECT_EQ(agent.answer("a", claudeKey(), 10), std::nullopt);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Не удалось поднять тёплый агент: ")) << lines[0];
    agent.prepare(claudeKey());
    EXPECT_FALSE(agent.isRunning());
    agent.stop();  // nothing running: only resets
    EXPECT_FALSE(agent.currentKey());
}

// The five requests are: initialize with id 1, the initialized notification, the warm-up call with
// id 2 and no thread, then calls 3 and 4 carrying T1 from the reply before. Before each real
// reply, the fake sends a progress notification, a reply to the previous id and a request that
// reuses the id. The answers still come out right.
TEST_F(WarmAgentTest, CodexConversation) {
    home.writeAgent("codex", fakeagents::codex);
    agent.prepare(codexKey());
    EXPECT_EQ(agent.answer("first", codexKey(), 10), "codex: first");
    EXPECT_EQ(agent.answer("second", codexKey(), 10), "codex: second");
    auto requests = home.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0], warmdialogue::codexInitialize(1));
    EXPECT_EQ(requests[1], warmdialogue::codexInitialized());
    EXPECT_EQ(requests[2], warmdialogue::codexTurn(2, "ок", std::nullopt, "rules"));
    EXPECT_EQ(requests[3], warmdialogue::codexTurn(3, "first", "T1", "rules"));
    EXPECT_EQ(requests[4], warmdialogue::codexTurn(4, "second", "T1", "rules"));
    EXPECT_TRUE(log.lines().empty());

    // A new process starts a new conversation, numbered from 1 again, without a warm-up when answer starts it.
    agent.stop();
    // With the log removed, the new process's requests start at index 0. The answer is call 2, and
    // it has no thread because the new process starts a new conversation.
    std::filesystem::remove(home.path() / "requests.log");
    EXPECT_EQ(agent.answer("third", codexKey(), 10), "codex: third");
    requests = home.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], warmdialogue::codexInitialize(1));
    EXPECT_EQ(requests[2], warmdialogue::codexTurn(2, "third", std::nullopt, "rules"));
}

// initialize gets an error reply, which the handshake accepts. The replies have no
// structuredContent, so call 3 carries no thread either. An error reply to a call fails that turn
// and logs the no-answer line.
TEST_F(WarmAgentTest, CodexWithoutThreadIdAndWithErrors) {
    home.writeAgent("codex", R"sh(while IFS= read -r line; do
  printf '%s\n' "$line" >> "$HOME/requests.log"
  id=$(printf '%s' "$line" | sed -n 's/.*"id":\([0-9]*\).*/\1/p')
  case "$line" in
    *initialize*) printf '{"jsonrpc":"2.0","id":%s,"error":{"code":1,"message":"ignored"}}\n' "$id" ;;
    *'"prompt":"fail"'*) printf '{"jsonrpc":"2.0","id":%s,"error":{"code":-32000,"message":"boom"}}\n' "$id" ;;
    *tools/call*) printf '{"jsonrpc":"2.0","id":%s,"result":{"content":[{"type":"text","text":"ok"}]}}\n' "$id" ;;
  esac
done)sh");
    // The handshake takes an error reply as well; a reply without a thread keeps the next turn a "codex" call.
    EXPECT_EQ(agent.answer("one", codexKey(), 10), "ok");
    EXPECT_EQ(agent.answer("two", codexKey(), 10), "ok");
    auto requests = home.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[3], warmdialogue::codexTurn(3, "two", std::nullopt, "rules"));

    EXPECT_EQ(agent.answer("fail", codexKey(), 10), std::nullopt);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Тёплый агент сорвался: ответа в потоке не было"});
}

// The script never replies, so the handshake waits. Moving the clock by handshakeLimit ends the
// wait: answer gives nullopt and logs the handshake line.
TEST_F(WarmAgentTest, CodexHandshakeWithoutReply) {
    home.writeAgent("codex", "while read -r line; do :; done");
    auto pending = std::async(std::launch::async, [&] { return agent.answer("a", codexKey(), 5); });
    while (clock->pendingTimerCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    clock->advance(platform::Clock::Seconds(WarmAgent::handshakeLimit));
    EXPECT_EQ(pending.get(), std::nullopt);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Рукопожатие с Codex не вышло: не уложился в отведённое время"});
}

// prepare runs on its own thread, and its warm-up reply is held back until ~/go exists. The
// impatient answer gives up without sending anything, since only two requests are logged: the
// warm-up and "text". The "text" turn waits for the warm-up reply and then gets its own reply.
TEST_F(WarmAgentTest, RequestWaitsForTheWarmUpTurnAndGetsItsOwnReply) {
    // The warm-up reply comes only once the test lets it (the file ~/go appears); each turn must get its own.
    home.writeAgent("claude", R"sh(while IFS= read -r line; do
  printf '%s\n' "$line" >> "$HOME/requests.log"
  case "$line" in
    *'"ок"'*) while [ ! -e "$HOME/go" ]; do sleep 0.02; done; echo '{"type":"result","result":"warm"}' ;;
    *) echo '{"type":"result","result":"answer"}' ;;
  esac
done)sh");
    auto warmUp = std::async(std::launch::async, [&] { agent.prepare(claudeKey()); });
    ASSERT_TRUE(home.waitForRequests(1));
    // Not willing to wait for the warm-up: the request goes its own way and the warm-up goes on undisturbed.
    EXPECT_EQ(agent.answer("impatient", claudeKey(), 0.05), std::nullopt);
    auto request = std::async(std::launch::async, [&] { return agent.answer("text", claudeKey(), 20); });
    std::ofstream(home.path() / "go") << "";
    EXPECT_EQ(request.get(), "answer");
    warmUp.get();
    EXPECT_EQ(agent.turns(), 1);
    EXPECT_EQ(home.requests().size(), 2u);
}

// The script ignores TERM, yet stop returns with the agent not running, no key and zero turns, and
// the process is gone shortly after.
TEST_F(WarmAgentTest, StopEndsTheProcessWithoutWaiting) {
    home.writeAgent("claude", std::string("trap '' TERM\n") + fakeagents::claude);
    ASSERT_TRUE(agent.answer("a", claudeKey(), 10));
    auto pid = agent.processID();
    agent.stop();
    EXPECT_FALSE(agent.isRunning());
    EXPECT_FALSE(agent.currentKey());
    EXPECT_EQ(agent.turns(), 0);
    EXPECT_TRUE(waitGone(*pid));
}

}  // namespace
}  // namespace quendel
