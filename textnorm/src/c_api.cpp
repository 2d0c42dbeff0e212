// The C entry points: check and decode the arguments, call one operation, hand back a caller-owned copy.
#include "textnorm.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Text/Unicode.hpp"
#include "custom_rules.hpp"
#include "forward_normalize.hpp"
#include "fst/languages.hpp"
#include "inverse_normalize.hpp"

namespace {

constexpr std::uint32_t kDefaultSpan = 16;

std::optional<std::string_view> argument(const char* text) {
    if (text == nullptr) return std::nullopt;
    std::string_view view(text);
    if (!platform::text::isValidUtf8(view)) return std::nullopt;
    return view;
}

char* to_c_string(const std::string& result) {
    // A NUL inside would cut the result short for the caller: no result instead.
    if (result.find('\0') != std::string::npos) return nullptr;
    char* copy = static_cast<char*>(std::malloc(result.size() + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, result.data(), result.size());
    copy[result.size()] = '\0';
    return copy;
}

// Runs `operation` on a checked argument; nothing thrown inside (memory exhausted) crosses into C.
template <typename Operation>
char* run(const char* text, Operation operation) noexcept {
    try {
        auto view = argument(text);
        if (!view) return nullptr;
        return to_c_string(operation(*view));
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

extern "C" {

char* textnorm_normalize(const char* text) {
    return run(text, [](std::string_view t) { return textnorm::normalize_inner(t, false); });
}

char* textnorm_normalize_sentence(const char* text) {
    return run(text, [](std::string_view t) { return textnorm::normalize_sentence_inner(t, kDefaultSpan, false, false); });
}

char* textnorm_normalize_sentence_with_options(const char* text, int32_t aviation, uint32_t max_span,
                                               int32_t no_second_ordinal) {
    return run(text, [&](std::string_view t) {
        return textnorm::normalize_sentence_inner(t, max_span == 0 ? kDefaultSpan : max_span, aviation != 0,
                                                  no_second_ordinal != 0);
    });
}

char* textnorm_tn_normalize(const char* text) {
    return run(text, [](std::string_view t) { return textnorm::tn_normalize(t); });
}

char* textnorm_tn_normalize_sentence(const char* text) {
    return run(text, [](std::string_view t) { return textnorm::tn_normalize_sentence_with_max_span(t, kDefaultSpan); });
}

char* textnorm_tn_fst(const char* text, const char* lang) {
    try {
        auto decoded = argument(text);
        auto code = argument(lang);
        if (!decoded || !code) return nullptr;
        auto language = textnorm::grammar::language_for_code(*code);
        if (!language) return nullptr;
        // A language whose grammars are missing or damaged gives no result, never the text passed off as one.
        auto spoken = textnorm::grammar::GrammarStore::shared().normalize(*language, *decoded);
        if (!spoken) return nullptr;
        return to_c_string(*spoken);
    } catch (...) {
        return nullptr;
    }
}

void textnorm_add_rule(const char* spoken, const char* written) {
    try {
        auto key = argument(spoken);
        auto value = argument(written);
        if (key && value) textnorm::custom_rules::add_rule(*key, *value);
    } catch (...) {
    }
}

int32_t textnorm_remove_rule(const char* spoken) {
    try {
        auto key = argument(spoken);
        return key && textnorm::custom_rules::remove_rule(*key) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

void textnorm_clear_rules(void) { textnorm::custom_rules::clear_rules(); }

uint32_t textnorm_rule_count(void) {
    std::size_t count = textnorm::custom_rules::rule_count();
    // More rules than 32 bits can count report the largest count rather than a wrapped one.
    return count > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                         : static_cast<uint32_t>(count);
}

void textnorm_free_string(char* p) { std::free(p); }

const char* textnorm_version(void) { return "0.3.0"; }

}  // extern "C"
