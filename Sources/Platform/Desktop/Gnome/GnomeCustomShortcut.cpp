#include "Platform/Desktop/Gnome/GnomeCustomShortcut.hpp"

#include "Platform/Desktop/Gnome/GVariantText.hpp"
#include "Platform/Desktop/KeyCodes.hpp"
#include "Platform/System/Process.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace platform::desktop::gnome {

namespace {

constexpr char listSchema[] = "org.gnome.settings-daemon.plugins.media-keys";
constexpr char listKey[] = "custom-keybindings";
constexpr char entrySchema[] = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
// Values from the settings are shown on the settings page: longer ones are not ours.
constexpr std::size_t longestValue = 4096;
// The longest answer read from gsettings: a list of some thousand custom shortcuts.
constexpr std::size_t longestAnswer = 256 * 1024;
// How long one reading or set-up of the shortcuts waits for gsettings in all, over all its calls.
constexpr std::chrono::milliseconds answerTime{5000};

// What kept the shortcuts from being read or written, in words for the log.
class SettingsFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The time left of one reading or set-up.
class Budget {
public:
    std::chrono::milliseconds left() const {
        const auto now = std::chrono::steady_clock::now();
        return now >= deadline_ ? std::chrono::milliseconds(0)
                                : std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now);
    }

private:
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + answerTime;
};

// Runs gsettings within the budget: its output, or SettingsFailure naming the step.
std::string gsettings(std::vector<std::string> arguments, const Budget& budget, const std::string& step) {
    ProcessResult result;
    if (const auto left = budget.left(); left > std::chrono::milliseconds(0)) {
        ProcessOptions options;
        options.executable = "gsettings";
        options.arguments = std::move(arguments);
        options.timeout = left;
        options.killGrace = std::chrono::milliseconds(500);
        options.outputLimit = longestAnswer;
        try {
            result = runProcess(options);
        } catch (const std::exception& error) {
            throw SettingsFailure(step + ": " + error.what());
        }
    } else {
        result.timedOut = true;
    }
    if (result.succeeded()) return result.standardOutput;
    std::string detail = result.standardError.substr(0, 300);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
    if (result.timedOut) detail = "gsettings did not answer in time";
    if (result.outputExceeded) detail = "gsettings answered with more than " + std::to_string(longestAnswer) + " bytes";
    throw SettingsFailure(step + ": " + (detail.empty() ? "gsettings failed" : detail));
}

std::string entrySchemaPath() { return std::string(entrySchema) + ":" + GnomeCustomShortcut::settingsPath; }

// The paths of the custom shortcuts GNOME lists. An answer that is not a list of strings is a failure, never an
// empty list: the list is written back with ours added, and must keep the user's own.
std::vector<std::string> listedPaths(const Budget& budget) {
    const std::string step = "Reading GNOME's custom shortcuts";
    const std::string answer = gsettings({"get", listSchema, listKey}, budget, step);
    auto paths = GVariantText::readStringArray(answer);
    if (!paths) throw SettingsFailure(step + ": gsettings answered with text that is not a list of strings");
    return std::move(*paths);
}

std::string entryValue(const char* key, const Budget& budget) {
    const std::string step = std::string("Reading the shortcut's ") + key;
    const std::string answer = gsettings({"get", entrySchemaPath(), key}, budget, step);
    auto value = GVariantText::readString(answer);
    if (!value) throw SettingsFailure(step + ": gsettings answered with text that is not a string");
    if (value->size() > longestValue) throw SettingsFailure(step + ": longer than any of ours");
    return std::move(*value);
}

}  // namespace

std::optional<std::string> GnomeCustomShortcut::unavailableReason(const std::string& currentDesktop) {
    bool gnome = false;
    for (std::size_t start = 0; start <= currentDesktop.size();) {
        const std::size_t end = std::min(currentDesktop.find(':', start), currentDesktop.size());
        if (currentDesktop.compare(start, end - start, "GNOME") == 0) gnome = true;
        start = end + 1;
    }
    if (!gnome) return "not a GNOME session";
    try {
        const std::string keys = gsettings({"list-keys", listSchema}, Budget(), "GNOME's custom shortcuts");
        // One key name a line.
        if (("\n" + keys + "\n").find("\n" + std::string(listKey) + "\n") == std::string::npos)
            return "GNOME's settings keep no custom shortcuts";
    } catch (const SettingsFailure& failure) {
        return failure.what();
    }
    return std::nullopt;
}

