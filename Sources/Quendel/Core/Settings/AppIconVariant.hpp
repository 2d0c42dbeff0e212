#pragma once

#include "Quendel/Core/Support/RawValue.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace quendel {

// Which variant of the drawn application icon is shown.
enum class AppIconVariant { dark, light };

inline constexpr std::array<AppIconVariant, 2> allAppIconVariants{AppIconVariant::dark, AppIconVariant::light};

std::string_view rawValue(AppIconVariant variant);  // "dark", "light"
template <>
std::optional<AppIconVariant> fromRawValue<AppIconVariant>(std::string_view raw);

}  // namespace quendel
