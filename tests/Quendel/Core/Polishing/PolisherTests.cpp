/*
 * Tests Polisher, first its pure helpers and then its runs against fake agents, which are real
 * child processes in a temporary home folder. The helpers are the failure messages in two
 * languages, the rules text and prompt, the marker checks, and putting marks back into text. The
 * one-shot tests call Polisher::run on a script written by the test and check its output, exit
 * status, time limit and pipes. The request tests call Polisher::polished with a WarmAgent in its
 * Context. They show that the warm agent answers first, that a one-shot run follows when it fails,
 * and that a missing tool fails before anything starts.
 */
#include "Quendel/Core/Polishing/Polisher.hpp"

#include "FakeAgents.hpp"
#include "Platform/System/Process.hpp"
#include "Quendel/Localization/Localization.hpp"

#include <gtest/gtest.h>

namespace quendel {
namespace {

using Failure = Polisher::Failure;

// Sets the shared Localization language for the scope, and the destructor puts the earlier
// language back, so no test leaves its language for the next one. Scopes nest: an inner scope
// restores the outer scope's language.
class LanguageScope {
public:
    explicit LanguageScope(AppLanguage language) : previous_(Localization::shared().language()) {
        Localization::shared().setLanguage(language);
    }
    ~LanguageScope() { Localization::shared().setLanguage(previous_); }

private:
    AppLanguage previous_;
};

// The timed-out text shows whole seconds: 20.7 prints as 20 and NaN prints as 0. A failed Failure
// shows its message, and with status 0 and an empty message it shows the generic "Editing failed".
TEST(PolisherTest, FailureDescriptions) {
    LanguageScope english(AppLanguage::english);
    EXPECT_STREQ(Failure::toolMissing("codex").what(), "Could not find “codex”. Check that it is installed");
    EXPECT_EQ(Failure::timedOut(20.7).localizedDescription(), "Editing did not finish within 20 s");
    EXPECT_EQ(Failure::failed(1, "rate limited").localizedDescription(), "rate limited");
    EXPECT_EQ(Failure::failed(0, "").localizedDescription(), "Editing failed");
    EXPECT_EQ(Failure::marksLost().localizedDescription(),
              "The model lost the insertions, so the text was left as it was");
    EXPECT_EQ(Failure::timedOut(std::nan("")).localizedDescription(), "Editing did not finish within 0 s");
    // This scope is declared after the English one, so it is destroyed first: the language goes
    // back to English, then to whatever the test started with.
    LanguageScope russian(AppLanguage::russian);
    EXPECT_EQ(Failure::timedOut(5).localizedDescription(), "Обработка не уложилась в 5 с");
}

// Pins the rules text by its size, its first line and its missing final newline, so any edit to it
// shows up here. The prompt is the mode's own prompt with the rules added after it.
TEST(PolisherTest, RulesAndPrompt) {
    EXPECT_EQ(Polisher::rules.size(), 1457u);
    EXPECT_TRUE(Polisher::rules.starts_with("\nОбщие правила, они важнее всего остального:\n1. "));
    EXPECT_FALSE(Polisher::rules.ends_with("\n"));
    PolishSettings settings;
    settings.modeID = "english";
    EXPECT_EQ(Polisher::prompt(settings), settings.mode().prompt + Polisher::rules);
    // render numbers by its first argument plus one, so position 4 gives ⟦5⟧; the mark's own text
    // and index do not appear.
    EXPECT_EQ(Polisher::render(4, ContextMark::clipboard("x", 0)), "⟦5⟧");
}

// With count 0 any text passes. Otherwise each marker ⟦1⟧ to ⟦count⟧ must appear exactly once,
// with no extra marker, no leading zero and no non-ASCII digit, and with inOrder they must also
// ascend. The last case takes the order past nine, to ⟦10⟧ and ⟦11⟧.
TEST(PolisherTest, MarkersSurvive) {
    struct Case {
        const char* text;
        std::size_t count;
        bool inOrder;
        bool survived;
    };
    const Case cases[] = {
        {"any ⟦1⟧ text", 0, true, true},
        {"a ⟦1⟧ b ⟦2⟧", 2, true, true},
        {"a ⟦2⟧ b ⟦1⟧", 2, true, false},
        {"a ⟦2⟧ b ⟦1⟧", 2, false, true},
        {"⟦1⟧ ⟦1⟧", 2, false, false},
        {"⟦1⟧ ⟦2⟧ ⟦3⟧", 2, false, false},
        {"⟦01⟧ ⟦2⟧", 2, false, false},
        {"⟦1⟧", 2, false, false},
        {"⟦١⟧ ⟦2⟧", 2, false, false},  // an Arabic-Indic digit is a digit, but not the marker ⟦1⟧
        {"⟦1⟧⟦2⟧⟦3⟧⟦4⟧⟦5⟧⟦6⟧⟦7⟧⟦8⟧⟦9⟧⟦10⟧⟦11⟧", 11, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Polisher::survived(c.text, c.count, c.inOrder), c.survived) << c.text;
    }
}

// Each ⟦n⟧ becomes the plain form of the mark with index n: clipboard text as it is, a screenshot
// path in single quotes. ⟦3⟧, which has no mark, and ⟦02⟧, with its leading zero, stay as text.
// The order of the markers in the text decides the output, not the order of the marks.
TEST(PolisherTest, RestorePutsThePlainFormsBackInOnePass) {
    std::vector<ContextMark> marks{ContextMark::clipboard(" says ⟦2⟧ ", 1), ContextMark::screenshot("/tmp/a b.png", 2)};
    // Text a mark brings in is not read for markers again.
    EXPECT_EQ(Polisher::restore("x ⟦1⟧ y ⟦2⟧ z ⟦3⟧ ⟦02⟧", marks), "x says ⟦2⟧ y '/tmp/a b.png' z ⟦3⟧ ⟦02⟧");
    EXPECT_EQ(Polisher::restore("⟦2⟧⟦1⟧", marks), "'/tmp/a b.png'says ⟦2⟧");
    EXPECT_EQ(Polisher::restore("no markers", {}), "no markers");
}

// searchPath lists the fixed tool folders in order and ignores the "/nowhere" PATH among the
// variables. locate looks a bare name up in those folders and checks an absolute path on its own.
TEST(PolisherTest, LocateLooksOnlyInTheToolFolders) {
    fakeagents::Home home;
    AgentEnvironment environment = home.environment();
    EXPECT_EQ(environment.searchPath(), home.path().string() + "/.local/bin:/opt/homebrew/bin:/usr/local/bin:" +
                                            home.path().string() + "/.bun/bin:" + home.path().string() +
                                            "/.npm-global/bin:/usr/bin");
    EXPECT_FALSE(environment.locate("claude"));
    auto claude = home.writeAgent("claude", "exit 0");
    EXPECT_EQ(environment.locate("claude"), claude);
    EXPECT_EQ(environment.locate(claude.string()), claude);

    // An absolute path to a file that is not executable is nothing, whatever the folders hold.
    auto plain = home.path() / "claude";
    // No permissions are set on this file, so it is not executable. locate refuses it even though
    // an executable claude sits in ~/.local/bin.
    std::ofstream(plain) << "#!/bin/sh\n";
    EXPECT_FALSE(environment.locate(plain.string()));
    EXPECT_FALSE(environment.locate((home.path() / "missing").string()));
    // Both an empty name and a name found in no folder give nothing.
    EXPECT_FALSE(environment.locate(""));
    EXPECT_FALSE(environment.locate("sh-that-does-not-exist"));
}

// ---- One-shot runs ----------------------------------------------------------------------------------------

class OneShotRunTest : public ::testing::Test {
protected:
    // Writes the body as an executable script named agent and runs it once. The second argument
    // holds a space, which shows the arguments reach it separately and are not split.
    std::string run(const std::string& body, double timeout = 5, std::string_view input = "text") {
        auto tool = home.writeAgent("agent", body);
        return Polisher::run(tool, {"-p", "a b"}, input, timeout, home.environment());
    }
    // Returns the Failure that run throws. If run returns normally, the test is marked failed, and
    // marksLost is returned only so that the function has a value.
    Failure runFailure(const std::string& body, double timeout = 5, std::string_view input = "text") {
        try {
            run(body, timeout, input);
        } catch (const Failure& failure) {
            return failure;
        }
        ADD_FAILURE() << "no failure for " << body;
        return Failure::marksLost();
    }

