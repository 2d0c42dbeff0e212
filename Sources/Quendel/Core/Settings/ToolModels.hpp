#pragma once

#include "Quendel/Core/Settings/PolishSettings.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendel {

// The model names each polishing agent knows about, learnt only from the files the agents leave in the
// user's home folder (read anew on every call; nothing is cached or written). `home` is the folder "~"
// stands for.
struct ToolModels {
    struct Choice {
        std::string id;     // the name the tool expects on its command line
        std::string title;  // the name shown to the user
        std::optional<std::string> detail;

        bool operator==(const Choice&) const = default;
    };

    // The choices offered for a tool (the agent page's picker; settings use them to drop a model that belongs
    // to the other tool).
    static std::vector<Choice> models(PolishSettings::Tool tool, const std::filesystem::path& home);
    static std::vector<Choice> models(PolishSettings::Tool tool);
    // The tool's own default model, or none (the agent page names it when the settings hold no model).
    static std::optional<std::string> configuredModel(PolishSettings::Tool tool, const std::filesystem::path& home);
    static std::optional<std::string> configuredModel(PolishSettings::Tool tool);

    // Claude Code: the "claude-" models named in ~/.claude.json, sorted by title; when there are none, the
    // aliases opus, sonnet, haiku and fable.
    static std::vector<Choice> claudeModels(const std::filesystem::path& home);
    static std::vector<Choice> claudeModels();
    // Codex: the models of ~/.codex/models_cache.json in the file's order; empty when the file is unusable.
    static std::vector<Choice> codexModels(const std::filesystem::path& home);
    static std::vector<Choice> codexModels();

    // Claude Code's default model ("model" of ~/.claude/settings.json), or none.
    static std::optional<std::string> claudeConfiguredModel(const std::filesystem::path& home);
    // Codex's default model (top-level "model" of ~/.codex/config.toml), or none.
    static std::optional<std::string> codexConfiguredModel(const std::filesystem::path& home);

    // "claude-opus-4-1-20250805" -> "Opus 4.1", "claude-sonnet-4-5[1m]" -> "Sonnet 4.5".
    static std::string displayName(std::string_view id);

    // The value of a top-level key of a TOML file (before the first table header), quotation marks at its
    // ends removed; none when absent or empty. A leading "~" in `path` means `home`.
    static std::optional<std::string> topLevelString(std::string_view path, std::string_view key,
                                                     const std::filesystem::path& home);

    // The Claude Code aliases offered when Claude Code's own files name no model.
    static std::vector<Choice> aliases();
};

}  // namespace quendel
