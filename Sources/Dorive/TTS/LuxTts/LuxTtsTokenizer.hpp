#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dorive {

// Maps phoneme text to the LuxTts text encoder's token ids, one Unicode scalar per token, from the model's
// "tokens.txt" (token, tab, decimal id per line; "_" is the pad token).
class LuxTtsTokenizer {
public:
    // Throws LuxTtsError::tokenizerFailed for an unreadable or malformed table.
    explicit LuxTtsTokenizer(const std::filesystem::path& tokensFile);

    // Ids of the scalars of the text; unknown scalars are dropped with one warning naming them.
    std::vector<std::int64_t> tokenIds(std::string_view phonemes) const;
    // Ids of whole strings; unknown strings are dropped silently.
    std::vector<std::int64_t> tokenIds(const std::vector<std::string>& tokens) const;

    const std::unordered_map<std::string, std::int64_t>& tokenToId() const { return tokenToId_; }
    std::int64_t padId() const { return padId_; }
    std::size_t vocabSize() const { return tokenToId_.size(); }

private:
    std::unordered_map<std::string, std::int64_t> tokenToId_;
    std::int64_t padId_ = 0;
};

}  // namespace dorive
