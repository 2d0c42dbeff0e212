#pragma once

#include "Quendel/Core/Support/RawValue.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quendel {

// The groups the models page shows the catalogue in.
enum class ModelFamily { parakeet, gigaAM, nemotron, whisper, other };

inline constexpr std::array<ModelFamily, 5> allModelFamilies{ModelFamily::parakeet, ModelFamily::gigaAM,
                                                             ModelFamily::nemotron, ModelFamily::whisper,
                                                             ModelFamily::other};

std::string_view rawValue(ModelFamily family);  // also the family's id
template <>
std::optional<ModelFamily> fromRawValue<ModelFamily>(std::string_view raw);

// The family's title ("Parakeet", ...; the last one's in the current interface language) and its maker line
// in the current interface language.
std::string title(ModelFamily family);
std::string maker(ModelFamily family);

}  // namespace quendel
