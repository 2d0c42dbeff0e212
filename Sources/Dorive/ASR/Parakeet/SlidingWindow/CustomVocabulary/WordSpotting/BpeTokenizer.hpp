#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dorive {

// The byte-pair tables of a "tokenizer.json" and the fixed encoding the CTC keyword spotter needs: lower-casing,
// NFKC, "▁" word-boundary marks, grapheme clusters as the first pieces, and a plain merge loop. Immutable once
// loaded; safe to share between threads.
class BpeTokenizer {
public:
    class Error : public platform::LocalizedError {
    public:
        enum class Kind { fileNotFound, invalidJSON, missingField, unsupportedTokenizerType };
        static Error fileNotFound(const std::filesystem::path& file);
        static Error invalidJSON(std::string message);
        static Error missingField(std::string keyPath);
        static Error unsupportedTokenizerType(std::string type);
        Kind kind() const { return kind_; }
        // The file's path, the message, the key path or the type found.
        const std::string& payload() const { return payload_; }

    private:
        Error(Kind kind, std::string description, std::string payload);
        Kind kind_;
        std::string payload_;
    };

    // Reads <folder>/tokenizer.json. Read and JSON parse failures are thrown as they come.
    static std::shared_ptr<const BpeTokenizer> load(const std::filesystem::path& from);

    // One id per final piece: the added token, else the vocabulary's, else "<unk>"'s, else 0. No special ids are
    // ever added (the flag is accepted for callers that pass it).
    std::vector<std::int64_t> encode(const std::string& text, bool addSpecialTokens, bool prependWordBoundary) const;

    const std::unordered_map<std::string, std::int64_t>& vocab() const { return vocab_; }
    const std::vector<std::pair<std::string, std::string>>& merges() const { return merges_; }
    const std::unordered_map<std::string, std::int64_t>& addedTokens() const { return addedTokens_; }

private:
    std::int64_t idOf(const std::string& piece) const;

    std::unordered_map<std::string, std::int64_t> vocab_;
    std::vector<std::pair<std::string, std::string>> merges_;
    std::unordered_map<std::string, std::int64_t> addedTokens_;
    std::map<std::pair<std::string, std::string>, std::size_t> ranks_;  // first rank of each pair
};

}  // namespace dorive
