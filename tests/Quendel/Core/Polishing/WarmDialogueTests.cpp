/*
 * Checks the request builders and reply readers for two kept-warm command-line tools: each turn
 * becomes a compact one-line JSON request, a reply is matched to its request by numeric id, and
 * answer text and a thread id are pulled from the reply. The helpers are free functions over
 * nlohmann::json values, so each test builds a value and compares it with a parsed literal. The
 * last test pins the argument lists PolishSettings::warmArguments produces to start each tool.
 */
#include "Quendel/Core/Polishing/WarmDialogue.hpp"

#include "Quendel/Core/Settings/PolishSettings.hpp"

#include <gtest/gtest.h>

namespace quendel {
namespace {

using nlohmann::json;
namespace wd = warmdialogue;

// Parsed JSON values are compared rather than strings, so key order does not matter; the layout of
// the serialised line is checked separately through wd::line further down.
TEST(WarmDialogueTest, RequestsAreCompactJsonLines) {
    EXPECT_EQ(wd::claudeTurn("ок"),
              json::parse(R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":"ок"}]}})"));
    EXPECT_EQ(wd::codexInitialize(1), json::parse(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{
        "protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"quendel","version":"1"}}})"));
    EXPECT_EQ(wd::codexInitialized(), json::parse(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    // With no thread id the turn calls the codex tool and carries the base instructions; once a
    // thread id is given, the next case switches to codex-reply and sends threadId instead of the
    // instructions.
    EXPECT_EQ(wd::codexTurn(2, "text", std::nullopt, "rules"),
              json::parse(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"codex",
                  "arguments":{"prompt":"text","base-instructions":"rules"}}})"));
    EXPECT_EQ(wd::codexTurn(3, "text", "T", "rules"),
              json::parse(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"codex-reply",
                  "arguments":{"prompt":"text","threadId":"T"}}})"));

    // The line feed inside the text has to be escaped in the JSON, so the serialised line holds
    // exactly one raw line feed, at its end, and no spaces from pretty printing.
    std::string line = wd::line(wd::claudeTurn("a\nb"));
    EXPECT_EQ(line.find('\n'), line.size() - 1);  // the only line feed ends the line
    EXPECT_EQ(line.find(' '), std::string::npos);
    // Byte 0xFF is not valid UTF-8; serialising replaces it with U+FFFD, so the line still parses
    // and keeps the rest of the text.
    EXPECT_EQ(json::parse(wd::line(wd::claudeTurn("bad \xff")))["message"]["content"][0]["text"], "bad \uFFFD");
}

TEST(WarmDialogueTest, RecognisingReplies) {
    // A reply must carry the same id as an integer and have either result or error; a string "3"
    // or 3.5 does not match.
    EXPECT_TRUE(wd::isReplyTo(json::parse(R"({"id":3,"result":{}})"), 3));
    EXPECT_TRUE(wd::isReplyTo(json::parse(R"({"id":3,"error":{"code":1}})"), 3));
    EXPECT_FALSE(wd::isReplyTo(json::parse(R"({"id":2,"result":{}})"), 3));
    EXPECT_FALSE(wd::isReplyTo(json::parse(R"({"id":"3","result":{}})"), 3));
    EXPECT_FALSE(wd::isReplyTo(json::parse(R"({"id":3.5,"result":{}})"), 3));
    // A request of the server's own that reuses the number is not the reply.
    EXPECT_FALSE(wd::isReplyTo(json::parse(R"({"id":3,"method":"elicitation/create"})"), 3));

    // Only a type field that is exactly the string result counts; a result key on another type, or
    // an array holding result, does not.
    EXPECT_TRUE(wd::isClaudeResult(json::parse(R"({"type":"result"})")));
    EXPECT_FALSE(wd::isClaudeResult(json::parse(R"({"type":"assistant","result":"x"})")));
    EXPECT_FALSE(wd::isClaudeResult(json::parse(R"({"type":["result"]})")));
}

TEST(WarmDialogueTest, ClaudeAnswer) {
    // The result string comes back untouched, spaces included; a non-string or missing result
    // gives an empty string, not a missing answer.
    EXPECT_EQ(wd::claudeAnswer(json::parse(R"({"type":"result","result":"  text "})")), "  text ");
    EXPECT_EQ(wd::claudeAnswer(json::parse(R"({"type":"result","result":5})")), "");
    EXPECT_EQ(wd::claudeAnswer(json::parse(R"({"type":"result"})")), "");
}

TEST(WarmDialogueTest, CodexAnswerAndThread) {
    std::optional<std::string> thread;
    // Text parts are joined in order with a line feed, parts of other types are skipped, and
    // structuredContent.threadId is written into the caller's thread for the next codexTurn.
    auto answer = wd::codexAnswer(json::parse(R"({"id":2,"result":{"content":[
        {"type":"text","text":"one"},{"type":"image"},{"type":"text","text":"two"}],
        "structuredContent":{"threadId":"T1"}}})"), thread);
    EXPECT_EQ(answer, "one\ntwo");
    EXPECT_EQ(thread, "T1");

