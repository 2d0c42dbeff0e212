#pragma once

#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CustomVocabularyContext.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dorive {

// Vocabulary terms indexed by the edit distance of their lower-cased texts, so the terms within a few edits of a
// word are found without comparing the word with every term. Immutable once built; searches may run at once.
class BKTree {
public:
    struct SearchResult {
        CustomVocabularyTerm term;
        std::string normalizedText;  // the matched node's key (the term's lower-cased text)
        int distance = 0;            // between the lower-cased query and the key
        bool operator==(const SearchResult&) const = default;
    };

    // The first term is the root; the shape depends only on the order of the terms.
    explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

    // Every term whose key lies within maxDistance of the lower-cased query, in the order of a depth-first
    // walk (callers that need an order sort the results).
    std::vector<SearchResult> search(const std::string& query, int maxDistance) const;

    bool isEmpty() const { return !root_; }
    std::int64_t count() const { return termCount_; }

private:
    struct Node {
        CustomVocabularyTerm term;
        std::string normalizedText;
        std::map<int, std::shared_ptr<const Node>> children;  // keyed by the child's distance to this key
    };
    static std::shared_ptr<const Node> buildTree(std::vector<std::pair<CustomVocabularyTerm, std::string>> from);

    std::shared_ptr<const Node> root_;
    std::int64_t termCount_ = 0;
};

}  // namespace dorive
