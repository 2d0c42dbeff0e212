/*
 * Holds the user's heard-to-written term rules, their JSON form, and the rewrite that applies them
 * to transcribed words. Entries are identified by a folded form of what was heard. rules() turns
 * enabled entries into token lists sorted longest first. apply() walks the words as Pieces, picks
 * candidate rules by first token, and lets match() consume as many adjacent pieces as the rule has
 * tokens. Tokens compare per grapheme cluster: exactly, or within a small edit distance for rule
 * words of five or more characters when the language test rejects the heard word.
 */
#include "Quendel/Core/PostProcessing/TermDictionary.hpp"

#include "Platform/Text/Unicode.hpp"
#include "Quendel/Core/PostProcessing/TextEdges.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace quendel {

namespace pt = platform::text;

namespace {

// Lower-cased without a locale, then "ё" folded to "е" (the engines write either). Composed first, so that
// canonically equivalent spellings (a "й" or "ё" written with a combining mark) give the same identifier and
// find the same rules.
std::string folded(std::string_view text) {
    std::string lower = pt::normalized(pt::lowercased(text, ""), pt::NormalizationForm::NFC);
    std::string out;
    out.reserve(lower.size());
    // Scans the bytes of the NFC text. The two-byte test fires only on that letter's exact UTF-8
    // pair; every other character is copied byte for byte.
    for (std::size_t i = 0; i < lower.size(); ++i) {
        if (i + 1 < lower.size() && static_cast<unsigned char>(lower[i]) == 0xD1 &&
            static_cast<unsigned char>(lower[i + 1]) == 0x91) {  // ё
            out += "\xD0\xB5";                                     // е
            ++i;
        } else {
            out += lower[i];
        }
    }
    return out;
}

std::vector<std::string> splitAt(std::string_view text, std::string_view separators) {
    // Empty parts are dropped: "a--b" and "-a-b-" both give ["a", "b"].
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (separators.find(c) != std::string_view::npos) {
            if (!current.empty()) parts.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) parts.push_back(std::move(current));
    return parts;
}

}  // namespace

// Heard texts that differ only in case, ё versus е, or composition share one id: "Гит" and "гит"
// both give "гит".
std::string TermEntry::id() const { return folded(heard); }

std::string TermEntry::identity(std::string_view text) { return folded(text); }

nlohmann::json TermEntry::encode() const {
    return {{"heard", heard}, {"written", written}, {"isEnabled", isEnabled}};
}

// Missing or wrongly typed fields keep the defaults of a new TermEntry; only a non-object throws.
TermEntry TermEntry::decode(const nlohmann::json& json) {
    if (!json.is_object()) {
        throw nlohmann::json::type_error::create(302, "a term entry must be an object", &json);
    }
    TermEntry entry;
    if (auto it = json.find("heard"); it != json.end() && it->is_string()) entry.heard = it->get<std::string>();
    if (auto it = json.find("written"); it != json.end() && it->is_string()) entry.written = it->get<std::string>();
    if (auto it = json.find("isEnabled"); it != json.end() && it->is_boolean()) entry.isEnabled = it->get<bool>();
    return entry;
}

std::size_t TermDictionary::enabledCount() const {
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [](const TermEntry& e) { return e.isEnabled; }));
}

