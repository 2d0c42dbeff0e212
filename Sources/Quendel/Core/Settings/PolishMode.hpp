#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace quendel {

// A named instruction for the polishing agent: what it makes of the dictated text.
struct PolishMode {
    std::string id;       // what PolishSettings::modeID refers to
    std::string title;
    std::string symbol;   // name of the symbol image shown with the mode
    std::string summary;  // one line about what the mode does
    std::string prompt;   // the instruction given to the agent
    bool reshapes = false;  // the markers ⟦1⟧, ⟦2⟧, ... may change order (each still exactly once)
    bool isBuiltIn = false;

    bool operator==(const PolishMode&) const = default;

    // The six built-in modes ("asis" first, the fallback), titles and summaries in the current interface
    // language at the moment of the call.
    static std::vector<PolishMode> builtIn();

    // {"id", "title", "symbol", "summary", "prompt", "reshapes", "isBuiltIn"}. Decoding requires all seven
    // keys with their types and throws nlohmann::json::exception otherwise.
    nlohmann::json encode() const;
    static PolishMode decode(const nlohmann::json& json);
};

}  // namespace quendel
