#pragma once

#include "Quendel/Core/Support/RawValue.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace quendel {

// The interface languages, Russian first; the same eight serve as spoken languages. The raw value is the
// two-letter code ("ru", "en", ...), also the identity of a language.
enum class AppLanguage { russian, english, german, french, spanish, italian, portuguese, polish };

inline constexpr std::array<AppLanguage, 8> allAppLanguages{
    AppLanguage::russian, AppLanguage::english, AppLanguage::german,     AppLanguage::french,
    AppLanguage::spanish, AppLanguage::italian, AppLanguage::portuguese, AppLanguage::polish,
};

std::string_view rawValue(AppLanguage language);
// The language's own name ("Русский", "English", "Deutsch", ...).
std::string_view nativeName(AppLanguage language);

// Accepts exactly the eight codes: case-sensitive, no trimming, no region suffix.
template <>
std::optional<AppLanguage> fromRawValue<AppLanguage>(std::string_view raw);

}  // namespace quendel
