#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace dorive {

// The two sizes of the Inflect model; each lives in its own folder of the model repository.
enum class InflectVariant { micro, nano };

inline constexpr std::array<InflectVariant, 2> allInflectVariants = {InflectVariant::micro, InflectVariant::nano};

constexpr std::string_view rawValue(InflectVariant variant) {
    return variant == InflectVariant::micro ? "micro" : "nano";
}

// Accepts exactly "micro" and "nano" (case matters).
inline std::optional<InflectVariant> inflectVariant(std::string_view raw) {
    for (const auto variant : allInflectVariants) {
        if (rawValue(variant) == raw) return variant;
    }
    return std::nullopt;
}

inline std::string subdirectory(InflectVariant variant) { return std::string(rawValue(variant)); }

}  // namespace dorive
