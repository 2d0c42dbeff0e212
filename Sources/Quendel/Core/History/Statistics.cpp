/*
 * Tallies history entries: dictations by count, words by splitting on white space, characters by
 * grapheme clusters, and screenshots by counting shot paths.
 */
#include "Quendel/Core/History/Statistics.hpp"

#include "Platform/Text/Unicode.hpp"

#include <cmath>

namespace quendel {

std::int64_t Statistics::countWords(std::string_view text) {
    std::int64_t count = 0;
    bool inPiece = false;
    bool pieceCounts = false;
    for (char32_t c : platform::text::codePoints(text)) {
        if (platform::text::isWhitespace(c)) {
            // A piece ends at white space and counts only if it held a letter or number, so "a -
            // b" gives 2.
            if (inPiece && pieceCounts) ++count;
            inPiece = pieceCounts = false;
            continue;
        }
        inPiece = true;
        if (platform::text::isLetter(c) || platform::text::isNumber(c)) pieceCounts = true;
    }
    // The last piece has no white space after it to close it.
    if (inPiece && pieceCounts) ++count;
    return count;
}

std::int64_t Statistics::minutesSaved() const {
    // Halves round away from zero: 20 words give 1 minute, 60 give 2 and 19 give 0.
    return static_cast<std::int64_t>(std::llround(static_cast<double>(words) / 40.0));
}

Statistics Statistics::from(const std::vector<HistoryEntry>& entries, std::optional<HistoryEntry::Date> since) {
    Statistics statistics;
    for (const HistoryEntry& entry : entries) {
        if (since && entry.date < *since) continue;
        ++statistics.dictations;
        statistics.words += countWords(entry.text);
        statistics.characters += static_cast<std::int64_t>(platform::text::graphemeCount(entry.text));
        statistics.screenshots += static_cast<std::int64_t>(entry.shots.size());
    }
    return statistics;
}

}  // namespace quendel
