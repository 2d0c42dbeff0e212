/*
 * Maps each supported language to its two-letter code and its writing script, and filters a
 * decoder's top-k candidates down to tokens whose text stays in one script. The static table is
 * the single source for codes, scripts and the language list. matches checks the UTF-8 code points
 * against per-script ranges, and filterTopK uses it to pick the best allowed candidate along with
 * its softmax probability over all candidates.
 */
#include "Dorive/Shared/TokenLanguageFilter.hpp"

#include "Dorive/Shared/CharacterScalars.hpp"
#include "Dorive/Shared/StringUtils.hpp"

#include "Platform/Text/Unicode.hpp"

#include <cmath>
#include <limits>

namespace dorive {

namespace {

struct LanguageEntry {
    Language language;
    const char* code;
    Script script;
};

// Rows must stay in the Language enum's declaration order, because rawValue and script index this
// table by the enum's integer value.
constexpr std::array<LanguageEntry, 28> languageTable{{
    {Language::english, "en", Script::latin},      {Language::spanish, "es", Script::latin},
    {Language::french, "fr", Script::latin},       {Language::german, "de", Script::latin},
    {Language::italian, "it", Script::latin},      {Language::portuguese, "pt", Script::latin},
    {Language::romanian, "ro", Script::latin},     {Language::dutch, "nl", Script::latin},
    {Language::danish, "da", Script::latin},       {Language::swedish, "sv", Script::latin},
    {Language::finnish, "fi", Script::latin},      {Language::hungarian, "hu", Script::latin},
    {Language::estonian, "et", Script::latin},     {Language::latvian, "lv", Script::latin},
    {Language::lithuanian, "lt", Script::latin},   {Language::maltese, "mt", Script::latin},
    {Language::polish, "pl", Script::latin},       {Language::czech, "cs", Script::latin},
    {Language::slovak, "sk", Script::latin},       {Language::slovenian, "sl", Script::latin},
    {Language::croatian, "hr", Script::latin},     {Language::bosnian, "bs", Script::latin},
    {Language::russian, "ru", Script::cyrillic},   {Language::ukrainian, "uk", Script::cyrillic},
    {Language::belarusian, "be", Script::cyrillic}, {Language::bulgarian, "bg", Script::cyrillic},
    {Language::serbian, "sr", Script::cyrillic},   {Language::greek, "el", Script::greek},
}};

bool in(char32_t c, char32_t low, char32_t high) { return c >= low && c <= high; }

bool allowed(char32_t c, Script script) {
    switch (script) {
    case Script::latin:
        // Latin takes printable ASCII plus 0x7F, Latin-1 Supplement through Latin Extended-B,
        // combining diacritics and Latin Extended Additional. Tabs and newlines lie below 0x20 and
        // match no script.
        return in(c, 0x20, 0x7F) || in(c, 0xA0, 0x24F) || in(c, 0x300, 0x36F) || in(c, 0x1E00, 0x1EFF);
    case Script::cyrillic:
        // Cyrillic and Greek accept ASCII digits, spaces and punctuation but reject ASCII letters,
        // so a token mixing a Latin letter with Cyrillic fails.
        return in(c, 0x400, 0x4FF) || (in(c, 0x20, 0x7F) && !isAsciiLetter(c));
    case Script::greek:
        return in(c, 0x300, 0x3FF) || in(c, 0x1F00, 0x1FFF) || (in(c, 0x20, 0x7F) && !isAsciiLetter(c));
    }
    return false;
}

}  // namespace

const std::array<Language, 28>& allLanguages() {
    static const std::array<Language, 28> all = [] {
        std::array<Language, 28> languages{};
        for (std::size_t i = 0; i < languageTable.size(); ++i) languages[i] = languageTable[i].language;
        return languages;
    }();
    return all;
}

std::string rawValue(Language language) { return languageTable[static_cast<std::size_t>(language)].code; }

std::optional<Language> languageFromRawValue(std::string_view code) {
    for (const auto& entry : languageTable)
        if (code == entry.code) return entry.language;
    return std::nullopt;
}

Script script(Language language) { return languageTable[static_cast<std::size_t>(language)].script; }

bool TokenLanguageFilter::matches(std::string_view text, Script script) {
    // Invalid UTF-8 becomes U+FFFD, which no script allows.
    for (char32_t c : platform::text::codePoints(text))
        if (!allowed(c, script)) return false;
    return true;
}

std::optional<TokenLanguageFilter::Choice> TokenLanguageFilter::filterTopK(
    const std::vector<int>& topKIds, const std::vector<float>& topKLogits,
    const std::unordered_map<int, std::string>& vocabulary, Script preferredScript) {
    // Only indices present in both lists are used, so the tail of a longer list is ignored.
    const std::size_t n = std::min(topKIds.size(), topKLogits.size());
    if (n == 0) return std::nullopt;
    std::optional<std::size_t> kept;
    for (std::size_t j = 0; j < n; ++j) {
        const auto entry = vocabulary.find(topKIds[j]);
        if (entry == vocabulary.end()) continue;
        const std::string text = StringUtils::replacingWordBoundaryMarks(entry->second);
        if (!text.empty() && !matches(text, preferredScript)) continue;
        // Strict greater-than keeps the earlier candidate on a tie, and a NaN logit can never
        // displace one already kept.
        if (!kept || topKLogits[j] > topKLogits[*kept]) kept = j;
    }
    if (!kept) return std::nullopt;

    float maximum = -std::numeric_limits<float>::infinity();
    // The softmax is shifted by the largest logit over all n candidates, rejected ones included,
    // so exp cannot overflow. std::max leaves NaN entries out of this maximum.
    for (std::size_t j = 0; j < n; ++j) maximum = std::max(maximum, topKLogits[j]);
    const int id = topKIds[*kept];
    if (!std::isfinite(maximum)) return Choice{id, 0.0f};
    float sum = 0;
    for (std::size_t j = 0; j < n; ++j) sum += std::exp(topKLogits[j] - maximum);
    if (!(sum > 0)) return Choice{id, 0.0f};
    // Example: logits [2, 1, 0] with the first rejected give maximum 2, sum 1 + 0.368 + 0.135 =
    // 1.503, and probability 0.368 / 1.503 ≈ 0.245. The clamp caps rounding above 1.
    float probability = std::min(std::exp(topKLogits[*kept] - maximum) / sum, 1.0f);
    if (std::isnan(probability)) probability = 0;
    return Choice{id, probability};
}

}  // namespace dorive
