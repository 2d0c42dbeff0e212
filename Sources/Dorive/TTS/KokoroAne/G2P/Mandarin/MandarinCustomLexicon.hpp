#pragma once

#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace dorive {

// The caller's Mandarin pronunciations: a word and the exact tokens to speak for it, pinyin syllables (still
// subject to tone sandhi and erhua) or phonemes written in the model's bopomofo alphabet. Consulted before
// every dictionary. Immutable; copies share the entries.
class MandarinCustomLexicon {
public:
    // Phonemes copied to the output unchanged.
    struct Bopomofo {
        std::string text;
        bool operator==(const Bopomofo&) const = default;
    };
    using Token = std::variant<MandarinPinyinNormalizer::Syllable, Bopomofo>;
    using Entries = std::unordered_map<std::string, std::vector<Token>>;

    struct Match {
        std::size_t length = 0;  // characters covered
        const std::vector<Token>* tokens = nullptr;
    };

    MandarinCustomLexicon();
    // Stores the entries unchecked (keys kept composed).
    explicit MandarinCustomLexicon(const Entries& entries);
    // Checks and parses every word's token texts ("zi4", "lv3", "@ㄓ中1"). Throws
    // KokoroAneError::inputProcessingFailed naming the word and the fault.
    static MandarinCustomLexicon fromTokenTexts(const std::map<std::string, std::vector<std::string>>& entries);
    // One entry per line: the word, then its tokens, separated by white space; blank lines and lines starting
    // with # are skipped. Errors name the line (counting every line from 1).
    static MandarinCustomLexicon parse(std::string_view text);
    // parse() of a UTF-8 file. Throws the read error, or inputProcessingFailed for bytes that are not UTF-8.
    static MandarinCustomLexicon load(const std::filesystem::path& from);
    static const MandarinCustomLexicon& empty();

    const Entries& entries() const { return *entries_; }
    // The longest key in user-perceived characters; 0 when empty.
    int maxKeyCharCount() const { return maxKeyCharCount_; }
    std::size_t count() const { return entries_->size(); }
    bool isEmpty() const { return entries_->empty(); }

    // This lexicon's entries, overwritten by the other's for the words both hold.
    MandarinCustomLexicon merged(const MandarinCustomLexicon& other) const;
    // The longest entry whose word equals the characters from `from` on, or none. The tokens live as long
    // as this lexicon.
    std::optional<Match> longestMatch(const std::vector<std::string>& characters, std::size_t from) const;

    bool operator==(const MandarinCustomLexicon& other) const;

private:
    static Token parseToken(const std::string& token, const std::string& word);
    static void validateBopomofo(const std::string& body, const std::string& word);

    std::shared_ptr<const Entries> entries_;
    int maxKeyCharCount_ = 0;
};

}  // namespace dorive