const std::vector<TermEntry>& TermDictionary::defaultEntries() {
    static const std::vector<TermEntry> entries = [] {
        static const std::pair<const char*, const char*> pairs[] = {
        {"гит", "git"},
        {"гит статус", "git status"},
        {"гит коммит", "git commit"},
        {"гит пуш", "git push"},
        {"гит пул", "git pull"},
        {"гит чекаут", "git checkout"},
        {"гит ребейз", "git rebase"},
        {"гит мёрдж", "git merge"},
        {"гит стеш", "git stash"},
        {"гит дифф", "git diff"},
        {"гит лог", "git log"},
        {"гит черри пик", "git cherry-pick"},
        {"форс пуш", "force push"},
        {"коммит", "commit"},
        {"пул реквест", "pull request"},
        {"мёрдж реквест", "merge request"},
        {"мёрдж", "merge"},
        {"ребейз", "rebase"},
        {"чекаут", "checkout"},
        {"стеш", "stash"},
        {"бранч", "branch"},
        {"черри пик", "cherry-pick"},
        {"репо", "repo"},
        {"гитхаб", "GitHub"},
        {"гитлаб", "GitLab"},
        {"код ревью", "code review"},
        {"ревью", "review"},
        {"пайплайн", "pipeline"},
        {"докер", "docker"},
        {"докер компоуз", "docker compose"},
        {"докерфайл", "Dockerfile"},
        {"кубернетес", "Kubernetes"},
        {"кубер", "Kubernetes"},
        {"нгинкс", "nginx"},
        {"стейджинг", "staging"},
        {"деплой", "deploy"},
        {"энпиэм", "npm"},
        {"эн пи эм", "npm"},
        {"нпм", "npm"},
        {"ярн", "yarn"},
        {"пнпм", "pnpm"},
        {"нод джей эс", "Node.js"},
        {"пакедж джейсон", "package.json"},
        {"реакт", "React"},
        {"юз эффект", "useEffect"},
        {"юз стейт", "useState"},
        {"юз мемо", "useMemo"},
        {"юз колбэк", "useCallback"},
        {"юз реф", "useRef"},
        {"юз контекст", "useContext"},
        {"пропс", "props"},
        {"стейт", "state"},
        {"хук", "hook"},
        {"реф", "ref"},
        {"тайпскрипт", "TypeScript"},
        {"тайп скрипт", "TypeScript"},
        {"джаваскрипт", "JavaScript"},
        {"джава скрипт", "JavaScript"},
        {"эсинк", "async"},
        {"эвейт", "await"},
        {"колбэк", "callback"},
        {"коллбэк", "callback"},
        {"консоль лог", "console.log"},
        {"бэкенд", "backend"},
        {"бекенд", "backend"},
        {"фронтенд", "frontend"},
        {"фронтэнд", "frontend"},
        {"эндпоинт", "endpoint"},
        {"эндпойнт", "endpoint"},
        {"апи", "API"},
        {"джейсон", "JSON"},
        {"ямл", "YAML"},
        {"роут", "route"},
        {"хендлер", "handler"},
        {"хэндлер", "handler"},
        {"конфиг", "config"},
        {"кеш", "cache"},
        {"кэш", "cache"},
        {"логи", "logs"},
        {"билд", "build"},
        };
        std::vector<TermEntry> list;
        // Every default entry is enabled.
        for (const auto& [heard, written] : pairs) list.push_back(TermEntry{heard, written, true});
        return list;
    }();
    return entries;
}

const std::set<std::string>& TermDictionary::defaultIdentifiers() {
    // Computed once from defaultEntries() as their folded heard texts; entries that fold alike
    // collapse into one id.
    static const std::set<std::string> ids = [] {
        std::set<std::string> set;
        for (const TermEntry& entry : defaultEntries()) set.insert(entry.id());
        return set;
    }();
    return ids;
}

bool TermDictionary::isEdgePunctuation(char32_t codePoint) {
    // Edge characters are Unicode punctuation or symbols, so quotes, commas and signs such as "+"
    // are split off a word's ends.
    return pt::isPunctuation(codePoint) || pt::isSymbol(codePoint);
}

nlohmann::json TermDictionary::encode() const {
    nlohmann::json list = nlohmann::json::array();
    for (const TermEntry& entry : entries) list.push_back(entry.encode());
    return {{"isEnabled", isEnabled}, {"entries", std::move(list)}};
}

TermDictionary TermDictionary::decode(const nlohmann::json& json) {
    if (!json.is_object()) {
        throw nlohmann::json::type_error::create(302, "a term dictionary must be an object", &json);
    }
    TermDictionary dictionary;
    // Absent or wrongly typed fields leave the defaults of a new dictionary.
    if (auto it = json.find("isEnabled"); it != json.end() && it->is_boolean()) dictionary.isEnabled = it->get<bool>();
    if (auto it = json.find("entries"); it != json.end() && it->is_array()) {
        std::vector<TermEntry> list;
        // One non-object element discards the whole list, so the entries keep their default rather
        // than a partial list.
        bool readable = true;
        for (const auto& element : *it) {
            if (!element.is_object()) {
                readable = false;
                break;
            }
            list.push_back(TermEntry::decode(element));
        }
        if (readable) dictionary.entries = std::move(list);
    }
    // Cleaning also runs when entries were not read, so the result never holds blank or duplicate
    // ids.
    dictionary.entries = cleaned(std::move(dictionary.entries));
    return dictionary;
}

