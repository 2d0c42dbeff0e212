/*
 * Wraps the textnorm C engine. One shared table maps Language values to the engine's codes and
 * back. engineResult calls the engine and copies its heap string into a std::string before freeing
 * it. normalize wraps that call and falls back to the input text.
 */
#include "Dorive/TTS/Shared/GrammarTextNormalizer.hpp"

#include "textnorm.h"

#include <array>
#include <memory>
#include <utility>

namespace dorive::GrammarTextNormalizer {

namespace {

// The one table both lookups search; it lists all seven Language values, so rawValue always finds
// a code.
const std::array<std::pair<Language, const char*>, 7> codes = {{{Language::english, "en"},
                                                                 {Language::mandarin, "zh"},
                                                                 {Language::japanese, "ja"},
                                                                 {Language::french, "fr"},
                                                                 {Language::spanish, "es"},
                                                                 {Language::german, "de"},
                                                                 {Language::hindi, "hi"}}};

char* callEngine(const char* text, const char* languageCode) { return textnorm_tn_fst(text, languageCode); }

}  // namespace

std::string rawValue(Language language) {
    for (const auto& [value, code] : codes) {
        if (value == language) return code;
    }
    return {};
}

std::optional<Language> languageFromRawValue(std::string_view raw) {
    for (const auto& [value, code] : codes) {
        if (raw == code) return value;
    }
    return std::nullopt;
}

std::optional<std::string> engineResult(std::string_view text, const char* languageCode) {
    // The engine reads a C string and would stop at the first NUL, so such text is refused.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string terminated(text);
    // textnorm_free_string frees the engine's string on every path, including when the copy below
    // throws.
    std::unique_ptr<char, void (*)(char*)> result(callEngine(terminated.c_str(), languageCode), textnorm_free_string);
    if (!result) return std::nullopt;
    return std::string(result.get());
}

std::string normalize(std::string_view text, Language language) {
    const std::string code = rawValue(language);
    auto result = engineResult(text, code.c_str());
    // When the engine gives nothing, the input is returned as it came.
    return result ? std::move(*result) : std::string(text);
}

}  // namespace dorive::GrammarTextNormalizer