    fakeagents::Home home;
};

// The answer is the standard output exactly, trailing newline kept. Empty output is an empty
// answer, not a failure, and the byte \377, which is not valid UTF-8, becomes U+FFFD.
TEST_F(OneShotRunTest, AnswerIsTheWholeStandardOutput) {
    EXPECT_EQ(run("input=$(cat); printf 'got %s [%s]\\n' \"$input\" \"$2\""), "got text [a b]\n");
    EXPECT_EQ(run("cat >/dev/null; exit 0"), "");
    EXPECT_EQ(run("printf 'bad \\377 byte'"), "bad \uFFFD byte");
}

// Inside the agent, PATH is the searchPath and not the "/nowhere" from the variables; the working
// folder is the support folder and HOME is the temporary home.
TEST_F(OneShotRunTest, AgentSeesTheToolPathAndStartsInTheSupportFolder) {
    EXPECT_EQ(run("echo \"$PATH\"; pwd; echo \"$HOME\""),
              home.environment().searchPath() + "\n" + home.support().string() + "\n" + home.path().string() + "\n");
}

// A non-zero exit gives a failed Failure holding the status and the error output without its
// trailing newline, so "bad model\n" arrives as "bad model". An exit with no error output gives an
// empty message.
TEST_F(OneShotRunTest, NonZeroExitFails) {
    Failure failure = runFailure("echo 'bad model' >&2; exit 2");
    EXPECT_EQ(failure.kind(), Failure::Kind::failed);
    EXPECT_EQ(failure.status(), 2);
    EXPECT_EQ(failure.message(), "bad model");

    failure = runFailure("exit 1");
    EXPECT_EQ(failure.status(), 1);
    EXPECT_EQ(failure.message(), "");
}

// Each body stays busy past the 0.3 s limit in its own way. The 1 MiB input (1 << 20 bytes) is
// meant for the body that never reads, whose input then cannot be written. The Failure records the
// limit that was set.
TEST_F(OneShotRunTest, TimeLimitHoldsWhateverTheAgentDoes) {
    const char* stubborn[] = {
        "sleep 5; echo late",                           // would answer after the limit
        "trap '' TERM; sleep 5; echo late",             // ignores the request to terminate
        "sleep 5 & echo partial; wait",                 // a child of its own holds the output open
        "exec sleep 5",                                 // never reads its input, so the input cannot be written
    };
    for (const char* body : stubborn) {
        Failure failure = runFailure(body, 0.3, std::string(1 << 20, 'x'));
        EXPECT_EQ(failure.kind(), Failure::Kind::timedOut) << body;
        EXPECT_EQ(failure.seconds(), 0.3) << body;
    }
}

TEST_F(OneShotRunTest, AgentThatLeavesEarlyOrFloodsItsErrorOutput) {
    // Exits without reading a large input: the broken pipe neither kills us nor fails the run.
    EXPECT_EQ(run("echo early", 5, std::string(4 << 20, 'x')), "early\n");
    // A grandchild keeping the output open does not hold the answer back.
    EXPECT_EQ(run("cat >/dev/null; (sleep 3 &); echo done"), "done\n");
    // More error output than a pipe holds, before the answer.
    EXPECT_EQ(run("cat >/dev/null; head -c 2000000 /dev/zero | tr '\\0' e >&2; echo ok"), "ok\n");
}

// A tool path that does not exist makes run throw the platform's ProcessError rather than a
// Polisher Failure.
TEST_F(OneShotRunTest, LaunchFailureIsThePlatformsError) {
    EXPECT_THROW(Polisher::run(home.path() / "missing", {}, "", 5, home.environment()), platform::ProcessError);
}

// ---- Whole requests ---------------------------------------------------------------------------------------

class PolishRequestTest : public ::testing::Test {
protected:
    // A single WarmAgent is built from the home environment and handed to Context by pointer, so
    // tests can check its state after polished returns. home is declared before agent, so it
    // already exists here.
    PolishRequestTest() : agent(home.environment()) { context = Polisher::Context{home.environment(), &agent}; }

