#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace dorive {

// Character-level BERT tokenizer over a "vocab.txt" vocabulary (one token per line, its id the line's
// zero-based number): [CLS], one id per character, [SEP], then [PAD] to a fixed length.
class MandarinBertTokenizer {
public:
    static constexpr int defaultMaxLength = 512;

    struct Encoded {
        std::vector<std::int32_t> inputIds;
        std::vector<std::int32_t> attentionMask;
        std::vector<std::int32_t> tokenTypeIds;
        // Token index of every kept character (character i sits at i + 1); truncated characters have none.
        std::vector<std::int64_t> tokenPositionForChar;
        bool operator==(const Encoded&) const = default;
    };

    class LoadError : public platform::LocalizedError {
    public:
        enum class Kind { missingSpecialToken, emptyVocab };
        static LoadError missingSpecialToken(const std::string& token);
        static LoadError emptyVocab(const std::filesystem::path& url);
        Kind kind() const { return kind_; }
        const std::string& payload() const { return payload_; }

    private:
        LoadError(Kind kind, std::string message, std::string payload)
            : LocalizedError(std::move(message)), kind_(kind), payload_(std::move(payload)) {}
        Kind kind_;
        std::string payload_;
    };

    // Throws LoadError::missingSpecialToken naming the first of [CLS], [SEP], [PAD], [UNK] that is absent.
    explicit MandarinBertTokenizer(std::unordered_map<std::string, std::int32_t> vocab);
    // LF or CR LF line ends; every line counts but an empty last one; the last of repeated tokens wins. Throws
    // the read error, LoadError, or MandarinBertTokenizer::LoadError for an id beyond 32 bits.
    static MandarinBertTokenizer load(const std::filesystem::path& vocabURL);

    // Keeps the first maxLength - 2 characters; unknown characters become [UNK]. maxLength is at least 2.
    Encoded encode(const std::vector<std::string>& chars, int maxLength = defaultMaxLength) const;

    const std::unordered_map<std::string, std::int32_t>& vocab() const { return vocab_; }
    std::int32_t clsId() const { return clsId_; }
    std::int32_t sepId() const { return sepId_; }
    std::int32_t padId() const { return padId_; }
    std::int32_t unkId() const { return unkId_; }

private:
    std::unordered_map<std::string, std::int32_t> vocab_;
    std::int32_t clsId_ = 0;
    std::int32_t sepId_ = 0;
    std::int32_t padId_ = 0;
    std::int32_t unkId_ = 0;
};

}  // namespace dorive