std::optional<GnomeCustomShortcut::Entry> GnomeCustomShortcut::listed() {
    try {
        const Budget budget;
        const auto paths = listedPaths(budget);
        if (std::find(paths.begin(), paths.end(), settingsPath) == paths.end()) return std::nullopt;
        Entry entry;
        entry.name = entryValue("name", budget);
        entry.command = entryValue("command", budget);
        entry.binding = entryValue("binding", budget);
        return entry;
    } catch (const SettingsFailure&) {
        return std::nullopt;
    }
}

std::optional<std::string> GnomeCustomShortcut::install(const Entry& entry) {
    const std::pair<const char*, const std::string*> values[] = {
        {"name", &entry.name}, {"command", &entry.command}, {"binding", &entry.binding}};
    std::vector<std::string> texts;
    for (const auto& [key, value] : values) {
        auto text = GVariantText::string(*value);
        if (!text) return std::string("The shortcut's ") + key + " is not text GNOME's settings can hold";
        texts.push_back(std::move(*text));
    }
    try {
        const Budget budget;
        // Read first: nothing is written while the user's own shortcuts cannot be kept.
        auto paths = listedPaths(budget);
        for (std::size_t i = 0; i < texts.size(); ++i)
            gsettings({"set", entrySchemaPath(), values[i].first, texts[i]}, budget,
                      std::string("Setting the shortcut's ") + values[i].first);
        if (std::find(paths.begin(), paths.end(), settingsPath) == paths.end()) {
            paths.push_back(settingsPath);
            gsettings({"set", listSchema, listKey, GVariantText::stringArray(paths).value_or("")}, budget,
                      "Adding the shortcut to GNOME's custom shortcuts");
        }
    } catch (const SettingsFailure& failure) {
        return failure.what();
    }
    return std::nullopt;
}

std::optional<std::string> GnomeCustomShortcut::accelerator(std::uint16_t keyCode, std::uint32_t modifiers) {
    return combinationText(keyCode, modifiers, {"<Control>", "<Alt>", "<Shift>", "<Super>"});
}

std::string GnomeCustomShortcut::describe(const std::string& accelerator) {
    std::string text;
    std::size_t at = 0;
    while (at < accelerator.size() && accelerator[at] == '<') {
        const std::size_t end = accelerator.find('>', at);
        if (end == std::string::npos) break;
        std::string name = accelerator.substr(at + 1, end - at - 1);
        if (name == "Control" || name == "Primary") name = "Ctrl";
        text += name + "+";
        at = end + 1;
    }
    std::string key = accelerator.substr(at);
    if (key.size() == 1) key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    return text + key;
}

std::string GnomeCustomShortcut::toggleCommand(const std::string& executable) {
    // GNOME's media-keys service hands the command to GLib, which splits it as a shell would: by spaces, tabs
    // and line breaks, minding quotes and backslashes, and reading no other shell syntax. The service doubles
    // each % first, so GLib's % codes of desktop entries never apply. A path with any character beyond letters,
    // digits and /._+-,:@%= is quoted: inside single quotes GLib takes everything as it is, a line break too.
    const bool plain = !executable.empty() && std::all_of(executable.begin(), executable.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("/._+-,:@%=").find(c) != std::string_view::npos;
    });
    std::string path = executable;
    if (!plain) {
        path = "'";
        for (const char c : executable) path += c == '\'' ? std::string("'\\''") : std::string(1, c);
        path += "'";
    }
    return path + " --toggle-dictation";
}

}  // namespace platform::desktop::gnome

namespace platform::desktop::gnome {

std::string GnomeCustomShortcut::ownToggleCommand() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return toggleCommand(error ? std::string("quendel") : (executable.parent_path() / "quendel").string());
}

}  // namespace platform::desktop::gnome
