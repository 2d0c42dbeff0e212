/*
 * Converts the floating panel's enums to stored names and localized titles, and its settings to
 * and from JSON. The name and title tables are indexed by enum value, so their order must follow
 * the enum declarations. Decoding starts from a default PillSettings and reads each key through
 * tolerant helpers, so a bad key costs only that one field.
 */
#include "Quendel/Core/Settings/PillSettings.hpp"

#include "Quendel/Core/Settings/TolerantJson.hpp"
#include "Quendel/Localization/Localization.hpp"

namespace quendel {

namespace {

constexpr std::array<std::string_view, allPillAnchors.size()> anchorNames{"bottom", "left", "right", "free"};
constexpr std::array<std::string_view, allPillThemes.size()> themeNames{"dark",     "light", "system",
                                                                        "terminal", "cyber", "retro"};
constexpr std::array<Phrase, allPillThemes.size()> themeTitles{Phrase::themeDark,     Phrase::themeLight,
                                                               Phrase::themeSystem,   Phrase::themeTerminal,
                                                               Phrase::themeCyber,    Phrase::themeRetro};

}  // namespace

// Example: PillAnchor::free has value 3, so the lookup gives anchorNames[3], which is "free".
std::string_view rawValue(PillAnchor anchor) { return anchorNames[static_cast<std::size_t>(anchor)]; }

template <>
std::optional<PillAnchor> fromRawValue<PillAnchor>(std::string_view raw) {
    return caseWithRawValue(allPillAnchors, raw);
}

std::string_view rawValue(PillTheme theme) { return themeNames[static_cast<std::size_t>(theme)]; }

template <>
std::optional<PillTheme> fromRawValue<PillTheme>(std::string_view raw) {
    return caseWithRawValue(allPillThemes, raw);
}

std::string title(PillTheme theme) { return L(themeTitles[static_cast<std::size_t>(theme)]); }

nlohmann::json PillSettings::encode() const {
    nlohmann::json json = {
        {"anchor", rawValue(anchor)},
        {"storesCentre", storesCentre},
        {"scale", scale},
        {"opacity", opacity},
        {"theme", rawValue(theme)},
        {"visible", visible},
    };
    // Absent coordinates leave no key, so decoding finds them missing and keeps x and y empty.
    if (x) json["x"] = *x;
    if (y) json["y"] = *y;
    return json;
}

PillSettings PillSettings::decode(const nlohmann::json& json) {
    if (!json.is_object()) {
        throw nlohmann::json::type_error::create(302, "panel settings must be an object", &json);
    }
    const PillSettings defaults;
    PillSettings pill;
    pill.anchor = tolerant::enumeration<PillAnchor>(json, "anchor").value_or(defaults.anchor);
    // The coordinates have no fallback: a missing or unreadable value stays empty rather than
    // becoming zero.
    pill.x = tolerant::number(json, "x");
    pill.y = tolerant::number(json, "y");
    // A document lacking this key decodes as false, so its coordinates are read as a frame origin.
    pill.storesCentre = tolerant::boolean(json, "storesCentre").value_or(defaults.storesCentre);
    pill.scale = tolerant::number(json, "scale").value_or(defaults.scale);
    pill.opacity = tolerant::number(json, "opacity").value_or(defaults.opacity);
    pill.theme = tolerant::enumeration<PillTheme>(json, "theme").value_or(defaults.theme);
    pill.visible = tolerant::boolean(json, "visible").value_or(defaults.visible);
    return pill;
}

}  // namespace quendel
