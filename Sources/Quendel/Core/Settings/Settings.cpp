/*
 * Converts the application's settings to and from a JSON document kept in the support folder.
 * Decoding goes key by key through the tolerant readers; a nested record is decoded by its own
 * decode and falls back whole when that throws. save writes atomically after setting aside an
 * existing file that would not decode. load turns every failure into the defaults and logs only a
 * corrupt document.
 */
#include "Quendel/Core/Settings/Settings.hpp"

#include "Platform/Files/Files.hpp"
#include "Quendel/Core/Settings/TolerantJson.hpp"
#include "Quendel/Core/Support/ErrorDescription.hpp"
#include "Quendel/Core/Support/Log.hpp"
#include "Quendel/Core/Support/PreservedFile.hpp"
#include "Quendel/Core/Support/Support.hpp"
#include "Quendel/Localization/AppLanguage.hpp"

#include <nlohmann/json.hpp>

namespace quendel {

namespace {

// Reads a nested record by its own rules; a value that cannot be opened as one keeps the default.
template <typename T>
T nested(const nlohmann::json& object, const char* key, const T& fallback) {
    const nlohmann::json* value = tolerant::member(object, key);
    if (!value) return fallback;
    // Only nlohmann::json exceptions become the fallback, such as the type_error that
    // PolishSettings::decode throws for a non-object value.
    try {
        return T::decode(*value);
    } catch (const nlohmann::json::exception&) {
        return fallback;
    }
}

// Checks the same two conditions that Settings::parse rejects outright: bytes that are not JSON,
// and a top level that is not an object.
bool isDecodableDocument(const std::string& bytes) {
    const auto json = platform::parseJsonIfValid(bytes);
    return json && json->is_object();
}

}  // namespace

nlohmann::json Settings::encode() const {
    nlohmann::json json = {
        {"dictateHotkey", dictateHotkey},
        {"deleteHotkey", deleteHotkey},
        {"autoPaste", autoPaste},
        {"hotkeyMode", rawValue(hotkeyMode)},
        {"captureScreenshots", captureScreenshots},
        {"captureClipboard", captureClipboard},
        {"interfaceLanguage", interfaceLanguage},
        {"pill", pill.encode()},
        {"modelID", modelID},
        {"terms", terms.encode()},
        {"polish", polish.encode()},
        {"screenshots", rawValue(screenshots)},
        {"appIcon", rawValue(appIcon)},
        {"onboardingDone", onboardingDone},
        {"defaultsRevision", defaultsRevision},
    };
    // Optional fields are left out when empty, so a saved none for speechLanguage or microphoneUID
    // reads back as none.
    if (language) json["language"] = *language;
    if (speechLanguage) json["speechLanguage"] = *speechLanguage;
    if (microphoneUID) json["microphoneUID"] = *microphoneUID;
    return json;
}

std::string Settings::encoded() const {
    // nlohmann::json keeps its keys sorted; invalid UTF-8 in a text is replaced rather than failing the save.
    return encode().dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Settings Settings::decode(const nlohmann::json& json) {
    if (!json.is_object()) {
        throw SettingsDecodingError("The settings document is not a JSON object.");
    }
    const Settings defaults;
    Settings settings;
    settings.dictateHotkey = tolerant::string(json, "dictateHotkey").value_or(defaults.dictateHotkey);
    settings.deleteHotkey = tolerant::string(json, "deleteHotkey").value_or(defaults.deleteHotkey);
    settings.autoPaste = tolerant::boolean(json, "autoPaste").value_or(defaults.autoPaste);
    settings.hotkeyMode = tolerant::enumeration<HotkeyMode>(json, "hotkeyMode").value_or(defaults.hotkeyMode);
    settings.captureScreenshots =
        tolerant::boolean(json, "captureScreenshots").value_or(defaults.captureScreenshots);
    settings.captureClipboard = tolerant::boolean(json, "captureClipboard").value_or(defaults.captureClipboard);
    const auto interfaceLanguage = tolerant::string(json, "interfaceLanguage");
    // Only a code that AppLanguage recognises is kept; an unknown code falls back to "ru", the
    // default.
    settings.interfaceLanguage = interfaceLanguage && fromRawValue<AppLanguage>(*interfaceLanguage)
                                     ? *interfaceLanguage
                                     : defaults.interfaceLanguage;
    // No value_or here: a missing speechLanguage means none, which differs from the default "ru".
    settings.speechLanguage = tolerant::string(json, "speechLanguage");
    settings.pill = nested(json, "pill", defaults.pill);
    settings.modelID = tolerant::string(json, "modelID").value_or(defaults.modelID);
    settings.microphoneUID = tolerant::string(json, "microphoneUID");
    settings.terms = nested(json, "terms", defaults.terms);
    settings.polish = nested(json, "polish", defaults.polish);
    const auto screenshots = tolerant::string(json, "screenshots");
    // Goes through screenshotPasteFromLegacy so the older names "file" and "inline" still load as
    // attach; anything unrecognised also becomes attach.
    settings.screenshots =
        (screenshots ? screenshotPasteFromLegacy(*screenshots) : std::nullopt).value_or(ScreenshotPaste::attach);
    settings.appIcon = tolerant::enumeration<AppIconVariant>(json, "appIcon").value_or(defaults.appIcon);
    settings.onboardingDone = tolerant::boolean(json, "onboardingDone").value_or(defaults.onboardingDone);
    // `language` and `defaultsRevision` are not read: every loaded record carries the current values.
    return settings;
}

Settings Settings::parse(std::string_view bytes) { return decode(nlohmann::json::parse(bytes)); }

const std::filesystem::path& Settings::fileURL() {
    // Computed on the first call only, with thread-safe initialisation of the static; the first
    // call's folder is kept for the rest of the process.
    static const std::filesystem::path url = Support::folder() / fileName;
    return url;
}

void Settings::save() const { save(fileURL()); }

void Settings::save(const std::filesystem::path& file) const {
    try {
        // Encoding happens before the file is touched, so a failure here leaves the existing
        // document as it was.
        const std::string bytes = encoded();
        // A damaged document is the user's data too: it is kept aside rather than silently replaced.
        preserveIfUnreadable(file, isDecodableDocument);
        platform::files::writeAtomically(file, bytes);
    } catch (const std::exception& error) {
        Log::logger().error("Не удалось сохранить настройки: " + describe(error));
    }
}

Settings Settings::load() { return load(fileURL()); }

Settings Settings::load(const std::filesystem::path& file) {
    std::string bytes;
    try {
        // Kept apart from the parse step so that only a corrupt document, not an absent one, is
        // logged.
        bytes = platform::files::readText(file);
    } catch (const std::exception&) {
        return Settings();
    }
    try {
        return parse(bytes);
    } catch (const std::exception& error) {
        Log::logger().error("Настройки повреждены (" + describe(error) + "), беру умолчания");
        // The corrupt file stays on disk; the next save sets it aside before writing.
        return Settings();
    }
}

}  // namespace quendel
