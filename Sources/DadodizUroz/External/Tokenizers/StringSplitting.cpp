/*
 * Finds a literal text or a regular expression in UTF-8 text and cuts the text into pieces at the
 * matches. A TextSearch holds either a literal or a compiled, bounded-work expression; ranges()
 * yields non-overlapping byte ranges from left to right, and the first two split overloads turn
 * those ranges into pieces under different delimiter rules. A literal uses a byte search when both
 * texts qualify, and otherwise compares whole characters by canonical key. An expression that
 * exceeds its matching budget in ranges() is reported as a configuration error.
 */
#include "DadodizUroz/External/Tokenizers/StringSplitting.hpp"

#include "DadodizUroz/External/Tokenizers/DadodizUrozError.hpp"
#include "DadodizUroz/External/Tokenizers/TokenizerText.hpp"

#include <algorithm>

namespace dadodizuroz {

TextSearch TextSearch::literal(std::string text) {
    TextSearch search;
    search.text_ = std::move(text);
    return search;
}

TextSearch TextSearch::regularExpression(std::string pattern) {
    TextSearch search;
    // The pattern text is kept as well, for the budget error message.
    search.regex_ = std::make_shared<const platform::text::Regex>(pattern, platform::text::Regex::Options{.boundedWork = true});
    search.text_ = std::move(pattern);
    return search;
}

std::vector<TextRange> TextSearch::ranges(std::string_view text) const {
    std::vector<TextRange> found;
    if (regex_) {
        try {
            for (const auto& match : regex_->allMatches(text)) found.push_back({match.begin(), match.end()});
        } catch (const platform::text::RegexBudgetError&) {
            // The budget error becomes a configuration error naming the pattern.
            throw regexpOverBudget(text_);
        }
        return found;
    }
    // An empty needle would be found at every position without the search moving on, so it finds
    // nothing.
    if (text_.empty()) return found;
    if (tokenizertext::isSimpleText(text) && tokenizertext::isSimpleText(text_)) {
        // The search resumes after each match, so "aaaa" by "aa" gives [0,2) and [2,4).
        for (std::size_t at = text.find(text_); at != std::string_view::npos; at = text.find(text_, at + text_.size())) {
            found.push_back({at, at + text_.size()});
        }
        return found;
    }
    // Character by character, canonically equivalent characters being equal: a match covers whole
    // characters, so "e" does not match inside a decomposed "é" and a precomposed pattern finds a decomposed
    // text.
    const auto characters = tokenizertext::characters(text);
    std::vector<std::string> keys;
    keys.reserve(characters.size());
    for (auto character : characters) keys.push_back(tokenizertext::canonicalKey(character));
    std::vector<std::string> patternKeys;
    for (auto character : tokenizertext::characters(text_)) patternKeys.push_back(tokenizertext::canonicalKey(character));
    const std::size_t m = patternKeys.size();
    // Written as i + m <= size so there is no unsigned underflow when the text has fewer
    // characters than the pattern.
    for (std::size_t i = 0; i + m <= keys.size();) {
        if (std::equal(patternKeys.begin(), patternKeys.end(), keys.begin() + static_cast<std::ptrdiff_t>(i))) {
            // Byte offsets come from where each character view starts inside text, so a match
            // spans whole characters.
            const auto begin = static_cast<std::size_t>(characters[i].data() - text.data());
            const auto& last = characters[i + m - 1];
            found.push_back({begin, static_cast<std::size_t>(last.data() - text.data()) + last.size()});
            // Skipping the whole match keeps matches from overlapping.
            i += m;
        } else {
            ++i;
        }
    }
    return found;
}

DadodizUrozError regexpOverBudget(const std::string& pattern) {
    return DadodizUrozError::invalidConfiguration("Regexp needs too much matching work: " + pattern);
}

std::vector<std::string> split(std::string_view text, const TextSearch& by, bool includeSeparators,
                               bool omittingEmptySubsequences) {
    std::vector<std::string> pieces;
    std::size_t previousEnd = 0;
    for (const auto& range : by.ranges(text)) {
        // Example: "a,,b" split on "," gives ["a", "b"] when omitting empties, and ["a", "", "b"]
        // otherwise.
        if (range.begin > previousEnd || !omittingEmptySubsequences) {
            pieces.emplace_back(text.substr(previousEnd, range.begin - previousEnd));
        }
        if (includeSeparators && (range.end > range.begin || !omittingEmptySubsequences)) {
            pieces.emplace_back(text.substr(range.begin, range.end - range.begin));
        }
        previousEnd = range.end;
    }
    // The text after the last match; with empties kept, a text ending in a separator gets a
    // trailing empty piece.
    if (previousEnd < text.size() || !omittingEmptySubsequences) pieces.emplace_back(text.substr(previousEnd));
    return pieces;
}

std::vector<std::string> split(std::string_view text, const TextSearch& by, SplitDelimiterBehavior behavior) {
    switch (behavior) {
        case SplitDelimiterBehavior::removed: return split(text, by, false, true);
        case SplitDelimiterBehavior::isolated: return split(text, by, true, true);
        // Each match stays with the text before it: "a-b-" on "-" gives ["a-", "b-"].
        case SplitDelimiterBehavior::mergedWithPrevious: {
            std::vector<std::string> pieces;
            std::size_t start = 0;
            for (const auto& range : by.ranges(text)) {
                if (range.end > start) pieces.emplace_back(text.substr(start, range.end - start));
                // start never moves backwards.
                start = std::max(start, range.end);
            }
            if (start < text.size()) pieces.emplace_back(text.substr(start));
            return pieces;
        }
        // Each piece after the first starts at a match: "a-b" on "-" gives ["a", "-b"]; a match at
        // offset 0 does not produce an empty first piece.
        case SplitDelimiterBehavior::mergedWithNext: {
            std::vector<std::string> pieces;
            if (text.empty()) return pieces;
            std::size_t start = 0;
            for (const auto& range : by.ranges(text)) {
                if (range.begin > start) {
                    pieces.emplace_back(text.substr(start, range.begin - start));
                    start = range.begin;
                }
            }
            if (start < text.size()) pieces.emplace_back(text.substr(start));
            return pieces;
        }
    }
    // Reached only for a value outside the four named behaviours.
    return {};
}

std::vector<std::string> split(std::string_view text, const platform::text::Regex& by) {
    const auto matches = by.allMatches(text);
    std::vector<std::string> pieces;
    if (matches.empty()) {
        // With no match the text is one piece, and an empty text gives none.
        if (!text.empty()) pieces.emplace_back(text);
        return pieces;
    }
    std::size_t previousEnd = 0;
    for (const auto& match : matches) {
        if (match.begin() > previousEnd) pieces.emplace_back(text.substr(previousEnd, match.begin() - previousEnd));
        std::string contribution = match.text();
        // Counts down from the last group to group 1 (group 0 is the whole match), taking the
        // first that matched: for "(a)|(b)" matching "b", group 2 gives "b".
        for (std::size_t group = match.groups.size(); group-- > 1;) {
            if (match.groups[group].matched) {
                contribution = match.groups[group].text;
                break;
            }
        }
        // Empty matches and empty groups add no piece.
        if (!contribution.empty()) pieces.push_back(std::move(contribution));
        previousEnd = match.end();
    }
    if (previousEnd < text.size()) pieces.emplace_back(text.substr(previousEnd));
    return pieces;
}

}  // namespace dadodizuroz
