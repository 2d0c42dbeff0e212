#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace dorive {

// Text to the character identifiers the Supertonic3 models read: each chunk is normalised, wrapped in its
// language tag and mapped scalar by scalar through the table that ships with the models
// ("unicode_indexer.json": entry i is the identifier of the scalar whose value is i). Immutable; any thread.
class Supertonic3UnicodeProcessor {
public:
    struct Encoded {
        std::vector<std::vector<std::int64_t>> ids;      // one row of 128 per text
        std::vector<std::vector<std::vector<float>>> mask;  // per text one row of 128: 1 on the text, 0 after
    };

    explicit Supertonic3UnicodeProcessor(std::vector<std::int64_t> indexer) : indexer_(std::move(indexer)) {}

    // The table of "unicode_indexer.json": one JSON array of integers. Throws
    // Supertonic3Error::unicodeIndexerLoadFailed with the reason when the file is missing, unreadable or other JSON.
    static std::vector<std::int64_t> readIndexer(const std::filesystem::path& file);

    // Texts and languages paired by position. Throws Supertonic3Error: unsupportedLanguage for a code outside
    // the 32, emptyText when nothing is left of a text after normalisation, textTooLong when a tagged text
    // holds more than 128 scalars (it would be cut and its end lost; the manager splits such chunks first).
    // A scalar outside the table is -1.
    Encoded encode(const std::vector<std::string>& texts, const std::vector<std::string>& languages) const;

    // The normalised text in its tags, "<en>Hello world.</en>".
    static std::string preprocess(const std::string& text, const std::string& lang);
    // Scalars of the tagged text.
    static std::int64_t taggedLength(const std::string& text, const std::string& lang);

    // The chunk as pieces cut at white space whose tagged texts fit 128 scalars each, in order; the chunk
    // itself when it fits. Pieces that normalise to nothing are dropped. Throws Supertonic3Error::textTooLong
    // for a single word that cannot fit, unsupportedLanguage for an unknown code.
    static std::vector<std::string> fittingPieces(const std::string& chunk, const std::string& lang);

    // Per length one row of maxLen values: min(length, maxLen) ones, then zeros.
    static std::vector<std::vector<std::vector<float>>> mask(const std::vector<std::int64_t>& from, std::int64_t maxLen);

    const std::vector<std::int64_t>& indexer() const { return indexer_; }

private:
    std::vector<std::int64_t> indexer_;
};

}  // namespace dorive
