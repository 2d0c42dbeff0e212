/*
 * Fixed values for the Whisper package: punctuation sets for word timing, the model hub address,
 * special-token characters and the language table with its lookups. The table, its code set and
 * the character set are function-local statics. They are built on first use, and the language
 * guarantees that this start-up runs once even under concurrent calls. `languageCode` and
 * `languageCodes` both read from `languages()`, so any change to the table reaches both.
 */
#include "Dozoduz/Core/Models/Constants.hpp"

#include "DadodizUroz/External/Hub/HubApi.hpp"


namespace dozoduz::Constants {

const std::string defaultPrependPunctuations = "\"'\u201C\u00A1\u00BF([{-";
const std::string defaultAppendPunctuations = "\"'.\u3002,\uFF0C!\uFF01?\uFF1F:\uFF1A\u201D)]}\u3001";

std::string defaultRemoteEndpoint() {
    // The package's rule, except that an empty HF_ENDPOINT leaves the public hub in place.
    platform::net::HubEndpoint rule = dadodizuroz::HubApi::hubEndpoint();
    rule.emptyValueCounts = false;
    return rule.resolve();
}

const std::set<char32_t>& specialTokenCharacters() {
    // Characters are compared as whole code points (char32_t), not as bytes of a UTF-8 string.
    static const std::set<char32_t> characters{U'<', U'|', U'>'};
    return characters;
}

// Alias rows reuse the code of an earlier row. For example, "castilian" and "spanish" both give
// "es", so one code can have several names, while each name appears once.
const std::vector<std::pair<std::string, std::string>>& languages() {
    static const std::vector<std::pair<std::string, std::string>> table{
        {"english", "en"},       {"chinese", "zh"},      {"german", "de"},        {"spanish", "es"},
        {"russian", "ru"},       {"korean", "ko"},       {"french", "fr"},        {"japanese", "ja"},
        {"portuguese", "pt"},    {"turkish", "tr"},      {"polish", "pl"},        {"catalan", "ca"},
        {"dutch", "nl"},         {"arabic", "ar"},       {"swedish", "sv"},       {"italian", "it"},
        {"indonesian", "id"},    {"hindi", "hi"},        {"finnish", "fi"},       {"vietnamese", "vi"},
        {"hebrew", "he"},        {"ukrainian", "uk"},    {"greek", "el"},         {"malay", "ms"},
        {"czech", "cs"},         {"romanian", "ro"},     {"danish", "da"},        {"hungarian", "hu"},
        {"tamil", "ta"},         {"norwegian", "no"},    {"thai", "th"},          {"urdu", "ur"},
        {"croatian", "hr"},      {"bulgarian", "bg"},    {"lithuanian", "lt"},    {"latin", "la"},
        {"maori", "mi"},         {"malayalam", "ml"},    {"welsh", "cy"},         {"slovak", "sk"},
        {"telugu", "te"},        {"persian", "fa"},      {"latvian", "lv"},       {"bengali", "bn"},
        {"serbian", "sr"},       {"azerbaijani", "az"},  {"slovenian", "sl"},     {"kannada", "kn"},
        {"estonian", "et"},      {"macedonian", "mk"},   {"breton", "br"},        {"basque", "eu"},
        {"icelandic", "is"},     {"armenian", "hy"},     {"nepali", "ne"},        {"mongolian", "mn"},
        {"bosnian", "bs"},       {"kazakh", "kk"},       {"albanian", "sq"},      {"swahili", "sw"},
        {"galician", "gl"},      {"marathi", "mr"},      {"punjabi", "pa"},       {"sinhala", "si"},
        {"khmer", "km"},         {"shona", "sn"},        {"yoruba", "yo"},        {"somali", "so"},
        {"afrikaans", "af"},     {"occitan", "oc"},      {"georgian", "ka"},      {"belarusian", "be"},
        {"tajik", "tg"},         {"sindhi", "sd"},       {"gujarati", "gu"},      {"amharic", "am"},
        {"yiddish", "yi"},       {"lao", "lo"},          {"uzbek", "uz"},         {"faroese", "fo"},
        {"haitian creole", "ht"}, {"pashto", "ps"},      {"turkmen", "tk"},       {"nynorsk", "nn"},
        {"maltese", "mt"},       {"sanskrit", "sa"},     {"luxembourgish", "lb"}, {"myanmar", "my"},
        {"tibetan", "bo"},       {"tagalog", "tl"},      {"malagasy", "mg"},      {"assamese", "as"},
        {"tatar", "tt"},         {"hawaiian", "haw"},    {"lingala", "ln"},       {"hausa", "ha"},
        {"bashkir", "ba"},       {"javanese", "jw"},     {"sundanese", "su"},     {"cantonese", "yue"},
        {"burmese", "my"},       {"valencian", "ca"},    {"flemish", "nl"},       {"haitian", "ht"},
        {"letzeburgesch", "lb"}, {"pushto", "ps"},       {"panjabi", "pa"},       {"moldavian", "ro"},
        {"moldovan", "ro"},      {"sinhalese", "si"},    {"castilian", "es"},     {"mandarin", "zh"},
    };
    return table;
}

// A linear scan that returns the first row whose name matches exactly. Names are lower case, so
// "English" gives nothing while "english" gives "en".
std::optional<std::string> languageCode(const std::string& name) {
    for (const auto& [language, code] : languages()) {
        if (language == name) return code;
    }
    return std::nullopt;
}

const std::set<std::string>& languageCodes() {
    // Built once from the table. Because aliases share codes, the set has fewer entries than the
    // table.
    static const std::set<std::string> codes = [] {
        std::set<std::string> distinct;
        for (const auto& entry : languages()) distinct.insert(entry.second);
        return distinct;
    }();
    return codes;
}

}  // namespace dozoduz::Constants
