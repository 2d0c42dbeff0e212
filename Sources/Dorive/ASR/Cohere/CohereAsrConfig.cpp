/*
 * Maps each supported Cohere language to its code, English name and prompt token through one
 * constant table, and builds the decoder prompt from it. Lookups by enum index the table directly,
 * while lookup by code scans it.
 */
#include "Dorive/ASR/Cohere/CohereAsrConfig.hpp"

#include <array>

namespace dorive {

namespace {

struct CohereLanguageRow {
    CohereAsrConfig::Language language;
    const char* code;
    const char* name;
    std::int64_t token;
};

using L = CohereAsrConfig::Language;
// Rows must stay in the enum's declaration order, because cohereLanguageRow indexes by the enum
// value; the count of 14 matches the enum's members.
constexpr std::array<CohereLanguageRow, 14> cohereLanguageRows{{
    {L::english, "en", "English", 62},   {L::french, "fr", "French", 69},         {L::german, "de", "German", 76},
    {L::spanish, "es", "Spanish", 169},  {L::italian, "it", "Italian", 97},       {L::portuguese, "pt", "Portuguese", 149},
    {L::dutch, "nl", "Dutch", 60},       {L::polish, "pl", "Polish", 148},        {L::greek, "el", "Greek", 77},
    {L::arabic, "ar", "Arabic", 28},     {L::japanese, "ja", "Japanese", 98},     {L::chinese, "zh", "Chinese", 50},
    {L::vietnamese, "vi", "Vietnamese", 194}, {L::korean, "ko", "Korean", 110},
}};

const CohereLanguageRow& cohereLanguageRow(L language) {
    return cohereLanguageRows[static_cast<std::size_t>(language)];
}

}  // namespace

std::optional<CohereAsrConfig::Language> CohereAsrConfig::language(std::string_view rawValue) {
    for (const auto& entry : cohereLanguageRows) {
        // The first row whose code equals the string wins; anything else, an upper-case code
        // included, gives nullopt.
        if (rawValue == entry.code) return entry.language;
    }
    return std::nullopt;
}

const std::vector<CohereAsrConfig::Language>& CohereAsrConfig::allLanguages() {
    // Built once, in table order, which is also the enum order.
    static const std::vector<Language> all = [] {
        std::vector<Language> languages;
        for (const auto& entry : cohereLanguageRows) languages.push_back(entry.language);
        return languages;
    }();
    return all;
}

std::string CohereAsrConfig::rawValue(Language language) { return cohereLanguageRow(language).code; }
std::string CohereAsrConfig::englishName(Language language) { return cohereLanguageRow(language).name; }
std::int64_t CohereAsrConfig::tokenId(Language language) { return cohereLanguageRow(language).token; }

std::vector<std::int64_t> CohereAsrConfig::promptSequence(Language language) {
    const std::int64_t tag = tokenId(language);
    // The language tag fills both the fifth and the sixth positions.
    return {SpecialTokens::wordBoundary, SpecialTokens::startOfContext, SpecialTokens::startToken,
            SpecialTokens::emoUndefined, tag, tag, SpecialTokens::pnc, SpecialTokens::noitn,
            SpecialTokens::notimestamp, SpecialTokens::nodiarize};
}

}  // namespace dorive