    // A one-shot agent that answers with $ANSWER.
    std::string polishWithAnswer(const std::string& answer, const std::vector<ContextMark>& marks,
                                 const std::string& modeID = "asis") {
        // The script ignores its input and prints $ANSWER, which is set before each call, so one
        // script serves every answer. Passing the tool as the override makes polished run it once
        // without the warm agent.
        auto tool = home.writeAgent("fixed", "cat >/dev/null; printf '%s' \"$ANSWER\"");
        context.environment.variables["ANSWER"] = answer;
        settings.modeID = modeID;
        return Polisher::polished("masked", marks, settings, tool, context);
    }

    fakeagents::Home home;
    WarmAgent agent;
    Polisher::Context context;
    PolishSettings settings;
};

// The answer is trimmed of the blank lines and spaces around it, then checked against the marks.
// Under the "asis" mode both markers must appear once and in order, while "commit" accepts them
// reversed. With no marks, any markers pass.
TEST_F(PolishRequestTest, AnswersAreCheckedForTheirMarkers) {
    std::vector<ContextMark> two{ContextMark::clipboard("a", 1), ContextMark::clipboard("b", 2)};
    EXPECT_EQ(polishWithAnswer("\n\n  fixed ⟦1⟧\nand ⟦2⟧ \n", two), "fixed ⟦1⟧\nand ⟦2⟧");
    EXPECT_EQ(polishWithAnswer("no marks ⟦4⟧", {}), "no marks ⟦4⟧");
    EXPECT_EQ(polishWithAnswer("⟦2⟧ then ⟦1⟧", two, "commit"), "⟦2⟧ then ⟦1⟧");

    // These answers break the markers by reversing them, repeating one, adding one, using a
    // leading zero, or dropping them all, and each of them gives marksLost.
    const char* lost[] = {"⟦2⟧ then ⟦1⟧", "⟦1⟧ ⟦1⟧", "⟦1⟧ ⟦2⟧ ⟦3⟧", "⟦01⟧ ⟦2⟧", "nothing"};
    for (const char* answer : lost) {
        try {
            polishWithAnswer(answer, two);
            ADD_FAILURE() << answer;
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind(), Failure::Kind::marksLost) << answer;
        }
    }
    // An answer that is blank after trimming gives failed with status 0 and an empty message,
    // which is shown as the generic "Editing failed".
    try {
        polishWithAnswer(" \n \n", {});
        ADD_FAILURE();
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), Failure::Kind::failed);
        EXPECT_EQ(failure.status(), 0);
        EXPECT_EQ(failure.message(), "");
    }
}

