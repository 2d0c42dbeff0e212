#pragma once

#include "Platform/Text/Regex.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dadodizuroz {

// The pattern that cuts a text at its added tokens: one alternative per token, in the given order (longest
// first), "\s*" around a token that strips on that side, the content matched literally. Matches are found left
// to right without overlap, and at one position the first alternative in order that matches wins.
//
// Tokens without stripping are searched with a byte trie, which finds exactly what the regular expression
// would (literal alternatives, leftmost match, first alternative) without trying thousands of alternatives at
// every position; the regular expression itself serves when a token strips or is empty.
class AddedTokenPattern {
public:
    struct Entry {
        std::string content;
        bool lstrip = false;
        bool rstrip = false;
    };

    // Nothing when there are no entries or the expression does not compile.
    static std::shared_ptr<const AddedTokenPattern> make(const std::vector<Entry>& entries);

    // The stretches between matches, each followed by the matched token's content (whitespace taken by
    // stripping is dropped). Empty pieces are left out.
    std::vector<std::string> split(std::string_view text) const;

    // The expression text (for the regular-expression form and for messages).
    const std::string& pattern() const { return pattern_; }

private:
    struct Node {
        std::vector<std::pair<unsigned char, int>> children;  // sorted by byte
        int order = -1;                                        // the first entry that ends here
    };
    int child(int node, unsigned char byte) const;

    std::string pattern_;
    std::shared_ptr<const platform::text::Regex> regex_;
    std::vector<Node> nodes_;
    std::vector<std::string> contents_;
};

}  // namespace dadodizuroz
