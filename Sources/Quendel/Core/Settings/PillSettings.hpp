#pragma once

#include "Quendel/Core/Support/RawValue.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quendel {

// Where the floating panel sits: along an edge of the screen or freely.
enum class PillAnchor { bottom, left, right, free };

inline constexpr std::array<PillAnchor, 4> allPillAnchors{PillAnchor::bottom, PillAnchor::left, PillAnchor::right,
                                                          PillAnchor::free};

std::string_view rawValue(PillAnchor anchor);
template <>
std::optional<PillAnchor> fromRawValue<PillAnchor>(std::string_view raw);
constexpr bool isVertical(PillAnchor anchor) { return anchor == PillAnchor::left || anchor == PillAnchor::right; }

// The floating panel's colour theme.
enum class PillTheme { dark, light, system, terminal, cyber, retro };

inline constexpr std::array<PillTheme, 6> allPillThemes{PillTheme::dark,     PillTheme::light, PillTheme::system,
                                                        PillTheme::terminal, PillTheme::cyber, PillTheme::retro};

std::string_view rawValue(PillTheme theme);
template <>
std::optional<PillTheme> fromRawValue<PillTheme>(std::string_view raw);
constexpr bool isMonospaced(PillTheme theme) {
    return theme == PillTheme::terminal || theme == PillTheme::cyber || theme == PillTheme::retro;
}
std::string title(PillTheme theme);  // in the current interface language

// The floating panel's stored look and placement.
struct PillSettings {
    PillAnchor anchor = PillAnchor::bottom;
    // The free position in screen points: the panel's centre when storesCentre is true, otherwise (documents
    // written before) its frame origin.
    std::optional<double> x;
    std::optional<double> y;
    bool storesCentre = false;
    double scale = 1.0;
    double opacity = 1.0;
    PillTheme theme = PillTheme::dark;
    bool visible = true;

    bool operator==(const PillSettings&) const = default;

    // x and y are written only when present. Decoding reads each key on its own, falling back to its default;
    // it throws nlohmann::json::type_error only for a value that is not an object.
    nlohmann::json encode() const;
    static PillSettings decode(const nlohmann::json& json);
};

}  // namespace quendel
