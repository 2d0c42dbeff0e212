/*
 * Builds the command lines that start each coding agent for polishing, and stores the polishing
 * choices as JSON. setTool and decode both keep the model from being one that only another agent
 * offers, checked through belongsToAnotherTool against ToolModels' lists as read at that moment.
 * mode() resolves modeID first against freshly localized built-in modes, then against the custom
 * ones.
 */
#include "Quendel/Core/Settings/PolishSettings.hpp"

#include "Platform/Text/Unicode.hpp"
#include "Quendel/Core/Settings/ToolModels.hpp"
#include "Quendel/Core/Settings/TolerantJson.hpp"

#include <algorithm>

namespace quendel {

namespace {

using Tool = PolishSettings::Tool;

// Claude Code may use no tool and no MCP server: it only answers with the polished text.
constexpr std::array<std::string_view, 5> claudeRestrictions{
    "--disallowed-tools", "Bash,Read,Edit,Write,Glob,Grep,WebFetch,WebSearch,Task,TodoWrite", "--strict-mcp-config",
    "--mcp-config", R"({"mcpServers":{}})"};

// ToolModels rereads the agent's files on each call; the match is exact against Choice::id.
bool offers(Tool tool, std::string_view model) {
    const auto choices = ToolModels::models(tool);
    return std::any_of(choices.begin(), choices.end(), [&](const ToolModels::Choice& c) { return c.id == model; });
}

}  // namespace

std::string_view rawValue(Tool tool) { return tool == Tool::claude ? "claude" : "codex"; }

template <>
std::optional<Tool> fromRawValue<Tool>(std::string_view raw) {
    return caseWithRawValue(PolishSettings::allTools, raw);
}

// Returning early on the same tool leaves the model alone. The check uses the new tool before
// tool_ changes: a model listed only by Claude is cleared on switching to Codex, while one in
// neither list is kept.
void PolishSettings::setTool(Tool tool) {
    if (tool == tool_) return;
    if (belongsToAnotherTool(model, tool)) model.clear();
    tool_ = tool;
}

// The built-ins are rebuilt on each call so their titles follow the interface language. They are
// searched first, so a custom mode that reuses a built-in id is never chosen.
PolishMode PolishSettings::mode() const {
    std::vector<PolishMode> builtIn = PolishMode::builtIn();
    for (const PolishMode& candidate : builtIn) {
        if (candidate.id == modeID) return candidate;
    }
    for (const PolishMode& candidate : customModes) {
        if (candidate.id == modeID) return candidate;
    }
    return builtIn.front();
}

std::vector<std::string> PolishSettings::arguments(Tool tool, std::string_view model, std::string_view prompt,
                                                   bool streaming) {
    const std::string trimmedModel = platform::text::trimmed(model);
    std::vector<std::string> args;
    if (tool == Tool::codex) {
        args = {"exec", "--skip-git-repo-check"};
        if (!trimmedModel.empty()) args.insert(args.end(), {"-m", trimmedModel});
        args.emplace_back(prompt);
        return args;
    }
    // For example, Claude with model " sonnet " and no streaming gets -p, --system-prompt, prompt,
    // --output-format, text, --model, sonnet, then the five restriction arguments.
    args = {"-p", "--system-prompt", std::string(prompt)};
    if (streaming) {
        args.insert(args.end(), {"--input-format", "stream-json", "--output-format", "stream-json", "--verbose"});
    } else {
        args.insert(args.end(), {"--output-format", "text"});
    }
    if (!trimmedModel.empty()) args.insert(args.end(), {"--model", trimmedModel});
    args.insert(args.end(), claudeRestrictions.begin(), claudeRestrictions.end());
    return args;
}

// Claude stays warm with its streaming command line. Codex runs as an MCP server, ignores the
// prompt, and gets the model as a -c override whose value is in double quotes.
std::vector<std::string> PolishSettings::warmArguments(Tool tool, std::string_view model, std::string_view prompt) {
    if (tool == Tool::claude) return arguments(tool, model, prompt, true);
    const std::string trimmedModel = platform::text::trimmed(model);
    if (trimmedModel.empty()) return {"mcp-server"};
    return {"mcp-server", "-c", "model=\"" + trimmedModel + "\""};
}

bool PolishSettings::belongsToAnotherTool(std::string_view model, Tool chosen) {
    // An empty model belongs to no agent; one that the chosen agent lists stays even when another
    // agent lists it too.
    if (model.empty() || offers(chosen, model)) return false;
    for (Tool other : allTools) {
        if (other != chosen && offers(other, model)) return true;
    }
    return false;
}

nlohmann::json PolishSettings::encode() const {
    nlohmann::json modes = nlohmann::json::array();
    for (const PolishMode& custom : customModes) modes.push_back(custom.encode());
    return {{"isEnabled", isEnabled}, {"tool", rawValue(tool_)}, {"model", model},
            {"timeout", timeout},     {"modeID", modeID},        {"customModes", std::move(modes)}};
}

PolishSettings PolishSettings::decode(const nlohmann::json& json) {
    if (!json.is_object()) {
        // Settings' nested reader catches nlohmann::json::exception, so a non-object "polish"
        // value falls back to the default polish settings.
        throw nlohmann::json::type_error::create(302, "polish settings must be an object", &json);
    }
    const PolishSettings defaults;
    PolishSettings settings;
    settings.isEnabled = tolerant::boolean(json, "isEnabled").value_or(defaults.isEnabled);
    settings.tool_ = tolerant::enumeration<Tool>(json, "tool").value_or(defaults.tool_);
    settings.timeout = tolerant::number(json, "timeout").value_or(defaults.timeout);
    settings.modeID = tolerant::string(json, "modeID").value_or(defaults.modeID);
    // One malformed mode costs only itself: the user's other modes stay.
    if (const nlohmann::json* modes = tolerant::member(json, "customModes"); modes && modes->is_array()) {
        for (const nlohmann::json& element : *modes) {
            try {
                settings.customModes.push_back(PolishMode::decode(element));
            } catch (const nlohmann::json::exception&) {
            }
        }
    }
    // Read last because the check needs the decoded tool_.
    settings.model = platform::text::trimmed(tolerant::string(json, "model").value_or(defaults.model));
    if (belongsToAnotherTool(settings.model, settings.tool_)) settings.model.clear();
    return settings;
}

}  // namespace quendel
