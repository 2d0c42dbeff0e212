#pragma once

#include "Dorive/ASR/Shared/Tokenizer.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>

namespace dorive {

struct NemotronMultilingualDecoded {
    std::string text;
    std::optional<std::string> detectedLanguage;  // the first language tag's code, without brackets
    bool operator==(const NemotronMultilingualDecoded&) const = default;
};

// The multilingual vocabulary: ordinary pieces and language tags such as "<de>". Decoding keeps the tags out
// of the text and reports the first one as the spoken language. Immutable, so engines share one.
class NemotronMultilingualTokenizer {
public:
    // Throws what the vocabulary reader throws.
    NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath, std::set<std::int64_t> langTagTokenIds);

    NemotronMultilingualDecoded decode(std::span<const std::int64_t> ids) const;
    std::optional<std::string> rawToken(std::int64_t id) const { return base_.rawToken(id); }
    // Every id with its raw piece.
    const std::map<std::int64_t, std::string>& vocabulary() const { return base_.vocabulary(); }
    // The id whose piece is exactly "<" + code + ">", or none.
    std::optional<std::int64_t> langTagTokenId(const std::string& language) const;
    const std::set<std::int64_t>& langTagTokenIds() const { return langTagTokenIds_; }

    // "<xx>" as "xx"; "<>" as ""; any other text unchanged (characters, not bytes).
    static std::string stripAngleBrackets(const std::string& piece);

private:
    Tokenizer base_;
    std::set<std::int64_t> langTagTokenIds_;
};

}  // namespace dorive
