#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace dozoduz {

// The ids of Whisper's special tokens in a loaded vocabulary. Every id at or above specialTokenBegin is a
// special token; ids from timeTokenBegin on are timestamps.
struct SpecialTokens {
    std::int64_t endToken = 50257;
    std::int64_t englishToken = 50259;
    std::int64_t noSpeechToken = 50362;
    std::int64_t noTimestampsToken = 50363;
    std::int64_t specialTokenBegin = 50257;
    std::int64_t startOfPreviousToken = 50361;
    std::int64_t startOfTranscriptToken = 50258;
    std::int64_t timeTokenBegin = 50364;
    std::int64_t transcribeToken = 50359;
    std::int64_t translateToken = 50358;
    std::int64_t whitespaceToken = 220;

    bool operator==(const SpecialTokens&) const = default;
};

// Token texts of each word and, aligned with them, each word's token ids.
struct WordTokens {
    std::vector<std::string> words;
    std::vector<std::vector<std::int64_t>> wordTokens;

    bool operator==(const WordTokens&) const = default;
};

// What the Whisper pipeline needs of a tokenizer.
class WhisperTokenizer {
public:
    virtual ~WhisperTokenizer() = default;
    virtual std::vector<std::int64_t> encode(const std::string& text) const = 0;
    virtual std::string decode(const std::vector<std::int64_t>& tokens) const = 0;
    virtual std::optional<std::int64_t> convertTokenToId(const std::string& token) const = 0;
    virtual std::optional<std::string> convertIdToToken(std::int64_t id) const = 0;
    virtual const SpecialTokens& specialTokens() const = 0;
    virtual const std::set<std::int64_t>& allLanguageTokens() const = 0;
    // Every id falls into exactly one word, in order (ids that end in an unfinished character are dropped).
    virtual WordTokens splitToWordTokens(const std::vector<std::int64_t>& tokenIds) const = 0;
};

}  // namespace dozoduz
