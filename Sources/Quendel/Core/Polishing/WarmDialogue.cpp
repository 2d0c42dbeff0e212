/*
 * Builds the JSON messages written to a kept-warm agent and reads its replies, for both the Claude
 * Code stream dialect and the Codex JSON-RPC server. WarmAgent writes each built message through
 * line() and hands each received object to isReplyTo, isClaudeResult, claudeAnswer or codexAnswer.
 */
#include "Quendel/Core/Polishing/WarmDialogue.hpp"

namespace quendel::warmdialogue {

// The text goes in as a single text content block of a user-role message.
nlohmann::json claudeTurn(std::string_view text) {
    return {{"type", "user"},
            {"message", {{"role", "user"}, {"content", nlohmann::json::array({{{"type", "text"}, {"text", text}}})}}}};
}

nlohmann::json codexInitialize(std::int64_t id) {
    return {{"jsonrpc", "2.0"},
            {"id", id},
            {"method", "initialize"},
            {"params",
             {{"protocolVersion", "2024-11-05"},
              {"capabilities", nlohmann::json::object()},
              {"clientInfo", {{"name", "quendel"}, {"version", "1"}}}}}};
}

nlohmann::json codexInitialized() { return {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}; }

// Example: with thread "t1" the arguments are prompt and threadId and the tool is "codex-reply";
// without a thread they are prompt and base-instructions and the tool is "codex".
nlohmann::json codexTurn(std::int64_t id, std::string_view text, const std::optional<std::string>& thread,
                         std::string_view instructions) {
    nlohmann::json arguments = {{"prompt", text}};
    if (thread) {
        arguments["threadId"] = *thread;
    } else {
        arguments["base-instructions"] = instructions;
    }
    return {{"jsonrpc", "2.0"},
            {"id", id},
            {"method", "tools/call"},
            {"params", {{"name", thread ? "codex-reply" : "codex"}, {"arguments", std::move(arguments)}}}};
}

// The parser stores non-negative integers as unsigned, so an id of 3 arrives unsigned and is
// compared as uint64; a negative id can only match a signed value.
bool isReplyTo(const nlohmann::json& message, std::int64_t id) {
    if (!message.is_object() || message.contains("method")) return false;
    auto it = message.find("id");
    if (it == message.end()) return false;
    if (it->is_number_unsigned()) return id >= 0 && it->get<std::uint64_t>() == static_cast<std::uint64_t>(id);
    return it->is_number_integer() && it->get<std::int64_t>() == id;
}

bool isClaudeResult(const nlohmann::json& message) {
    if (!message.is_object()) return false;
    auto it = message.find("type");
    return it != message.end() && it->is_string() && it->get<std::string>() == "result";
}

std::string claudeAnswer(const nlohmann::json& message) {
    auto it = message.find("result");
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The thread is taken before the content is checked, so a reply with a thread id but unusable
// content still updates `thread` and returns an empty string rather than none.
std::optional<std::string> codexAnswer(const nlohmann::json& message, std::optional<std::string>& thread) {
    auto result = message.find("result");
    if (result == message.end() || !result->is_object()) return std::nullopt;
    if (auto structured = result->find("structuredContent"); structured != result->end() && structured->is_object()) {
        auto id = structured->find("threadId");
        if (id != structured->end() && id->is_string() && !id->get<std::string>().empty()) thread = id->get<std::string>();
    }
    std::string answer;
    auto content = result->find("content");
    if (content == result->end() || !content->is_array()) return answer;
    // Every entry is checked first, so an array holding a non-object gives an empty answer rather
    // than a partial one.
    for (const auto& entry : *content) {
        if (!entry.is_object()) return std::string();
    }
    bool first = true;
    for (const auto& entry : *content) {
        auto text = entry.find("text");
        // Entries without a string text are skipped, and separators go only between texts taken:
        // "a", an entry without text, then "b" give "a\nb".
        if (text == entry.end() || !text->is_string()) continue;
        if (!first) answer += '\n';
        answer += text->get<std::string>();
        first = false;
    }
    return answer;
}

std::string line(const nlohmann::json& message) {
    // Invalid UTF-8 in a text is written as U+FFFD rather than failing the turn.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace quendel::warmdialogue
