#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dozoduz {

// The Whisper model sizes, in the order of their list of all cases.
enum class ModelVariant : std::uint8_t {
    tiny,
    tinyEn,
    base,
    baseEn,
    small,
    smallEn,
    medium,
    mediumEn,
    large,
    largev2,
    largev3,
};

inline constexpr std::array<ModelVariant, 11> allModelVariants = {
    ModelVariant::tiny,   ModelVariant::tinyEn,  ModelVariant::base,     ModelVariant::baseEn,
    ModelVariant::small,  ModelVariant::smallEn, ModelVariant::medium,   ModelVariant::mediumEn,
    ModelVariant::large,  ModelVariant::largev2, ModelVariant::largev3,
};

// "tiny", "tiny.en", "base", "base.en", "small", "small.en", "medium", "medium.en", "large", "large-v2",
// "large-v3".
std::string description(ModelVariant variant);
bool isMultilingual(ModelVariant variant);

}  // namespace dozoduz

template <>
struct std::hash<dozoduz::ModelVariant> {
    std::size_t operator()(dozoduz::ModelVariant variant) const noexcept {
        return std::hash<std::uint8_t>{}(static_cast<std::uint8_t>(variant));
    }
};
