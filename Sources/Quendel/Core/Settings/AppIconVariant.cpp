/*
 * Maps AppIconVariant to and from its stored names; any value other than dark encodes as "light".
 */
#include "Quendel/Core/Settings/AppIconVariant.hpp"

namespace quendel {

std::string_view rawValue(AppIconVariant variant) { return variant == AppIconVariant::dark ? "dark" : "light"; }

template <>
std::optional<AppIconVariant> fromRawValue<AppIconVariant>(std::string_view raw) {
    return caseWithRawValue(allAppIconVariants, raw);
}

}  // namespace quendel
