/*
 * Indexes vocabulary terms in a BK-tree keyed by each term's stored lower-cased text, so the terms
 * within a few edits of a query are found without comparing the query with every term. The
 * constructor pairs each term with its key, and buildTree makes the first pair a node, buckets the
 * remaining pairs by Levenshtein distance to that node's key, and turns each bucket into a subtree
 * under that distance. A search walks the tree with an explicit stack, measuring the lower-cased
 * query against each visited key. It descends only into children whose edge distance lies in a
 * band around that measurement. Nodes are held as shared pointers to const, so a built tree is
 * never changed.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"

#include "Dorive/Shared/StringUtils.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>

namespace dorive {

// The count is the number of input terms; every term becomes a node, including duplicates.
BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms) : termCount_(static_cast<std::int64_t>(terms.size())) {
    std::vector<std::pair<CustomVocabularyTerm, std::string>> pairs;
    pairs.reserve(terms.size());
    // The key is the term's own textLowercased field, used as stored and not lower-cased again
    // here.
    for (const auto& term : terms) pairs.emplace_back(term, term.textLowercased);
    root_ = buildTree(std::move(pairs));
}

std::shared_ptr<const BKTree::Node> BKTree::buildTree(std::vector<std::pair<CustomVocabularyTerm, std::string>> from) {
    // Only an empty input reaches this, because buckets are created only when something is pushed
    // into them; the result is a null root, which isEmpty reports.
    if (from.empty()) return nullptr;
    auto node = std::make_shared<Node>(Node{std::move(from.front().first), std::move(from.front().second), {}});
    std::map<int, std::vector<std::pair<CustomVocabularyTerm, std::string>>> buckets;
    for (std::size_t i = 1; i < from.size(); ++i) {
        const int distance = StringUtils::levenshteinDistance(from[i].second, node->normalizedText);
        // Terms with the same key as this node land in bucket 0, so duplicates form a chain under
        // distance 0.
        buckets[distance].push_back(std::move(from[i]));
    }
    // std::map visits buckets in ascending distance, and children keeps them sorted, which the
    // lower_bound walk in search depends on.
    for (auto& [distance, bucket] : buckets) node->children.emplace(distance, buildTree(std::move(bucket)));
    return node;
}

std::vector<BKTree::SearchResult> BKTree::search(const std::string& query, int maxDistance) const {
    std::vector<SearchResult> results;
    if (!root_) return results;
    const std::string lowered = platform::text::lowercased(query);
    // An explicit stack replaces recursion, so a deep tree does not deepen the call stack; the
    // last child pushed is visited first.
    std::vector<const Node*> stack{root_.get()};
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        const int distance = StringUtils::levenshteinDistance(lowered, node->normalizedText);
        if (distance <= maxDistance) results.push_back({node->term, node->normalizedText, distance});
        // No child outside [d - max, d + max] can hold a key within max of the query (triangle inequality).
        const int low = std::max(0, distance - maxDistance);
        const int high = distance + maxDistance;
        // Starting at lower_bound(low) and stopping past high reads only the sorted slice of
        // children inside the band.
        for (auto child = node->children.lower_bound(low); child != node->children.end() && child->first <= high; ++child)
            stack.push_back(child->second.get());
    }
    return results;
}

}  // namespace dorive
