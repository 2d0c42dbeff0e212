#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace dorive {

// The id-to-piece vocabulary of a model repository ("vocab.json", or the Nemotron "tokenizer.json"): a JSON
// object from decimal token id to piece, "▁" marking a word start. Turns ids back into text; it does not
// encode. Immutable once read.
class Tokenizer {
public:
    // Throws the platform's file error when the file cannot be read, platform::JsonError for text
    // that is not JSON, and ASRError (processingFailed) when the top level is not an object of texts. Keys
    // that are not decimal integers (an optional sign, then ASCII digits, within 64 bits) are skipped.
    explicit Tokenizer(const std::filesystem::path& vocabPath);

    // Pieces of the known ids joined, every "▁" as a space, horizontal white space trimmed at both ends.
    std::string decode(std::span<const std::int64_t> ids) const;
    std::optional<std::string> piece(std::int64_t id) const;
    std::optional<std::string> rawToken(std::int64_t id) const { return piece(id); }

    // The table every lookup uses.
    const std::map<std::int64_t, std::string>& vocabulary() const { return idToToken_; }
    // The file's object as read.
    const std::map<std::string, std::string>& vocab() const { return vocab_; }

    // The id a vocabulary key stands for, or none for a key that is not a decimal integer.
    static std::optional<std::int64_t> parseId(std::string_view key);

private:
    std::map<std::string, std::string> vocab_;
    std::map<std::int64_t, std::string> idToToken_;
};

}  // namespace dorive
