#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorive::GrammarTextNormalizer {

// The languages of the text normalisation engine's written-to-spoken grammars.
enum class Language { english, mandarin, japanese, french, spanish, german, hindi };

// "en", "zh", "ja", "fr", "es", "de", "hi".
std::string rawValue(Language language);
// Exactly those seven codes (case-sensitive); anything else gives none.
std::optional<Language> languageFromRawValue(std::string_view raw);

// The engine's written-to-spoken rewriting of the text, even when equal to it; the text itself when the
// engine gives no result.
std::string normalize(std::string_view text, Language language);

// The engine's result for a language code, or none when it gives nothing (also for a text holding a NUL
// byte, which the engine would see cut short).
std::optional<std::string> engineResult(std::string_view text, const char* languageCode);

}  // namespace dorive::GrammarTextNormalizer
