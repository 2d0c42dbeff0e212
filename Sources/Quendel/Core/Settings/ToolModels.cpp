/*
 * Lists the models each command-line agent offers, and the model each is configured to use, by
 * reading the agents' own files under the home folder. Claude's choices come from cached entries
 * in ~/.claude.json: they are filtered to "claude-" ids, deduplicated, named by displayName and
 * sorted by title, with fixed aliases when nothing usable is found. Codex's choices come from its
 * models cache in file order. Each public function also has an overload that uses the user's home
 * directory, and every call rereads the files.
 */
#include "Quendel/Core/Settings/ToolModels.hpp"

#include "Platform/Files/Files.hpp"
#include "Platform/Text/Unicode.hpp"
#include "Quendel/Localization/Localization.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace quendel {

namespace pt = platform::text;

namespace {

// Only a leading "~" alone or "~/" is expanded; e.g. "~/.codex/config.toml" becomes
// home/.codex/config.toml, and any other path is used as written.
std::filesystem::path expanded(std::string_view path, const std::filesystem::path& home) {
    if (path == "~") return home;
    if (path.starts_with("~/")) return home / std::string(path.substr(2));
    return std::filesystem::path(std::string(path));
}

// The file as UTF-8 text; none when it cannot be read or is not UTF-8.
std::optional<std::string> utf8Text(const std::filesystem::path& path) {
    // Any exception from reading, such as a missing file, becomes none.
    try {
        std::string text = platform::files::readText(path);
        if (!pt::isValidUtf8(text)) return std::nullopt;
        return text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The file's top-level JSON object, or none.
std::optional<nlohmann::json> json(std::string_view path, const std::filesystem::path& home) {
    auto text = utf8Text(expanded(path, home));
    if (!text) return std::nullopt;
    // Parsing without exceptions yields a discarded value on bad JSON, which is not an object and
    // so also gives none.
    nlohmann::json value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) return std::nullopt;
    return value;
}

// A non-empty string member of a JSON file's top-level object.
std::optional<std::string> fromJSON(std::string_view path, std::string_view key, const std::filesystem::path& home) {
    auto object = json(path, home);
    if (!object) return std::nullopt;
    auto it = object->find(key);
    if (it == object->end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> stringMember(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A member that is an array whose every element is an object; anything else counts as absent.
const nlohmann::json* arrayOfObjects(const nlohmann::json& object, const char* key) {
    // One non-object element rejects the whole array, so later loops can read members without type
    // checks.
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return nullptr;
    for (const auto& element : *it) {
        if (!element.is_object()) return nullptr;
    }
    return &*it;
}

bool allNumeric(std::string_view text) {
    std::vector<char32_t> points = pt::codePoints(text);
    return !points.empty() && std::all_of(points.begin(), points.end(), [](char32_t c) { return pt::isNumber(c); });
}

}  // namespace

// This is the fallback list when no Claude model ids are found: short aliases with capitalized
// titles, all sharing one localized hint as their detail.
std::vector<ToolModels::Choice> ToolModels::aliases() {
    const std::string hint = L(Phrase::agentModelAliasHint);
    std::vector<Choice> list;
    for (const char* alias : {"opus", "sonnet", "haiku", "fable"}) {
        list.push_back(Choice{alias, pt::capitalized(alias), hint});
    }
    return list;
}

std::vector<ToolModels::Choice> ToolModels::models(PolishSettings::Tool tool, const std::filesystem::path& home) {
    return tool == PolishSettings::Tool::codex ? codexModels(home) : claudeModels(home);
}

std::vector<ToolModels::Choice> ToolModels::models(PolishSettings::Tool tool) {
    return models(tool, platform::files::homeDirectory());
}

std::optional<std::string> ToolModels::configuredModel(PolishSettings::Tool tool, const std::filesystem::path& home) {
    return tool == PolishSettings::Tool::codex ? codexConfiguredModel(home) : claudeConfiguredModel(home);
}

std::optional<std::string> ToolModels::configuredModel(PolishSettings::Tool tool) {
    return configuredModel(tool, platform::files::homeDirectory());
}

std::vector<ToolModels::Choice> ToolModels::claudeModels() { return claudeModels(platform::files::homeDirectory()); }
std::vector<ToolModels::Choice> ToolModels::codexModels() { return codexModels(platform::files::homeDirectory()); }

std::vector<ToolModels::Choice> ToolModels::claudeModels(const std::filesystem::path& home) {
    auto state = json("~/.claude.json", home);
    if (!state) return aliases();

    // Holds pairs of id and optional description, gathered in source order; that order decides
    // which duplicate survives below.
    std::vector<std::pair<std::string, std::optional<std::string>>> candidates;
    if (const nlohmann::json* cache = arrayOfObjects(*state, "modelAccessCache")) {
        for (const auto& element : *cache) {
            // An access-cache entry names its model under "value" or, failing that, "model";
            // entries with neither are skipped.
            auto id = stringMember(element, "value");
            if (!id) id = stringMember(element, "model");
            if (id) candidates.emplace_back(*id, std::nullopt);
        }
    }
    if (const nlohmann::json* options = arrayOfObjects(*state, "additionalModelOptionsCache")) {
        for (const auto& element : *options) {
            if (auto id = stringMember(element, "value")) candidates.emplace_back(*id, stringMember(element, "description"));
        }
    }
    // The slots form an object keyed by name; the names are ignored, and each slot that is an
    // object contributes its "model".
    if (auto slots = state->find("clientDataCacheSlots"); slots != state->end() && slots->is_object()) {
        for (const auto& [name, slot] : slots->items()) {
            if (!slot.is_object()) continue;
            if (auto id = stringMember(slot, "model")) candidates.emplace_back(*id, std::nullopt);
        }
    }

    std::vector<Choice> choices;
    std::set<std::string> seen;
    for (auto& [id, detail] : candidates) {
        // Keeps only ids starting with "claude-", and only their first occurrence. An id seen
        // first in modelAccessCache therefore keeps no description, even if the options cache has
        // one.
        if (!id.starts_with("claude-") || !seen.insert(id).second) continue;
        choices.push_back(Choice{id, displayName(id), detail});
    }
    if (choices.empty()) return aliases();
    // Titles are compared after NFC normalisation, so the same text in different Unicode forms
    // compares equal; the stable sort keeps source order for equal titles.
    std::stable_sort(choices.begin(), choices.end(), [](const Choice& a, const Choice& b) {
        return pt::normalized(a.title, pt::NormalizationForm::NFC) < pt::normalized(b.title, pt::NormalizationForm::NFC);
    });
    return choices;
}

std::vector<ToolModels::Choice> ToolModels::codexModels(const std::filesystem::path& home) {
    auto cache = json("~/.codex/models_cache.json", home);
    // No cache file or no models array gives an empty list rather than aliases; entries keep file
    // order and are not deduplicated.
    if (!cache) return {};
    const nlohmann::json* models = arrayOfObjects(*cache, "models");
    if (!models) return {};
    std::vector<Choice> choices;
    for (const auto& element : *models) {
        auto slug = stringMember(element, "slug");
        if (!slug || slug->empty()) continue;
        std::string title = stringMember(element, "display_name").value_or(*slug);
        choices.push_back(Choice{*slug, std::move(title), stringMember(element, "description")});
    }
    return choices;
}

std::optional<std::string> ToolModels::claudeConfiguredModel(const std::filesystem::path& home) {
    return fromJSON("~/.claude/settings.json", "model", home);
}

std::optional<std::string> ToolModels::codexConfiguredModel(const std::filesystem::path& home) {
    return topLevelString("~/.codex/config.toml", "model", home);
}

std::string ToolModels::displayName(std::string_view id) {
    std::string_view rest = id;
    // For example, "claude-opus-4-1" loses its prefix, giving the pieces opus, 4 and 1, and the
    // name is capitalized opus followed by "4.1". A bracketed suffix such as "[1m]" is cut off
    // first.
    if (rest.starts_with("claude-")) rest.remove_prefix(std::string_view("claude-").size());
    if (auto bracket = rest.find('['); bracket != std::string_view::npos) rest = rest.substr(0, bracket);

    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Splits on dashes and drops empty pieces, so doubled dashes do nothing; an empty rest leaves
    // no pieces, and the id is returned unchanged.
    while (start <= rest.size()) {
        std::size_t dash = rest.find('-', start);
        if (dash == std::string_view::npos) dash = rest.size();
        if (dash > start) pieces.emplace_back(rest.substr(start, dash - start));
        start = dash + 1;
    }
    if (pieces.empty()) return std::string(id);

    std::vector<std::string> following(pieces.begin() + 1, pieces.end());
    // A trailing eight-digit date stamp is not part of the name.
    if (!following.empty() && pt::graphemeCount(following.back()) == 8 && allNumeric(following.back())) {
        following.pop_back();
    }
    // Only the leading run of all-numeric pieces joins into the dotted version; the pieces after
    // it stay as words.
    std::size_t versionEnd = 0;
    while (versionEnd < following.size() && allNumeric(following[versionEnd])) ++versionEnd;
    std::string version;
    for (std::size_t i = 0; i < versionEnd; ++i) version += (i ? "." : "") + following[i];

    std::vector<std::string> items{pt::capitalized(pieces.front()), version};
    items.insert(items.end(), following.begin() + static_cast<long>(versionEnd), following.end());
    std::string name;
    for (const std::string& item : items) {
        if (item.empty()) continue;
        if (!name.empty()) name += ' ';
        name += item;
    }
    return name;
}

std::optional<std::string> ToolModels::topLevelString(std::string_view path, std::string_view key,
                                                      const std::filesystem::path& home) {
    // Reads line by line instead of parsing TOML: only keys before the first table header count,
    // and the first matching line wins.
    auto text = utf8Text(expanded(path, home));
    if (!text) return std::nullopt;
    auto trimmedOf = [](std::string_view s, std::string_view set) {
        std::size_t first = s.find_first_not_of(set);
        if (first == std::string_view::npos) return std::string_view{};
        return s.substr(first, s.find_last_not_of(set) - first + 1);
    };
    std::size_t start = 0;
    while (start <= text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        std::string_view line(text->data() + start, end - start);
        start = end + 1;
        // A file written with CRLF line ends reads the same as one written with LF.
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trimmedOf(line, " \t");
        // A table header ends the top-level section, so a key inside any table is never returned.
        if (line.starts_with('[')) return std::nullopt;
        if (!line.starts_with(key)) continue;
        std::string_view afterKey = trimmedOf(line.substr(key.size()), " \t");
        // A line that only begins with the key, such as one for a longer key name, fails here
        // because the next character is not '='.
        if (!afterKey.starts_with('=')) continue;
        // Surrounding quotes of either kind are stripped; e.g. model = "name" gives name, and
        // model = "" gives none.
        std::string_view value = trimmedOf(trimmedOf(afterKey.substr(1), " \t"), "\"'");
        if (value.empty()) return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

}  // namespace quendel
