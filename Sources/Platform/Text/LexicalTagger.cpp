/*
 * Tags an English word with a part of speech from WordNet's data files. The constructor reads each
 * part's index file into per-lemma sense and tagged-sense counts, and each part's list of
 * irregular forms. lexicalClass finds the word around a byte position and hands it to classOfWord.
 * That tries a table of closed-class words, then numerals, then the word's own lemma counts, and
 * last the exceptions and suffix rules that reduce an inflected form to a known lemma.
 */
#include "Platform/Text/LexicalTagger.hpp"

#include <array>
#include <cstdint>
#include <charconv>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "Platform/Text/Unicode.hpp"

#include <unicode/utf8.h>

namespace platform::text {

namespace {

// Part names in index order 0-3, used for file names (index.noun, noun.exc) and as the counts'
// array index; kClasses maps the same index to the class returned.
constexpr std::array<const char*, 4> kParts = {"noun", "verb", "adj", "adv"};
constexpr std::array<LexicalClass, 4> kClasses = {LexicalClass::noun, LexicalClass::verb, LexicalClass::adjective,
                                                  LexicalClass::adverb};

// Closed-class words that WordNet leaves out or would class by a rare open-class sense ("can" the container).
const std::unordered_map<std::string_view, LexicalClass>& functionWords() {
    // Built once on first use; a function-local static is initialised thread-safely. The views
    // point at string literals, so they stay valid.
    static const std::unordered_map<std::string_view, LexicalClass> words = [] {
        std::unordered_map<std::string_view, LexicalClass> w;
        const auto add = [&](std::initializer_list<std::string_view> list, LexicalClass c) {
            for (auto word : list) w.emplace(word, c);
        };
        add({"a", "an", "the", "this", "that", "these", "those", "my", "your", "his", "her", "its", "our", "their",
             "some", "any", "no", "every", "each", "either", "neither", "another"},
            LexicalClass::determiner);
        add({"i", "you", "he", "she", "it", "we", "they", "me", "him", "us", "them", "mine", "yours", "hers", "ours",
             "theirs", "myself", "yourself", "himself", "herself", "itself", "ourselves", "themselves", "who", "whom",
             "whose", "which", "what", "someone", "something", "anyone", "anything", "everyone", "everything",
             "nobody", "nothing"},
            LexicalClass::pronoun);
        add({"of", "in", "on", "at", "by", "for", "with", "about", "against", "between", "into", "through", "during",
             "before", "after", "above", "below", "from", "up", "down", "over", "under", "onto", "upon", "within",
             "without", "toward", "towards", "among", "across", "behind", "beyond", "plus", "minus", "per", "via",
             "versus", "than", "like", "since", "until"},
            LexicalClass::preposition);
        add({"and", "or", "but", "nor", "so", "yet", "because", "although", "though", "if", "unless", "while",
             "whereas", "whether"},
            LexicalClass::conjunction);
        add({"to", "not", "n't"}, LexicalClass::particle);
        // Auxiliaries and modals are listed so that, for example, "can" is a verb whatever the
        // WordNet counts say.
        add({"is", "am", "are", "was", "were", "be", "been", "being", "has", "have", "had", "do", "does", "did",
             "can", "could", "may", "might", "will", "would", "shall", "should", "must"},
            LexicalClass::verb);
        add({"oh", "ah", "hey", "hello", "wow", "ouch", "oops"}, LexicalClass::interjection);
        return w;
    }();
    return words;
}

// WordNet's suffix rules per part of speech: an inflected ending and what replaces it.
const std::vector<std::pair<std::string_view, std::string_view>>& suffixRules(int part) {
    // Tried in listed order; the first base form with senses in that part wins. Adverbs have no
    // rules and rely on exceptions and direct lemmas.
    static const std::vector<std::pair<std::string_view, std::string_view>> rules[4] = {
        {{"s", ""}, {"ses", "s"}, {"xes", "x"}, {"zes", "z"}, {"ches", "ch"}, {"shes", "sh"}, {"men", "man"},
         {"ies", "y"}},
        {{"s", ""}, {"ies", "y"}, {"es", "e"}, {"es", ""}, {"ed", "e"}, {"ed", ""}, {"ing", "e"}, {"ing", ""}},
        {{"er", ""}, {"est", ""}, {"er", "e"}, {"est", "e"}},
        {},
    };
    return rules[part];
}

// Whole-number field; anything else (a mutated or foreign file) is no number.
std::optional<int> count(std::string_view field) {
    int value = 0;
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // Rejects a partial parse such as "12a", a negative value and a number too large for int.
    if (error != std::errc() || end != field.data() + field.size() || value < 0) return std::nullopt;
    return value;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < line.size()) {
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos) end = line.size();
        // Runs of spaces yield no empty fields.
        if (end > start) out.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Alphanumerics and both apostrophe forms join a word, so "don't" and "don’t" stay whole.
bool isWordCharacter(char32_t c) { return isAlphanumeric(c) || c == U'\'' || c == U'\u2019'; }

}  // namespace

WordNetLexicalTagger::WordNetLexicalTagger(const std::filesystem::path& folder) {
    for (int part = 0; part < 4; ++part) {
        // Index lines: lemma pos synset_cnt p_cnt [pointer symbols...] sense_cnt tagsense_cnt offsets...
        std::ifstream index(folder / (std::string("index.") + kParts[static_cast<std::size_t>(part)]));
        for (std::string line; std::getline(index, line);) {
            if (line.empty() || line[0] == ' ') continue;  // the licence header lines start with blanks
            auto f = fields(line);
            if (f.size() < 4) continue;
            auto pointers = count(f[3]);
            // Checking the size first avoids unsigned underflow in f.size() - 6; the bound then
            // keeps f[5 + pointers] in range. Example: 2 pointer symbols need at least 8 fields,
            // with senses at f[6] and tagged at f[7].
            if (!pointers || f.size() < 6 || static_cast<std::size_t>(*pointers) > f.size() - 6) continue;
            auto senses = count(f[4 + static_cast<std::size_t>(*pointers)]);
            auto tagged = count(f[5 + static_cast<std::size_t>(*pointers)]);
            if (!senses || !tagged) continue;
            // operator[] creates the entry on first sight, so a lemma found in several index files
            // collects counts for each part.
            SenseCounts& counts = counts_[std::string(f[0])];
            counts.senses[part] = *senses;
            counts.tagged[part] = *tagged;
        }
        // Exception lines: inflected form, then one or more base forms.
        std::ifstream exceptions(folder / (std::string(kParts[static_cast<std::size_t>(part)]) + ".exc"));
        for (std::string line; std::getline(exceptions, line);) {
            auto f = fields(line);
            // Only the first base form on a line is kept.
            if (f.size() >= 2) exceptions_[part].emplace(std::string(f[0]), std::string(f[1]));
        }
    }
}

std::shared_ptr<const WordNetLexicalTagger> WordNetLexicalTagger::shared() {
    // Built on the first call, then shared by every caller.
    static const auto tagger = std::make_shared<const WordNetLexicalTagger>();
    return tagger;
}

std::optional<LexicalClass> WordNetLexicalTagger::bestClass(const std::string& lemma) const {
    auto it = counts_.find(lemma);
    if (it == counts_.end()) return std::nullopt;
    const SenseCounts& c = it->second;
    int best = -1;
    for (int part = 0; part < 4; ++part) {
        // Example: tagged {5, 5, 0, 0} with senses {3, 7, 0, 0} picks verb, because a tie on
        // tagged counts goes to more senses; a full tie keeps the earlier part.
        if (c.senses[part] == 0 && c.tagged[part] == 0) continue;
        if (best < 0 || c.tagged[part] > c.tagged[best] ||
            (c.tagged[part] == c.tagged[best] && c.senses[part] > c.senses[best])) {
            best = part;
        }
    }
    if (best < 0) return std::nullopt;
    return kClasses[static_cast<std::size_t>(best)];
}

std::optional<LexicalClass> WordNetLexicalTagger::lookUp(const std::string& word, int part) const {
    // Irregular forms come first: a listed form maps to its base, and the part counts only if that
    // base has senses in it.
    if (auto it = exceptions_[part].find(word); it != exceptions_[part].end()) {
        if (auto it2 = counts_.find(it->second); it2 != counts_.end() && it2->second.senses[part] > 0) {
            return kClasses[static_cast<std::size_t>(part)];
        }
    }
    for (const auto& [ending, replacement] : suffixRules(part)) {
        // The word must be longer than the ending, so the base is never empty. Example: noun
        // "boxes" gives "boxe" under "s", which fails unless that is a lemma, then gives "box"
        // under "xes".
        if (word.size() <= ending.size() || !std::string_view(word).ends_with(ending)) continue;
        std::string base = word.substr(0, word.size() - ending.size()) + std::string(replacement);
        if (auto it = counts_.find(base); it != counts_.end() && it->second.senses[part] > 0) {
            return kClasses[static_cast<std::size_t>(part)];
        }
    }
    return std::nullopt;
}

LexicalClass WordNetLexicalTagger::classOfWord(std::string_view word) const {
    std::string lower = lowercased(word);
    for (char& c : lower) {
        // Multi-word input is joined with underscores, the form WordNet uses for collocations.
        if (c == ' ') c = '_';
    }
    if (auto it = functionWords().find(lower); it != functionWords().end()) return it->second;
    // Empty text is never a numeral. Otherwise every character must pass isNumber or be a point or
    // comma, so digits with separators such as "1,000.5" count.
    bool numeral = !lower.empty();
    for (char32_t c : codePoints(lower)) numeral = numeral && (isNumber(c) || c == U'.' || c == U',');
    if (numeral) return LexicalClass::number;
    if (auto best = bestClass(lower)) return *best;
    // Parts are tried in the order noun, verb, adjective, adverb, so a form reducible in several
    // goes to the first.
    for (int part = 0; part < 4; ++part) {
        if (auto found = lookUp(lower, part)) return *found;
    }
    return LexicalClass::otherWord;
}

std::optional<LexicalClass> WordNetLexicalTagger::lexicalClass(std::string_view text, std::size_t position) const {
    if (position >= text.size()) return std::nullopt;
    // The characters with their true byte spans (an ill-formed byte counts as one character of one byte).
    struct Character {
        char32_t code;
        std::size_t begin;
        std::size_t end;
    };
    std::vector<Character> characters;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        std::int32_t begin = i;
        UChar32 c;
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        characters.push_back({static_cast<char32_t>(c), static_cast<std::size_t>(begin), static_cast<std::size_t>(i)});
    }
    std::size_t index = 0;
    while (index < characters.size() && characters[index].end <= position) ++index;
    // A position on a space or punctuation has no word.
    if (index >= characters.size() || !isWordCharacter(characters[index].code)) return std::nullopt;
    std::size_t first = index;
    while (first > 0 && isWordCharacter(characters[first - 1].code)) --first;
    std::size_t last = index;
    while (last + 1 < characters.size() && isWordCharacter(characters[last + 1].code)) ++last;
    // Example: in "the cats", position 5 lies in "cats", the span runs from byte 4 to 8, and
    // "cats" goes to classOfWord.
    return classOfWord(text.substr(characters[first].begin, characters[last].end - characters[first].begin));
}

}  // namespace platform::text
