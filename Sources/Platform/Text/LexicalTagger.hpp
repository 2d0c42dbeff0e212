#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform::text {

// Word classes of a lexical-class tagging scheme.
enum class LexicalClass {
    noun, verb, adjective, adverb, pronoun, determiner, particle, preposition, number, conjunction, interjection,
    otherWord,
};

// Tells the lexical class of the word at a position of a text.
class LexicalTagger {
public:
    virtual ~LexicalTagger() = default;

    // The class of the word (a run of letters, digits and apostrophes) that contains the byte offset `position` of
    // `text`; nothing when no word is there.
    virtual std::optional<LexicalClass> lexicalClass(std::string_view text, std::size_t position) const = 0;
};

// English word classes from WordNet's index files (Debian's wordnet-base): a word takes the class with the most
// tagged senses (ties go to the class with more senses, then noun, verb, adjective, adverb); a short list of
// function words (articles, pronouns, prepositions, conjunctions, particles, auxiliaries) comes first; inflected
// forms are found through WordNet's exception lists and suffix rules. Words it does not know are `otherWord`,
// numerals `number`. Files that are missing or malformed leave those entries out; nothing fails.
class WordNetLexicalTagger final : public LexicalTagger {
public:
    static constexpr const char* kDefaultFolder = "/usr/share/wordnet";

    explicit WordNetLexicalTagger(const std::filesystem::path& folder = kDefaultFolder);

    // One tagger over the default folder, loaded on first use and shared.
    static std::shared_ptr<const WordNetLexicalTagger> shared();

    std::optional<LexicalClass> lexicalClass(std::string_view text, std::size_t position) const override;

    // The class of one word, compared without regard to case.
    LexicalClass classOfWord(std::string_view word) const;

    // The number of distinct words read from the index files.
    std::size_t wordCount() const { return counts_.size(); }

private:
    struct SenseCounts {
        int tagged[4] = {0, 0, 0, 0};  // noun, verb, adjective, adverb
        int senses[4] = {0, 0, 0, 0};
    };

    std::optional<LexicalClass> lookUp(const std::string& lemma, int part) const;
    std::optional<LexicalClass> bestClass(const std::string& lemma) const;

    std::unordered_map<std::string, SenseCounts> counts_;
    std::unordered_map<std::string, std::string> exceptions_[4];
};

}  // namespace platform::text
