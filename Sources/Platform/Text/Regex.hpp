#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

class RegexError : public LocalizedError {
public:
    using LocalizedError::LocalizedError;
};

// A search of an expression compiled with Options::boundedWork that ran out of its matching budget.
class RegexBudgetError : public RegexError {
public:
    using RegexError::RegexError;
};

// One match: the whole match and its capture groups, as UTF-8 byte ranges of the searched text.
struct RegexMatch {
    struct Group {
        bool matched = false;
        std::size_t begin = 0;  // UTF-8 byte offsets into the searched (sanitised) text
        std::size_t end = 0;
        std::string text;
    };
    std::vector<Group> groups;  // groups[0] is the whole match
    const Group& operator[](std::size_t i) const { return groups[i]; }
    const std::string& text() const { return groups[0].text; }
    std::size_t begin() const { return groups[0].begin; }
    std::size_t end() const { return groups[0].end; }
};

// A compiled ICU regular expression (ICU syntax: \p{L}, look-ahead and look-behind, (?i) and so on).
// Immutable after construction and safe to use from several threads.
class Regex {
public:
    struct Options {
        bool caseInsensitive = false;
        bool multiline = false;        // ^ and $ at line boundaries
        bool dotMatchesLineBreaks = false;
        // For expressions read from files: a search may spend a matching budget that grows with the text
        // (far above what a backtracking-free expression needs) and fails with RegexBudgetError beyond it, so
        // nested repetition cannot backtrack for minutes on a short text.
        bool boundedWork = false;
    };

    explicit Regex(std::string_view pattern);  // throws RegexError for a malformed pattern
    // Every search below may also throw RegexBudgetError when the expression was compiled with boundedWork.
    Regex(std::string_view pattern, Options options);
    ~Regex();
    Regex(const Regex&);
    Regex& operator=(const Regex&);

    bool matches(std::string_view text) const;  // the whole text matches
    bool contains(std::string_view text) const;  // some part matches
    std::optional<RegexMatch> firstMatch(std::string_view text, std::size_t fromByte = 0) const;
    std::vector<RegexMatch> allMatches(std::string_view text) const;
    // Replaces every match; in the template "$n" is group n (as many digits as name an existing group; an
    // unmatched group gives nothing) and a backslash takes the next character literally ("\$").
    std::string replaceAll(std::string_view text, std::string_view replacementTemplate) const;
    // Replaces every match with what fn returns for it.
    std::string replaceAll(std::string_view text, const std::function<std::string(const RegexMatch&)>& fn) const;
    // The pieces between matches, empty ones included; a text without a match is one piece.
    std::vector<std::string> split(std::string_view text) const;

    const std::string& pattern() const { return pattern_; }

private:
    struct Compiled;
    std::string pattern_;
    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace platform::text
