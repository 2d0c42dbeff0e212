/*
 * Builds the matcher that cuts text at added tokens and applies it. make always assembles the
 * alternation text. When any entry strips or is empty it compiles that text as a regular
 * expression; otherwise it builds a byte trie whose nodes hold the earliest entry that ends there.
 * split uses the regular expression when one was built and the trie otherwise.
 */
#include "DadodizUroz/External/Tokenizers/AddedTokenPattern.hpp"

#include "DadodizUroz/External/Tokenizers/StringSplitting.hpp"
#include "DadodizUroz/External/Tokenizers/TokenizerText.hpp"

#include <algorithm>

namespace dadodizuroz {

std::shared_ptr<const AddedTokenPattern> AddedTokenPattern::make(const std::vector<Entry>& entries) {
    if (entries.empty()) return nullptr;
    auto pattern = std::make_shared<AddedTokenPattern>();
    bool literalOnly = true;
    for (const auto& entry : entries) {
        if (!pattern->pattern_.empty()) pattern->pattern_ += '|';
        if (entry.lstrip) pattern->pattern_ += R"(\s*)";
        pattern->pattern_ += '(' + tokenizertext::escapedPattern(entry.content) + ')';
        if (entry.rstrip) pattern->pattern_ += R"(\s*)";
        // An empty content matches zero bytes at every position, which the trie cannot express.
        if (entry.lstrip || entry.rstrip || entry.content.empty()) literalOnly = false;
    }
    if (!literalOnly) {
        try {
            pattern->regex_ = std::make_shared<const platform::text::Regex>(pattern->pattern_);
        } catch (const platform::text::RegexError&) {
            return nullptr;  // the text is then not cut at added tokens
        }
        return pattern;
    }
    // Node 0 is the root.
    pattern->nodes_.emplace_back();
    for (std::size_t order = 0; order < entries.size(); ++order) {
        int node = 0;
        for (unsigned char byte : entries[order].content) {
            int next = pattern->child(node, byte);
            if (next < 0) {
                next = static_cast<int>(pattern->nodes_.size());
                pattern->nodes_.emplace_back();
                auto& children = pattern->nodes_[static_cast<std::size_t>(node)].children;
                // Children stay sorted by byte so that child can binary-search them; the -1 makes
                // lower_bound land on the first pair with this byte.
                children.insert(std::lower_bound(children.begin(), children.end(), std::pair<unsigned char, int>(byte, -1)),
                                {byte, next});
            }
            node = next;
        }
        auto& end = pattern->nodes_[static_cast<std::size_t>(node)];
        if (end.order < 0) end.order = static_cast<int>(order);  // an earlier alternative wins
        // contents_ is indexed by entry order, so split can return the content of the winning
        // order.
        pattern->contents_.push_back(entries[order].content);
    }
    return pattern;
}

int AddedTokenPattern::child(int node, unsigned char byte) const {
    const auto& children = nodes_[static_cast<std::size_t>(node)].children;
    auto found = std::lower_bound(children.begin(), children.end(), std::pair<unsigned char, int>(byte, -1));
    if (found == children.end() || found->first != byte) return -1;
    return found->second;
}

// At each start the trie is walked as far as the bytes match, keeping the lowest-order entry that
// ends on that path rather than the longest. With entries "a" then "ab", the text "abc" gives "a"
// and then "bc".
std::vector<std::string> AddedTokenPattern::split(std::string_view text) const {
    if (regex_) return dadodizuroz::split(text, *regex_);
    std::vector<std::string> pieces;
    std::size_t previousEnd = 0;
    for (std::size_t start = 0; start < text.size();) {
        int best = -1;
        std::size_t bestEnd = 0;
        int node = 0;
        for (std::size_t at = start; at < text.size(); ++at) {
            node = child(node, static_cast<unsigned char>(text[at]));
            if (node < 0) break;
            const int order = nodes_[static_cast<std::size_t>(node)].order;
            if (order >= 0 && (best < 0 || order < best)) {
                best = order;
                bestEnd = at + 1;
            }
        }
        // When no token starts here, the scan moves one byte on, and the skipped byte later joins
        // a gap piece.
        if (best < 0) {
            ++start;
            continue;
        }
        if (start > previousEnd) pieces.emplace_back(text.substr(previousEnd, start - previousEnd));
        pieces.push_back(contents_[static_cast<std::size_t>(best)]);
        previousEnd = start = bestEnd;
    }
    if (previousEnd < text.size()) pieces.emplace_back(text.substr(previousEnd));
    return pieces;
}

}  // namespace dadodizuroz
