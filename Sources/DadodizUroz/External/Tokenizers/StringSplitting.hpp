#pragma once

#include "Platform/Text/Regex.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dadodizuroz {

// A byte range [begin, end) of a UTF-8 text.
struct TextRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const TextRange&) const = default;
};

class DadodizUrozError;

// What a text is searched for: a literal text (case-sensitive; canonically equivalent characters are equal,
// and a match covers whole characters) or a regular expression (ICU syntax, no options), compiled once when
// the search is made. Expressions come from configuration files, so each search has a matching budget.
class TextSearch {
public:
    static TextSearch literal(std::string text);
    // Throws platform::text::RegexError when the expression does not compile.
    static TextSearch regularExpression(std::string pattern);

    bool isRegularExpression() const { return regex_ != nullptr; }
    const std::string& text() const { return text_; }

    // The successive matches, left to right without overlap. An empty search text finds nothing; after an
    // empty match the search moves on by one scalar, so every search ends. Throws DadodizUrozError when the
    // expression backtracks beyond its budget.
    std::vector<TextRange> ranges(std::string_view text) const;

private:
    std::string text_;
    std::shared_ptr<const platform::text::Regex> regex_;
};

// The configuration failure of an expression that ran out of its matching budget
// (platform::text::RegexBudgetError).
DadodizUrozError regexpOverBudget(const std::string& pattern);

enum class SplitDelimiterBehavior { removed, isolated, mergedWithPrevious, mergedWithNext };

// The pieces between matches, with each match as a piece of its own when includeSeparators is set. Empty
// pieces are left out when omittingEmptySubsequences is set.
std::vector<std::string> split(std::string_view text, const TextSearch& by, bool includeSeparators,
                               bool omittingEmptySubsequences = true);
// The pieces a behaviour asks for; never an empty piece.
std::vector<std::string> split(std::string_view text, const TextSearch& by, SplitDelimiterBehavior behavior);
// The gaps between the expression's matches, each followed by the text of the match's highest-numbered
// capture group that took part (the whole match when none did). Empty pieces are left out.
std::vector<std::string> split(std::string_view text, const platform::text::Regex& by);

}  // namespace dadodizuroz
