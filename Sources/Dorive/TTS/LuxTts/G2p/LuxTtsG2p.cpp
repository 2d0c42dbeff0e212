/*
 * Builds the converter's read-only tables from two files: a raw-deflate, tab-separated
 * pronunciation lexicon and an auxiliary JSON document of phrases, homographs, word-class flag
 * sets and letter names. All tables are filled into a fresh Data object, which is handed to data_
 * only at the end, after every check has passed. The default constructor finds both files in the
 * module bundle and delegates to the path constructor.
 */
#include "Dorive/TTS/LuxTts/G2p/LuxTtsG2p.hpp"

#include "Dorive/Shared/ModuleBundle.hpp"
#include "Dorive/TTS/LuxTts/LuxTtsError.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Files/JsonFile.hpp"
#include "Platform/System/Compression.hpp"
#include "Platform/Text/Unicode.hpp"

#include <nlohmann/json.hpp>

namespace dorive {

namespace {

// The shipped lexicon holds about 140,000 words.
constexpr std::size_t expectedLexiconSize = 140'000;
// Far above any real lexicon; a hostile file cannot inflate into all memory.
constexpr std::size_t maxInflatedLexiconBytes = std::size_t{512} << 20;

// An empty column stands for an absent form.
std::optional<std::string> presentForm(std::string_view column) {
    if (column.empty()) return std::nullopt;
    return std::string(column);
}

// Each non-empty line holds the word, then mid, then up to six optional forms in Row's order.
// Extra columns are ignored, lines with fewer than two columns are skipped, and a repeated word
// keeps its last line.
void parseLexicon(std::string_view text, std::unordered_map<std::string, LuxTtsG2p::Row>& entries) {
    entries.reserve(expectedLexiconSize);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t stop = text.find('\n', start);
        if (stop == std::string_view::npos) stop = text.size();
        const std::string_view line = text.substr(start, stop - start);
        start = stop + 1;
        if (line.empty()) continue;
        std::vector<std::string_view> columns;
        std::size_t from = 0;
        while (true) {
            const std::size_t tab = line.find('\t', from);
            columns.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
            if (tab == std::string_view::npos) break;
            from = tab + 1;
        }
        if (columns.size() < 2) continue;
        const auto column = [&](std::size_t index) {
            return index < columns.size() ? presentForm(columns[index]) : std::nullopt;
        };
        // The mid form is kept even when empty; only the later columns become optional.
        LuxTtsG2p::Row row{std::string(columns[1]), column(2), column(3), column(4), column(5), column(6), column(7)};
        entries.insert_or_assign(std::string(columns[0]), std::move(row));
    }
}

[[noreturn]] void malformedAux() { throw LuxTtsError::tokenizerFailed("malformed G2P aux JSON"); }

bool isArrayOfStrings(const nlohmann::json& value) {
    if (!value.is_array()) return false;
    for (const auto& element : value) {
        if (!element.is_string()) return false;
    }
    return true;
}

bool isObjectOfStrings(const nlohmann::json& value) {
    if (!value.is_object()) return false;
    for (const auto& [key, element] : value.items()) {
        if (!element.is_string()) return false;
    }
    return true;
}

// The member `name` of the root, which must be an object whose values all pass `valid`.
const nlohmann::json& checkedMember(const nlohmann::json& root, const char* name,
                                    bool (*valid)(const nlohmann::json&)) {
    // The validator sees each value of the member object: phrases need objects, homographs need
    // objects of strings and flag sets need arrays of strings.
    const auto member = root.find(name);
    if (member == root.end() || !member->is_object()) malformedAux();
    for (const auto& [key, value] : member->items()) {
        if (!valid(value)) malformedAux();
    }
    return *member;
}

std::optional<std::string> stringMember(const nlohmann::json& object, const char* name) {
    const auto member = object.find(name);
    if (member == object.end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

// Unions the arrays under each listed name, and a name that is not present adds nothing.
// checkedMember has already ensured that every array holds only strings, so get cannot fail here.
LuxTtsG2p::StringSet wordSet(const nlohmann::json& flagSets, std::initializer_list<const char*> names) {
    LuxTtsG2p::StringSet words;
    for (const char* name : names) {
        const auto member = flagSets.find(name);
        if (member == flagSets.end()) continue;
        for (const auto& word : *member) words.insert(word.get<std::string>());
    }
    return words;
}

}  // namespace

LuxTtsG2p::LuxTtsG2p() {
    const auto& bundle = moduleBundle();
    const auto lexicon = bundle.url(lexiconResourceName, lexiconResourceExtension);
    const auto aux = bundle.url(auxResourceName, auxResourceExtension);
    // The path constructor does the loading; assigning its result makes this object share the
    // tables it built.
    if (!lexicon || !aux) throw LuxTtsError::tokenizerFailed("bundled G2P resources missing");
    *this = LuxTtsG2p(*lexicon, *aux);
}

LuxTtsG2p::LuxTtsG2p(const std::filesystem::path& lexiconURL, const std::filesystem::path& auxURL) {
    auto data = std::make_shared<Data>();

    const std::vector<std::uint8_t> compressed = platform::files::readBytes(lexiconURL);
    std::vector<std::uint8_t> inflated;
    try {
        inflated = platform::inflateRaw(compressed, maxInflatedLexiconBytes);
    } catch (const platform::CompressionError& error) {
        // Any CompressionError is rethrown as tokenizerFailed, with its message kept.
        throw LuxTtsError::tokenizerFailed(std::string("cannot decompress lexicon: ") + error.what());
    }
    const std::string_view text(reinterpret_cast<const char*>(inflated.data()), inflated.size());
    // Checked before parsing, so every key and form in the tables is valid UTF-8.
    if (!platform::text::isValidUtf8(text)) throw LuxTtsError::tokenizerFailed("lexicon is not UTF-8");
    parseLexicon(text, data->entries);

    const nlohmann::json root = platform::readJsonFile(auxURL);
    if (!root.is_object()) malformedAux();
    const auto& phrases = checkedMember(root, "phrases", [](const nlohmann::json& value) { return value.is_object(); });
    const auto& homographs = checkedMember(root, "homographs", isObjectOfStrings);
    const auto& flagSets = checkedMember(root, "flag_sets", isArrayOfStrings);
    const auto lettersMember = root.find("letters");
    // Checked directly, because letters is a single object of strings rather than an object of
    // members.
    if (lettersMember == root.end() || !isObjectOfStrings(*lettersMember)) malformedAux();

    for (const auto& [key, value] : phrases.items()) {
        PhraseEntry entry{stringMember(value, "mid"),   stringMember(value, "midcap"), stringMember(value, "final"),
                          stringMember(value, "vowel"), stringMember(value, "start"),  stringMember(value, "startcap"),
                          stringMember(value, "r"),     false};
        const auto flags = value.find("flags");
        if (flags != value.end() && isArrayOfStrings(*flags)) {
            // A "$atend" flag marks the phrase as usable only at the end. Other flags are ignored,
            // and so is a flags value that is not an array of strings.
            for (const auto& flag : *flags) entry.atEndOnly = entry.atEndOnly || flag.get<std::string>() == "$atend";
        }
        data->phrases.insert_or_assign(key, std::move(entry));
        // Counts runs of non-space characters in the key, so "in front of" has three words;
        // maxPhraseLength keeps the longest, starting from 1.
        std::size_t words = 0;
        bool inWord = false;
        for (const char c : key) {
            if (c != ' ' && !inWord) ++words;
            inWord = c != ' ';
        }
        data->maxPhraseLength = std::max(data->maxPhraseLength, words);
    }

    data->verbf = wordSet(flagSets, {"verbf"});
    data->verbsf = wordSet(flagSets, {"verbsf"});
    data->nounf = wordSet(flagSets, {"nounf"});
    data->pastf = wordSet(flagSets, {"pastf"});
    data->verbextend = wordSet(flagSets, {"verbextend"});
    // Pause words come from two flag sets.
    data->pauseWords = wordSet(flagSets, {"pause", "brk"});
    data->allcapsWords = wordSet(flagSets, {"allcaps"});
    // Words flagged abbrev are taken out of the all-caps set, even when both sets list them.
    for (const auto& abbreviation : wordSet(flagSets, {"abbrev"})) data->allcapsWords.erase(abbreviation);
    for (const auto& [word, forms] : homographs.items()) {
        // Each word maps context names to pronunciations, kept in key order by std::map.
        auto& byContext = data->homographs[word];
        for (const auto& [context, pronunciation] : forms.items()) byContext[context] = pronunciation.get<std::string>();
    }
    for (const auto& [letter, name] : lettersMember->items()) data->letters[letter] = name.get<std::string>();

    data_ = std::move(data);
}

}  // namespace dorive
