#pragma once

#include "Quendel/Core/PostProcessing/TermDictionary.hpp"
#include "Quendel/Core/Settings/AppIconVariant.hpp"
#include "Quendel/Core/Settings/HotkeyMode.hpp"
#include "Quendel/Core/Settings/PillSettings.hpp"
#include "Quendel/Core/Settings/PolishSettings.hpp"
#include "Quendel/Core/Settings/ScreenshotPaste.hpp"

#include "Platform/Concurrency/LocalizedError.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quendel {

// A settings document that is not a JSON object as a whole.
class SettingsDecodingError : public platform::LocalizedError {
public:
    using LocalizedError::LocalizedError;
};

// Every user option of the application, persisted as "settings.json" in the support folder. A plain value:
// the application model holds it, and saves it after every change that leaves it unequal to before.
struct Settings {
    std::string dictateHotkey = "ctrl+alt+cmd+d";
    std::string deleteHotkey = "ctrl+alt+cmd+x";
    bool autoPaste = true;
    std::optional<std::string> language = "ru";  // nothing assigns it; always "ru" after loading
    HotkeyMode hotkeyMode = HotkeyMode::hold;
    bool captureScreenshots = true;
    bool captureClipboard = false;
    std::string interfaceLanguage = "ru";  // one of the eight AppLanguage codes after loading
    std::optional<std::string> speechLanguage = "ru";  // none: the model works the language out
    PillSettings pill;
    std::string modelID = "v3";
    std::optional<std::string> microphoneUID;  // none: the system's default input
    TermDictionary terms;
    PolishSettings polish;
    ScreenshotPaste screenshots = ScreenshotPaste::attach;
    AppIconVariant appIcon = AppIconVariant::dark;
    bool onboardingDone = false;
    int defaultsRevision = 2;  // not read back: always 2 after loading

    static constexpr std::string_view fileName = "settings.json";

    bool operator==(const Settings&) const = default;

    // Every field under its name; optional fields only when they hold a value.
    nlohmann::json encode() const;
    // The document's bytes: pretty printed, keys sorted at every level.
    std::string encoded() const;

    // Reads key by key: a missing, null or unreadable key takes its default (none for speechLanguage and
    // microphoneUID). Throws SettingsDecodingError only when the top level is not a JSON object, and
    // nlohmann::json::parse_error for bytes that are not JSON.
    static Settings decode(const nlohmann::json& json);
    static Settings parse(std::string_view bytes);

    // The support folder's "settings.json", computed once.
    static const std::filesystem::path& fileURL();

    // Writes the whole document atomically. A document already there that cannot be decoded is kept first
    // as "settings.json.unreadable". Failures are logged, never reported.
    void save() const;
    void save(const std::filesystem::path& file) const;

    // Start-up loading: a file that cannot be read gives the defaults silently; one that cannot be decoded
    // is logged and gives the defaults. Never writes.
    static Settings load();
    static Settings load(const std::filesystem::path& file);
};

}  // namespace quendel