    // No usable thread id leaves the known one.
    answer = wd::codexAnswer(json::parse(R"({"result":{"content":[],"structuredContent":{"threadId":""}}})"), thread);
    EXPECT_EQ(answer, "");
    EXPECT_EQ(thread, "T1");
    // Items that lack type text, or are not objects, add nothing; content that is not an array
    // gives an empty answer, not nullopt.
    EXPECT_EQ(wd::codexAnswer(json::parse(R"({"result":{"content":[{"text":"a"}, "b"]}})"), thread), "");
    EXPECT_EQ(wd::codexAnswer(json::parse(R"({"result":{"content":"text"}})"), thread), "");
    EXPECT_EQ(wd::codexAnswer(json::parse(R"({"result":{}})"), thread), "");
    // A JSON-RPC error has no result object: no answer at all.
    EXPECT_EQ(wd::codexAnswer(json::parse(R"({"id":2,"error":{"code":-32000,"message":"boom"}})"), thread), std::nullopt);
    // A result that is not an object is treated like an error: nullopt, which the caller can tell
    // apart from an empty answer.
    EXPECT_EQ(wd::codexAnswer(json::parse(R"({"id":2,"result":"text"})"), thread), std::nullopt);
}

TEST(WarmDialogueTest, KeptWarmCommandLines) {
    using Tool = PolishSettings::Tool;
    // The model name is trimmed; a blank one adds no -c override, and a present one is passed
    // quoted inside model="…".
    EXPECT_EQ(PolishSettings::warmArguments(Tool::codex, " \n", "p"), std::vector<std::string>{"mcp-server"});
    EXPECT_EQ(PolishSettings::warmArguments(Tool::codex, " gpt-5 ", "p"),
              (std::vector<std::string>{"mcp-server", "-c", "model=\"gpt-5\""}));
    // The tab after opus is trimmed too; the full list fixes every flag and its order, so any
    // reordering fails here.
    auto claude = PolishSettings::warmArguments(Tool::claude, " opus\t", "p");
    EXPECT_EQ(claude, (std::vector<std::string>{"-p", "--system-prompt", "p", "--input-format", "stream-json",
                                                "--output-format", "stream-json", "--verbose", "--model", "opus",
                                                "--disallowed-tools",
                                                "Bash,Read,Edit,Write,Glob,Grep,WebFetch,WebSearch,Task,TodoWrite",
                                                "--strict-mcp-config", "--mcp-config", "{\"mcpServers\":{}}"}));
    // A blank model drops --model and its value: the 15 arguments above minus 2 leave 13.
    EXPECT_EQ(PolishSettings::warmArguments(Tool::claude, "  ", "p").size(), 13u);
}

}  // namespace
}  // namespace quendel
