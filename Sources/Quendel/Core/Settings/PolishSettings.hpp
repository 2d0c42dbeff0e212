#pragma once

#include "Quendel/Core/Settings/PolishMode.hpp"
#include "Quendel/Core/Support/RawValue.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendel {

// The user's choices for polishing the recognised text through a command-line coding agent, and the
// command lines with which each agent is started.
class PolishSettings {
public:
    // The agents; the raw value is also the executable's name.
    enum class Tool { claude, codex };
    static constexpr std::array<Tool, 2> allTools{Tool::claude, Tool::codex};

    bool isEnabled = false;
    std::string model;  // empty: no model on the command line, the agent's own default
    double timeout = 20.0;  // seconds
    std::string modeID = "asis";
    std::vector<PolishMode> customModes;

    Tool tool() const { return tool_; }
    // Choosing another agent empties `model` when the model is one only another agent offers.
    void setTool(Tool tool);

    // The active mode: the first of the built-in modes, then the custom ones, whose id is modeID; the first
    // built-in mode when none is.
    PolishMode mode() const;

    bool operator==(const PolishSettings&) const = default;

    // The arguments (without the executable) of a one-shot run; the text to polish is not among them.
    static std::vector<std::string> arguments(Tool tool, std::string_view model, std::string_view prompt,
                                              bool streaming);
    // The arguments of the long-lived process kept warm between dictations.
    static std::vector<std::string> warmArguments(Tool tool, std::string_view model, std::string_view prompt);
    // Whether `model` is offered by an agent other than `chosen` and not by `chosen` itself (the agents'
    // current lists are read at each call).
    static bool belongsToAnotherTool(std::string_view model, Tool chosen);

    // All six keys. Decoding reads each key on its own, falling back to its default; a malformed custom mode
    // is dropped and the readable ones are kept; the model is trimmed and emptied when it belongs to another
    // agent. Throws nlohmann::json::type_error only for a value that is not an object.
    nlohmann::json encode() const;
    static PolishSettings decode(const nlohmann::json& json);

private:
    Tool tool_ = Tool::claude;
};

std::string_view rawValue(PolishSettings::Tool tool);  // "claude", "codex"
template <>
std::optional<PolishSettings::Tool> fromRawValue<PolishSettings::Tool>(std::string_view raw);

}  // namespace quendel
