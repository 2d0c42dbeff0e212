#pragma once

#include "Quendel/Core/PostProcessing/TimedWord.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quendel {

// One user rule: what the engine writes (one or more words) and what replaces it.
struct TermEntry {
    std::string heard;
    std::string written;
    bool isEnabled = true;

    // The identity of the term: `heard` lower-cased with "ё" folded to "е". Equal ids are the same term.
    std::string id() const;
    // Any text folded as identities are: lower-cased without a locale, "ё" as "е".
    static std::string identity(std::string_view text);

    bool operator==(const TermEntry&) const = default;

    // {"heard", "written", "isEnabled"}, every key always written. Decoding is lenient: a missing or
    // unreadable text is empty, a missing or unreadable switch is true; only a value that is not an object
    // throws (nlohmann::json::type_error).
    nlohmann::json encode() const;
    static TermEntry decode(const nlohmann::json& json);
};

// The user's term dictionary: rules from heard to written forms applied to every recognised transcript.
// Matching is on lower-cased word tokens, may span several words (never across punctuation), and tolerates
// small misspellings of longer rule words unless the word test says the heard word is a real word.
struct TermDictionary {
    // Tells whether a token (lower-cased, "ё" folded, edge punctuation removed) is a word of the language.
    using WordTest = std::function<bool(const std::string&)>;

    bool isEnabled = true;
    std::vector<TermEntry> entries = defaultEntries();

    bool operator==(const TermDictionary&) const = default;

    std::size_t enabledCount() const;

    // The 80 built-in rules of a new installation, all enabled, in order.
    static const std::vector<TermEntry>& defaultEntries();
    // The ids of the built-in rules (tells them from the user's own).
    static const std::set<std::string>& defaultIdentifiers();
    // Unicode punctuation and symbols (categories P and S): stripped from a word's edges before matching.
    static bool isEdgePunctuation(char32_t codePoint);

    // {"isEnabled", "entries"}. Decoding: a missing or unreadable switch is true; missing, null or unreadable
    // entries (any element that is not an object) give the defaults, while a present list, even empty,
    // replaces them; the list is cleaned (see cleaned()). Throws nlohmann::json::type_error only for a
    // value that is not an object, so the settings document can keep its default.
    nlohmann::json encode() const;
    static TermDictionary decode(const nlohmann::json& json);
    // Drops entries with an empty id or a written form that is blank after trimming horizontal white space,
    // then all but the first of entries with equal ids. The kept entries are not trimmed.
    static std::vector<TermEntry> cleaned(std::vector<TermEntry> entries);

    // Rewrites the words. A rewritten run of words becomes one word spanning their times, keeping the
    // punctuation before the first and after the last. Disabled dictionary or no words: unchanged.
    static std::vector<TimedWord> apply(const TermDictionary& dictionary, const std::vector<TimedWord>& words,
                                        const WordTest& isWordOfTheLanguage);
    // Rewrites a text split at white space. When nothing changes the text comes back byte for byte;
    // otherwise the words are joined with single spaces.
    static std::string apply(const TermDictionary& dictionary, std::string_view text,
                             const WordTest& isWordOfTheLanguage);

    // Levenshtein distance over user-perceived characters (compared by canonical equivalence). The result is
    // exact when at most `bound`; otherwise some value above `bound`. An empty side gives the other's length.
    static int distance(std::string_view a, std::string_view b, int bound);

    // An enabled entry prepared for matching.
    // A token as user-perceived characters, each in canonical composed form (so canonically equivalent
    // spellings compare equal); prepared once per rule and piece, since matching compares them often.
    using Characters = std::vector<std::string>;
    static Characters characters(std::string_view token);

    struct Rule {
        std::vector<std::string> tokens;  // at least one
        std::string written;
        std::vector<Characters> characters;  // of each token
    };

    // One recognised word prepared for matching.
    struct Piece {
        explicit Piece(TimedWord word);

        TimedWord original;
        std::string prefix;  // punctuation and symbols before the core
        std::string suffix;  // punctuation and symbols after the core
        std::vector<std::string> tokens;  // the core lower-cased, "ё" folded, split at hyphens
        std::vector<Characters> characters;  // of each token
        bool isProtected = false;  // holds a slash or backslash (a path, a URL): never rewritten
    };

    struct Match {
        const Rule* rule = nullptr;
        std::size_t pieceCount = 0;
    };

    // The enabled entries as rules, longest first (entry order among equals).
    static std::vector<Rule> rules(const TermDictionary& dictionary);
    // The first candidate rule that matches the pieces starting at `from`, with the number of pieces it covers.
    static std::optional<Match> match(const std::vector<const Rule*>& candidates, const std::vector<Piece>& pieces,
                                      std::size_t from, const WordTest& isWordOfTheLanguage);
};

void to_json(nlohmann::json& json, const TermEntry& entry);
void from_json(const nlohmann::json& json, TermEntry& entry);
void to_json(nlohmann::json& json, const TermDictionary& dictionary);
void from_json(const nlohmann::json& json, TermDictionary& dictionary);

}  // namespace quendel
