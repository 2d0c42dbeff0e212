#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quendel {

// What crosses the pipes of a kept-warm agent, one compact JSON object per line in each direction.
// - Claude Code ("-p" with stream-JSON input and output): every turn is one user message; the line whose
//   "type" is "result" ends it and carries the answer in "result".
// - Codex ("mcp-server", JSON-RPC 2.0): "initialize", then the initialized notification; every turn is a
//   "tools/call" of "codex" (opening a conversation, with the instructions as base instructions) or
//   "codex-reply" (continuing the conversation named by its thread id); the response with the call's id
//   ends it.
namespace warmdialogue {

inline constexpr std::string_view warmUpText = "\u043E\u043A";  // "ок"

nlohmann::json claudeTurn(std::string_view text);

nlohmann::json codexInitialize(std::int64_t id);
nlohmann::json codexInitialized();
// A "codex" call with base instructions while no thread is known, a "codex-reply" call on the thread after.
nlohmann::json codexTurn(std::int64_t id, std::string_view text, const std::optional<std::string>& thread,
                         std::string_view instructions);

// The reply to JSON-RPC request `id`: the same integer id, and no "method" (a request or notification of the
// server's own that happens to reuse the number is not a reply).
bool isReplyTo(const nlohmann::json& message, std::int64_t id);
// The line that ends a Claude Code turn.
bool isClaudeResult(const nlohmann::json& message);

// The answer of a Claude Code result line: "result" when it is a string, otherwise empty.
std::string claudeAnswer(const nlohmann::json& message);

// The answer of a Codex turn reply: the "text" strings of the "content" entries joined by line feeds (empty
// when "content" is not an array of objects). A usable "structuredContent"/"threadId" replaces `thread`.
// None when the reply has no "result" object (a JSON-RPC error, for one).
std::optional<std::string> codexAnswer(const nlohmann::json& message, std::optional<std::string>& thread);

// One message as written to the pipe: compact JSON and a line feed.
std::string line(const nlohmann::json& message);

}  // namespace warmdialogue
}  // namespace quendel
