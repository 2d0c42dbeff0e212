#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"
#include "Platform/Text/Regex.hpp"

#include <array>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace dorive {

// Byte-level byte-pair encoding configured from a "tokenizer.json" (the small part of that format the NeuTts
// language model needs). Immutable after construction; encode() may run on any thread.
class NeuTtsBpeTokenizer {
public:
    class TokenizerError : public platform::LocalizedError {
    public:
        enum class Kind { malformedTokenizerJson };
        static TokenizerError malformedTokenizerJson(std::string reason);
        Kind kind() const { return Kind::malformedTokenizerJson; }
        const std::string& reason() const { return reason_; }

    private:
        explicit TokenizerError(std::string reason);
        std::string reason_;
    };

    // The split pattern used when the file names none.
    static const std::string defaultSplitPattern;

    // Throws platform::files::FileError when unreadable, nlohmann::json::exception when not JSON,
    // TokenizerError for a missing vocabulary or merge list, platform::text::RegexError for a bad pattern.
    explicit NeuTtsBpeTokenizer(const std::filesystem::path& tokenizerJsonURL);

    // The identifiers of the text's pieces; symbols the vocabulary lacks are dropped. Special-token texts in
    // the input are encoded as ordinary characters. A split pattern that backtracks beyond its matching budget
    // fails with TokenizerError.
    std::vector<int> encode(const std::string& text) const;

    // Token text (byte-level characters) to identifier.
    const std::unordered_map<std::string, int> vocab;
    // Special and added tokens, by their content.
    const std::unordered_map<std::string, int> addedTokens;
    // "left right" to the merge's rank.
    const std::unordered_map<std::string, int> mergeRank;
    const platform::text::Regex splitRegex;
    // The character (UTF-8) standing for each byte value.
    const std::array<std::string, 256> byteChars;

private:
    struct Tables;
    explicit NeuTtsBpeTokenizer(Tables tables);
    static Tables readTables(const std::filesystem::path& tokenizerJsonURL);

    std::vector<std::string> bpe(std::vector<std::string> symbols) const;
    std::vector<std::string> mapBytes(const std::string& piece) const;
    static std::array<std::string, 256> bytesToUnicode();
};

}  // namespace dorive
