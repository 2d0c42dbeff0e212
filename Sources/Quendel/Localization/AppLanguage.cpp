/*
 * Maps each language to its two-letter code and its own name through one table indexed by the
 * enum's value; fromRawValue finds the case through caseWithRawValue over allAppLanguages.
 */
#include "Quendel/Localization/AppLanguage.hpp"

namespace quendel {

namespace {

struct LanguageNames {
    std::string_view code;
    std::string_view native;
};

// Rows must follow the enum's order, since rawValue and nativeName index by the enum's value.
constexpr std::array<LanguageNames, allAppLanguages.size()> names{{
    {"ru", "Русский"},
    {"en", "English"},
    {"de", "Deutsch"},
    {"fr", "Français"},
    {"es", "Español"},
    {"it", "Italiano"},
    {"pt", "Português"},
    {"pl", "Polski"},
}};

}  // namespace

std::string_view rawValue(AppLanguage language) { return names[static_cast<std::size_t>(language)].code; }

std::string_view nativeName(AppLanguage language) { return names[static_cast<std::size_t>(language)].native; }

template <>
std::optional<AppLanguage> fromRawValue<AppLanguage>(std::string_view raw) {
    return caseWithRawValue(allAppLanguages, raw);
}

}  // namespace quendel
