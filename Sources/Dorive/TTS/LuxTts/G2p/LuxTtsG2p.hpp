#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace dorive {

// The LuxTts English front end: a rule-based grapheme-to-phoneme converter over a pronunciation lexicon and an
// auxiliary table of phrases, homographs, word classes and letter names. A built converter never changes, so
// copies share one read-only table set and any number of conversions may run on it at once.
class LuxTtsG2p {
public:
    // The pronunciations of one lexicon word; every form but `mid` is optional.
    struct Row {
        std::string mid{};
        std::optional<std::string> final{};
        std::optional<std::string> unstr{};
        std::optional<std::string> vowel{};
        std::optional<std::string> pause{};
        std::optional<std::string> start{};
        std::optional<std::string> rvar{};
        bool operator==(const Row&) const = default;
    };

    // The pronunciations of one multi-word phrase.
    struct PhraseEntry {
        std::optional<std::string> mid{};
        std::optional<std::string> midcap{};
        std::optional<std::string> final{};
        std::optional<std::string> vowel{};
        std::optional<std::string> start{};
        std::optional<std::string> startcap{};
        std::optional<std::string> rvar{};
        bool atEndOnly = false;
        bool operator==(const PhraseEntry&) const = default;
    };

    using StringSet = std::unordered_set<std::string>;

    // Resource names in the SDK's own bundle.
    static constexpr std::string_view lexiconResourceName = "luxtts_en_us_lexicon.tsv";
    static constexpr std::string_view lexiconResourceExtension = "zz";
    static constexpr std::string_view auxResourceName = "luxtts_en_us_g2p_aux";
    static constexpr std::string_view auxResourceExtension = "json";

    // From the two resources of the SDK's bundle; LuxTtsError.tokenizerFailed when either is missing.
    LuxTtsG2p();
    // From a raw-deflate lexicon and the auxiliary JSON document. Read failures and JSON syntax errors pass
    // through as reported; a lexicon that does not inflate or is not UTF-8, and an auxiliary document of the
    // wrong shape, fail with LuxTtsError.tokenizerFailed.
    LuxTtsG2p(const std::filesystem::path& lexiconURL, const std::filesystem::path& auxURL);
    // Copies share the tables; moving copies too, so that no converter is ever left without them.
    LuxTtsG2p(const LuxTtsG2p&) = default;
    LuxTtsG2p& operator=(const LuxTtsG2p&) = default;

    // English text to the IPA line the LuxTts tokenizer reads: normalised first, then converted. Never throws.
    std::string phonemize(std::string_view text) const;
    // The same for text that is already normalised.
    std::string phonemizeNormalized(std::string_view text) const;

    // The word's lexicon row (as written first, then lower-cased), or none.
    const Row* lookup(std::string_view word) const;
    // A pronunciation for a word without a usable lexicon row: from a plural or possessive base, camel-case
    // parts, or letter names. Never fails; may be empty.
    std::string oovPron(std::string_view word) const;

    const std::unordered_map<std::string, Row>& entries() const { return data_->entries; }
    const std::unordered_map<std::string, PhraseEntry>& phrases() const { return data_->phrases; }
    std::size_t maxPhraseLength() const { return data_->maxPhraseLength; }
    const std::unordered_map<std::string, std::map<std::string, std::string>>& homographs() const {
        return data_->homographs;
    }
    const StringSet& verbf() const { return data_->verbf; }
    const StringSet& verbsf() const { return data_->verbsf; }
    const StringSet& nounf() const { return data_->nounf; }
    const StringSet& pastf() const { return data_->pastf; }
    const StringSet& verbextend() const { return data_->verbextend; }
    const StringSet& pauseWords() const { return data_->pauseWords; }
    const StringSet& allcapsWords() const { return data_->allcapsWords; }
    const std::unordered_map<std::string, std::string>& letters() const { return data_->letters; }

private:
    struct Data {
        std::unordered_map<std::string, Row> entries;
        std::unordered_map<std::string, PhraseEntry> phrases;
        std::size_t maxPhraseLength = 1;
        std::unordered_map<std::string, std::map<std::string, std::string>> homographs;
        StringSet verbf, verbsf, nounf, pastf, verbextend, pauseWords, allcapsWords;
        std::unordered_map<std::string, std::string> letters;
    };

    // One thing a clause is made of.
    struct Word {
        std::string text;
    };
    struct Hyph {
        std::vector<std::string> parts;
    };
    struct Literal {
        std::string text;
    };
    using Item = std::variant<Word, Hyph, Literal>;

    struct Context {
        bool atEnd = false;
        bool atStart = false;
        std::optional<std::string> nextFirstPhone{};
        bool nextIsBreak = false;
        bool stressedAfter = false;
    };
    struct Choice {
        std::string pronunciation;
        bool weak = false;  // came from the weak-form branch
    };

    std::vector<std::string> phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                             const std::vector<bool>& breakBefore) const;
    Choice selectWord(const std::string& word, const std::optional<std::string>& flag, const Context& context) const;
    std::string selectHyph(const std::vector<std::string>& parts, const std::optional<std::string>& flag,
                           const Context& context) const;
    static Choice formChoice(const Row& row, const Context& context);
    const std::string* homograph(const std::string& word, const std::optional<std::string>& flag) const;

    std::string spellLetters(std::string_view word) const;
    std::string letterName(std::string_view letter) const;
    static std::string letterNameWithStress(std::string_view name, std::string_view mark);
    static std::string suffixS(const std::string& pron);
    static std::vector<std::string> camelParts(std::string_view word);
    static std::optional<std::string> firstPhone(std::string_view pron);
    std::string oovPron(std::string_view word, bool splitCamelCase) const;

    std::shared_ptr<const Data> data_;
};

}  // namespace dorive
