#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dorive {

// The pinyin dictionaries of the Mandarin front end: multi-character words with one tone-marked reading per
// character, and single characters (by Unicode scalar) with their candidate readings, the first being the
// default. Loaded from "pinyin_phrases.bin" and "pinyin_single.bin"; immutable once built.
class MandarinPinyinDict {
public:
    using Phrases = std::unordered_map<std::string, std::vector<std::string>>;
    using Singles = std::unordered_map<std::uint32_t, std::vector<std::string>>;

    // A file that ends inside a record, or holds a text that is not UTF-8; the payload names where.
    class LoadError : public platform::LocalizedError {
    public:
        enum class Kind { truncated };
        static LoadError truncated(std::string where);
        Kind kind() const { return Kind::truncated; }
        const std::string& payload() const { return payload_; }

    private:
        explicit LoadError(std::string payload);
        std::string payload_;
    };

    // Phrase keys are kept composed (NFC), so look-ups match canonically equivalent text.
    MandarinPinyinDict(Phrases phrases, Singles singles);

    // Reads and parses the singles file, then the phrases file. Throws the file error or LoadError.
    static MandarinPinyinDict load(const std::filesystem::path& singlesURL, const std::filesystem::path& phrasesURL);
    // Records to the end of the data: code point (u32 LE), count, then count times (length byte, UTF-8).
    static Singles parseSingles(std::span<const std::uint8_t> data);
    // Records to the end of the data: key length (u16 LE), key (UTF-8), count, then the syllables as above.
    static Phrases parsePhrases(std::span<const std::uint8_t> data);

    const Phrases& phrases() const { return phrases_; }
    const Singles& singles() const { return singles_; }
    // The longest phrase key in user-perceived characters, at least 1.
    int maxPhraseCharCount() const { return maxPhraseCharCount_; }

    // The readings of a word (compared canonically), or null.
    const std::vector<std::string>* phrase(std::string_view word) const;
    // The candidate readings of a scalar, or null.
    const std::vector<std::string>* single(std::uint32_t scalar) const;

private:
    Phrases phrases_;
    Singles singles_;
    int maxPhraseCharCount_ = 1;
};

}  // namespace dorive
