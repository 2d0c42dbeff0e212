#include "Platform/Desktop/Gnome/GnomeCustomShortcut.hpp"

#include "Platform/Desktop/KeyCodes.hpp"
#include "Platform/System/Process.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <vector>

namespace platform::desktop::gnome {

namespace {

constexpr char listSchema[] = "org.gnome.settings-daemon.plugins.media-keys";
constexpr char listKey[] = "custom-keybindings";
constexpr char entrySchema[] = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
// Values from the settings are shown on the settings page: longer ones are not ours.
constexpr std::size_t longestValue = 4096;

ProcessResult gsettings(std::vector<std::string> arguments) {
    ProcessOptions options;
    options.executable = "gsettings";
    options.arguments = std::move(arguments);
    options.timeout = std::chrono::seconds(5);
    try {
        return runProcess(options);
    } catch (const std::exception& error) {
        ProcessResult failed;
        failed.standardError = error.what();
        return failed;
    }
}

std::string gsettingsFailure(const std::string& step, const ProcessResult& result) {
    std::string detail = result.standardError.substr(0, 300);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
    if (result.timedOut) detail = "gsettings did not answer in time";
    return step + ": " + (detail.empty() ? "gsettings failed" : detail);
}

// The strings of a GVariant text ("['a', 'b']", "@as []", "'text'"), unescaped; nothing when it is not a
// string or a list of strings.
std::optional<std::vector<std::string>> stringsIn(const std::string& text) {
    std::vector<std::string> strings;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '\'' && c != '"') {
            ++i;
            continue;
        }
        std::string value;
        ++i;
        bool closed = false;
        while (i < text.size()) {
            if (text[i] == '\\' && i + 1 < text.size()) {
                value += text[i + 1];
                i += 2;
                continue;
            }
            if (text[i] == c) {
                closed = true;
                ++i;
                break;
            }
            value += text[i++];
        }
        if (!closed || value.size() > longestValue) return std::nullopt;
        strings.push_back(std::move(value));
    }
    return strings;
}

// GVariant text of a string.
std::string quoted(const std::string& value) {
    std::string text = "'";
    for (const char c : value) {
        if (c == '\'' || c == '\\') text += '\\';
        text += c;
    }
    return text + "'";
}

std::string listText(const std::vector<std::string>& paths) {
    std::string text = "[";
    for (const std::string& path : paths) text += (text.size() > 1 ? ", " : "") + quoted(path);
    return text + "]";
}

std::optional<std::vector<std::string>> listedPaths() {
    const ProcessResult result = gsettings({"get", listSchema, listKey});
    if (!result.succeeded()) return std::nullopt;
    return stringsIn(result.standardOutput);
}

std::optional<std::string> entryValue(const char* key) {
    const ProcessResult result = gsettings({"get", std::string(entrySchema) + ":" + GnomeCustomShortcut::settingsPath, key});
    if (!result.succeeded()) return std::nullopt;
    const auto strings = stringsIn(result.standardOutput);
    if (!strings || strings->size() != 1) return std::nullopt;
    return strings->front();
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
    const ProcessResult result = gsettings({"list-keys", listSchema});
    if (!result.succeeded()) return gsettingsFailure("GNOME's custom shortcuts", result);
    if (result.standardOutput.find(listKey) == std::string::npos) return "GNOME's settings keep no custom shortcuts";
    return std::nullopt;
}

std::optional<GnomeCustomShortcut::Entry> GnomeCustomShortcut::listed() {
    const auto paths = listedPaths();
    if (!paths || std::find(paths->begin(), paths->end(), settingsPath) == paths->end()) return std::nullopt;
    const auto name = entryValue("name");
    const auto command = entryValue("command");
    const auto binding = entryValue("binding");
    if (!name || !command || !binding) return std::nullopt;
    return Entry{*name, *command, *binding};
}

std::optional<std::string> GnomeCustomShortcut::install(const Entry& entry) {
    const std::string schema = std::string(entrySchema) + ":" + settingsPath;
    const std::pair<const char*, const std::string*> values[] = {
        {"name", &entry.name}, {"command", &entry.command}, {"binding", &entry.binding}};
    for (const auto& [key, value] : values) {
        if (const ProcessResult result = gsettings({"set", schema, key, quoted(*value)}); !result.succeeded())
            return gsettingsFailure(std::string("Setting the shortcut's ") + key, result);
    }
    auto paths = listedPaths();
    if (!paths) return "Reading GNOME's custom shortcuts: gsettings gave no readable list";
    if (std::find(paths->begin(), paths->end(), settingsPath) == paths->end()) {
        paths->push_back(settingsPath);
        if (const ProcessResult result = gsettings({"set", listSchema, listKey, listText(*paths)}); !result.succeeded())
            return gsettingsFailure("Adding the shortcut to GNOME's custom shortcuts", result);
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
    // The desktop splits the command as a shell would: a path with spaces or quotes is quoted.
    const bool plain = executable.find_first_of(" \t'\"\\$`") == std::string::npos;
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
    return toggleCommand(error ? std::string("quendel") : executable.string());
}

}  // namespace platform::desktop::gnome