std::vector<TermEntry> TermDictionary::cleaned(std::vector<TermEntry> entries) {
    std::vector<TermEntry> kept;
    std::set<std::string> seen;
    for (TermEntry& entry : entries) {
        std::string id = entry.id();
        // Entries with no heard text or with blank written text are dropped; rules() would skip
        // them anyway.
        if (id.empty() || textedges::trimmedHorizontal(entry.written).empty()) continue;
        // The first entry with a given id wins, and later duplicates are dropped even when the
        // first is disabled and they are not.
        if (!seen.insert(id).second) continue;
        kept.push_back(std::move(entry));
    }
    return kept;
}

// ADL hooks so that nlohmann's get<>() and json assignment go through encode() and decode().
void to_json(nlohmann::json& json, const TermEntry& entry) { json = entry.encode(); }
void from_json(const nlohmann::json& json, TermEntry& entry) { entry = TermEntry::decode(json); }
void to_json(nlohmann::json& json, const TermDictionary& dictionary) { json = dictionary.encode(); }
void from_json(const nlohmann::json& json, TermDictionary& dictionary) { dictionary = TermDictionary::decode(json); }

// ---- Matching -------------------------------------------------------------------------------------------

TermDictionary::Characters TermDictionary::characters(std::string_view token) {
    // NFC per cluster makes a letter written with a combining mark equal to its composed form, and
    // each cluster counts as one character in distances.
    Characters clusters = pt::graphemeClusters(token);
    for (std::string& cluster : clusters) cluster = pt::normalized(cluster, pt::NormalizationForm::NFC);
    return clusters;
}

namespace {

using Characters = TermDictionary::Characters;

// Levenshtein distance over clusters with two rolling rows. Row minimums never fall, so once a
// whole row exceeds bound, bound + 1 is returned early. For example, "коммит" against "комит"
// gives 1.
int distanceOf(const Characters& left, const Characters& right, int bound) {
    // An empty side costs one insertion per character of the other, regardless of bound.
    if (left.empty()) return static_cast<int>(right.size());
    if (right.empty()) return static_cast<int>(left.size());
    std::vector<int> previous(right.size() + 1);
    std::vector<int> current(right.size() + 1);
    for (std::size_t k = 0; k <= right.size(); ++k) previous[k] = static_cast<int>(k);
    for (std::size_t i = 1; i <= left.size(); ++i) {
        current[0] = static_cast<int>(i);
        int smallest = current[0];
        for (std::size_t k = 1; k <= right.size(); ++k) {
            int substitution = previous[k - 1] + (left[i - 1] == right[k - 1] ? 0 : 1);
            current[k] = std::min({previous[k] + 1, current[k - 1] + 1, substitution});
            smallest = std::min(smallest, current[k]);
        }
        if (smallest > bound) return bound + 1;
        std::swap(previous, current);
    }
    return previous[right.size()];
}

// Whether a heard token may stand for a rule token: equal, or a small misspelling of a longer rule word
// that is not itself a word of the language.
bool agree(const std::string& heard, const Characters& heardCharacters, const Characters& ruleCharacters,
           const TermDictionary::WordTest& isWord) {
    if (heardCharacters == ruleCharacters) return true;
    const long ruleLength = static_cast<long>(ruleCharacters.size());
    if (ruleLength < 5) return false;
    // Rule words of 5 characters allow 1 edit and longer ones allow 2 (8 / 3 is 2). Shorter rule
    // words returned above unless equal.
    const long tolerance = ruleLength <= 8 ? ruleLength / 3 : 2;
    const long heardLength = static_cast<long>(heardCharacters.size());
    // The length difference is a lower bound on the distance, so this cheap test runs before the
    // word test and the distance.
    if (std::abs(heardLength - ruleLength) > tolerance) return false;
    // A real word of the language is never rewritten, however close it is to a rule word.
    if (isWord(heard)) return false;
    return distanceOf(heardCharacters, ruleCharacters, static_cast<int>(tolerance)) <= tolerance;
}

std::vector<Characters> charactersOf(const std::vector<std::string>& tokens) {
    std::vector<Characters> list;
    list.reserve(tokens.size());
    for (const std::string& token : tokens) list.push_back(TermDictionary::characters(token));
    return list;
}

}  // namespace