// With codex selected and no override, polished first looks for the tool. Finding none in the tool
// folders gives toolMissing naming codex, and the warm agent never starts. The skip covers
// machines whose system folders hold a codex.
TEST_F(PolishRequestTest, MissingToolIsReportedBeforeAnythingRuns) {
    settings.setTool(PolishSettings::Tool::codex);
    if (home.environment().locate("codex")) GTEST_SKIP() << "codex is installed in a system folder";
    try {
        Polisher::polished("text", {}, settings, std::nullopt, context);
        ADD_FAILURE();
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), Failure::Kind::toolMissing);
        EXPECT_EQ(failure.toolName(), "codex");
    }
    EXPECT_FALSE(agent.isRunning());
}

// With no override, claude is found in ~/.local/bin and the warm agent answers under
// Polisher::warmKey for these settings and that path. Only the one-shot branch of the fake claude
// writes arguments.txt, so the empty read shows no one-shot run. The single logged request is the
// answer, with no warm-up before it.
TEST_F(PolishRequestTest, KeptWarmAgentAnswersFirst) {
    home.writeAgent("claude", fakeagents::claude);
    settings.timeout = 10;
    EXPECT_EQ(Polisher::polished("hello", {}, settings, std::nullopt, context), "polished: hello");
    EXPECT_TRUE(agent.isRunning());
    EXPECT_EQ(agent.currentKey(), Polisher::warmKey(settings, home.bin() / "claude"));
    EXPECT_EQ(home.read("arguments.txt"), "");  // no one-shot run
    ASSERT_EQ(home.requests().size(), 1u);
    EXPECT_EQ(home.requests()[0]["message"]["content"][0]["text"], "hello");
}

// The script exits with 3 whenever it is called with stream-json, so the warm turn fails and the
// agent stops. polished then runs the same script once, and it prints its input.
TEST_F(PolishRequestTest, OneShotRunsWhenTheWarmAgentFails) {
    // Dies on its first stream turn; the one-shot form answers.
    home.writeAgent("claude", "case \" $* \" in *\" stream-json \"*) exit 3 ;; esac\nprintf 'one-shot: %s' \"$(cat)\"");
    EXPECT_EQ(Polisher::polished("hello", {}, settings, std::nullopt, context), "one-shot: hello");
    EXPECT_FALSE(agent.isRunning());
}

// After prepare, the fake claude has logged its warm-up turn. With the path as override, polished
// runs it once, so the log stays at one request and the one-shot arguments include
// "--output-format text".
TEST_F(PolishRequestTest, OverrideSkipsTheWarmAgent) {
    auto claude = home.writeAgent("claude", fakeagents::claude);
    agent.prepare(Polisher::warmKey(settings, claude));
    ASSERT_TRUE(agent.isRunning());
    ASSERT_TRUE(home.waitForRequests(1));  // the warm-up turn
    EXPECT_EQ(Polisher::polished("hi", {}, settings, claude, context), "polished: hi");
    EXPECT_EQ(home.requests().size(), 1u);
    EXPECT_NE(home.read("arguments.txt").find("--output-format text"), std::string::npos);
}

}  // namespace
}  // namespace quendel
