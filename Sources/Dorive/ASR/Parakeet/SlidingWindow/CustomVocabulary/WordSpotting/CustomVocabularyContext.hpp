#pragma once

#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dorive {

// One vocabulary entry: the written form to put into transcripts and what helps to find it.
struct CustomVocabularyTerm {
    std::string text;
    std::optional<float> weight;                        // carried, read by nothing here
    std::optional<std::vector<std::string>> aliases;    // absent rather than empty
    std::optional<std::vector<std::int64_t>> tokenIds;  // used where ctcTokenIds are absent
    std::optional<std::vector<std::int64_t>> ctcTokenIds;
    std::optional<float> minSimilarity;  // within 0...1 when present
    std::string textLowercased;          // derived from text (full lower-casing, no locale)

    // Clamps minSimilarity to 0...1 and derives textLowercased; every construction path comes through here.
    explicit CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                                  std::optional<std::vector<std::string>> aliases = std::nullopt,
                                  std::optional<std::vector<std::int64_t>> tokenIds = std::nullopt,
                                  std::optional<std::vector<std::int64_t>> ctcTokenIds = std::nullopt,
                                  std::optional<float> minSimilarity = std::nullopt);

    // Decoded from a term object (see from_json below).
    static CustomVocabularyTerm fromJson(const nlohmann::ordered_json& json);

    bool operator==(const CustomVocabularyTerm&) const = default;
};

// The JSON vocabulary document; the settings are absent when the file leaves them out.
struct CustomVocabularyConfig {
    std::optional<float> alpha;
    std::vector<CustomVocabularyTerm> terms;
    std::optional<float> minCtcScore;
    std::optional<float> minSimilarity;
    std::optional<float> minCombinedConfidence;
    std::optional<std::int64_t> minTermLength;
    bool operator==(const CustomVocabularyConfig&) const = default;
};

// Keys as the file names them; a wrong type, a missing "text" or "terms" throws nlohmann::json's error, a null
// counts as missing, unknown keys are ignored. Encoding writes present values only, in key order.
void to_json(nlohmann::ordered_json& json, const CustomVocabularyTerm& term);
void from_json(const nlohmann::ordered_json& json, CustomVocabularyTerm& term);
void to_json(nlohmann::ordered_json& json, const CustomVocabularyConfig& config);
void from_json(const nlohmann::ordered_json& json, CustomVocabularyConfig& config);

// A loaded vocabulary: sanitised terms in file order and the vocabulary-wide settings.
struct CustomVocabularyContext {
    std::vector<CustomVocabularyTerm> terms;
    float alpha = 0.5f;
    float minCtcScore = -12.0f;
    float minSimilarity = 0.52f;
    float minCombinedConfidence = 0.54f;
    std::int64_t minTermLength = 3;  // terms with fewer characters are not spotted

    bool operator==(const CustomVocabularyContext&) const = default;

    // A JSON document. Read failures throw platform::files::FileError, malformed documents nlohmann::json's error.
    static CustomVocabularyContext load(const std::filesystem::path& from);
    // One term per line, "term: alias, alias" and "# comment" lines; every term weighs 10. Invalid UTF-8 throws
    // platform::files::FileError.
    static CustomVocabularyContext loadFromSimpleFormat(const std::filesystem::path& from);
    // JSON when the first byte after blanks (and a byte-order mark) is "{", the text format otherwise.
    static CustomVocabularyContext loadVocabularyFile(const std::filesystem::path& at);

    struct WithModels;
    // Fetches and loads the CTC models of the variant, reads the vocabulary and fills each term's CTC token ids
    // (terms that tokenise to nothing are dropped). Blocks; failures of each step propagate.
    static WithModels loadWithCtcTokens(const std::string& from, CtcModelVariant ctcVariant);

    // Control characters, tabs and line breaks removed (plain spaces kept) when any control or format character
    // is present; the warnings name what looked suspicious.
    struct Sanitized {
        std::string sanitized;
        std::vector<std::string> warnings;
    };
    static Sanitized sanitizeVocabularyTerm(const std::string& text);
};

struct CustomVocabularyContext::WithModels {
    CustomVocabularyContext vocab;
    CtcModels models;
};

}  // namespace dorive