int TermDictionary::distance(std::string_view a, std::string_view b, int bound) {
    return distanceOf(characters(a), characters(b), bound);
}

// Splits a word into edge punctuation and a core: "(гит," gives prefix "(", suffix "," and core
// "гит". The tokens are the folded core split at hyphens.
TermDictionary::Piece::Piece(TimedWord word) : original(std::move(word)) {
    const std::string& text = original.text;
    std::vector<char32_t> points = pt::codePoints(text);
    std::size_t first = 0;
    std::size_t last = points.size();
    while (first < last && isEdgePunctuation(points[first])) ++first;
    while (last > first && isEdgePunctuation(points[last - 1])) --last;
    std::string core = pt::fromCodePoints(std::vector<char32_t>(points.begin() + first, points.begin() + last));
    if (core.empty()) {
        // A word made only of punctuation keeps all its text as suffix and has no tokens, so
        // apply() copies it through unchanged.
        suffix = pt::sanitizeUtf8(text);
    } else {
        prefix = pt::fromCodePoints(std::vector<char32_t>(points.begin(), points.begin() + first));
        suffix = pt::fromCodePoints(std::vector<char32_t>(points.begin() + last, points.end()));
    }
    tokens = splitAt(folded(core), "-");
    characters = charactersOf(tokens);
    // A slash or backslash anywhere marks a path-like word that no rule may touch.
    isProtected = text.find('/') != std::string::npos || text.find('\\') != std::string::npos;
}

std::vector<TermDictionary::Rule> TermDictionary::rules(const TermDictionary& dictionary) {
    std::vector<Rule> list;
    for (const TermEntry& entry : dictionary.entries) {
        if (!entry.isEnabled) continue;
        std::string key = entry.id();
        if (key.empty()) continue;
        std::string written = textedges::trimmedHorizontal(entry.written);
        if (written.empty()) continue;
        // Spaces and hyphens both split keys, so "черри пик" and "черри-пик" give the same tokens
        // and can match either two words or one hyphenated word.
        std::vector<std::string> tokens = splitAt(key, " -");
        if (tokens.empty()) continue;
        std::vector<Characters> tokenCharacters = charactersOf(tokens);
        list.push_back(Rule{std::move(tokens), std::move(written), std::move(tokenCharacters)});
    }
    // The stable sort puts rules with more tokens first and keeps dictionary order among equals,
    // so "гит пуш" is tried before "гит".
    std::stable_sort(list.begin(), list.end(),
                     [](const Rule& a, const Rule& b) { return a.tokens.size() > b.tokens.size(); });
    return list;
}

std::optional<TermDictionary::Match> TermDictionary::match(const std::vector<const Rule*>& candidates,
                                                           const std::vector<Piece>& pieces, std::size_t from,
                                                           const WordTest& isWordOfTheLanguage) {
    for (const Rule* rule : candidates) {
        const std::size_t needed = rule->tokens.size();
        std::size_t consumed = 0;
        std::size_t j = from;
        bool matched = false;
        while (true) {
            if (j >= pieces.size()) break;
            const Piece& piece = pieces[j];
            if (piece.isProtected || piece.tokens.empty()) break;
            // A rule never spans punctuation between two words.
            if (j > from && (!pieces[j - 1].suffix.empty() || !piece.prefix.empty())) break;
            bool fits = true;
            for (std::size_t i = 0; i < piece.tokens.size(); ++i) {
                // A piece must fit wholly. Its tokens may not run past the rule's end, so a
                // hyphenated word with more parts than the rule has left ends the attempt.
                if (consumed + i >= needed || !agree(piece.tokens[i], piece.characters[i], rule->characters[consumed + i],
                                                     isWordOfTheLanguage)) {
                    fits = false;
                    break;
                }
            }
            if (!fits) break;
            consumed += piece.tokens.size();
            ++j;
            // A match needs the rule's tokens to end exactly at a piece boundary: "гит" then "пуш"
            // matches "гит пуш" with pieceCount 2.
            if (consumed == needed) {
                matched = true;
                break;
            }
        }
        // The first rule in candidate order wins; with the longest-first sort, that is the longest
        // rule that fits.
        if (matched) return Match{rule, j - from};
    }
    return std::nullopt;
}

std::vector<TimedWord> TermDictionary::apply(const TermDictionary& dictionary, const std::vector<TimedWord>& words,
                                             const WordTest& isWordOfTheLanguage) {
    // With the dictionary disabled or no words, the input comes back as it is.
    if (!dictionary.isEnabled || words.empty()) return words;
    const std::vector<Rule> all = rules(dictionary);
    if (all.empty()) return words;

    // Rules grouped by their first token keep their longest-first order; the full list serves misheard first words.
    std::map<std::string, std::vector<const Rule*>> groups;
    std::vector<const Rule*> everyRule;
    for (const Rule& rule : all) {
        // Pointers into all, which lives until this function returns.
        groups[rule.tokens.front()].push_back(&rule);
        everyRule.push_back(&rule);
    }

    std::vector<Piece> pieces;
    pieces.reserve(words.size());
    for (const TimedWord& word : words) pieces.emplace_back(word);

    static const std::vector<const Rule*> none;
    std::vector<TimedWord> output;
    std::size_t j = 0;
    while (j < pieces.size()) {
        const Piece& piece = pieces[j];
        // Pieces without tokens (punctuation only) never start a rule.
        if (piece.tokens.empty()) {
            output.push_back(piece.original);
            ++j;
            continue;
        }
        // Candidates are the rules whose first token equals this piece's first token. Failing
        // that, every rule is tried when the token is not a word of the language, since it may be
        // misheard. Otherwise there are none, and a known word that starts no rule stays.
        const std::vector<const Rule*>* candidates = &none;
        if (auto group = groups.find(piece.tokens.front()); group != groups.end()) {
            candidates = &group->second;
        } else if (!isWordOfTheLanguage(piece.tokens.front())) {
            candidates = &everyRule;
        }
        std::optional<Match> found = match(*candidates, pieces, j, isWordOfTheLanguage);
        if (!found) {
            output.push_back(piece.original);
            ++j;
            continue;
        }
        // The replacement keeps the first piece's leading and the last piece's trailing
        // punctuation: "(гит" "пуш)" becomes "(git push)".
        const Piece& lastPiece = pieces[j + found->pieceCount - 1];
        TimedWord word{piece.prefix + found->rule->written + lastPiece.suffix, piece.original.start, piece.original.end};
        // The merged word spans from the earliest start to the latest end among the pieces it
        // replaces.
        for (std::size_t k = j; k < j + found->pieceCount; ++k) {
            word.start = std::min(word.start, pieces[k].original.start);
            word.end = std::max(word.end, pieces[k].original.end);
        }
        output.push_back(std::move(word));
        j += found->pieceCount;
    }
    return output;
}

std::string TermDictionary::apply(const TermDictionary& dictionary, std::string_view text,
                                  const WordTest& isWordOfTheLanguage) {
    if (!dictionary.isEnabled || text.empty()) return std::string(text);
    std::vector<TimedWord> words;
    std::vector<char32_t> current;
    // Builds whitespace-separated words with zero times, so the word-list apply() does all the
    // matching.
    for (char32_t c : pt::codePoints(text)) {
        if (pt::isWhitespace(c)) {
            if (!current.empty()) words.push_back(TimedWord{pt::fromCodePoints(current), 0, 0});
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) words.push_back(TimedWord{pt::fromCodePoints(current), 0, 0});
    std::vector<TimedWord> corrected = apply(dictionary, words, isWordOfTheLanguage);
    // When nothing changed, the original text comes back with its spacing. Once anything is
    // rewritten, the words are rejoined with single spaces, and line breaks are lost.
    if (corrected == words) return std::string(text);
    std::string joined;
    for (std::size_t i = 0; i < corrected.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += corrected[i].text;
    }
    return joined;
}

}  // namespace quendel
