/*
 * Builds the Unigram model from the "model" entry of the tokenizer data. Vocabulary pieces come as
 * [text, score] pairs, and a piece's id is its position in the list. A trie keyed by canonical
 * character forms finds, at each character position, every vocabulary piece that starts there.
 * tokenize places these on a TokenLattice together with unknown nodes for uncovered characters.
 * The lattice's viterbi keeps the path with the highest summed score, and tokens turns that path
 * back into piece texts cut from the input.
 */
#include "DadodizUroz/External/Tokenizers/UnigramTokenizer.hpp"

#include "DadodizUroz/External/Tokenizers/TokenizerError.hpp"
#include "DadodizUroz/External/Tokenizers/TokenizerText.hpp"

#include <cmath>
#include <sstream>

namespace dadodizuroz {

using tokenizertext::canonicalKey;

// Each element is one grapheme cluster, keyed by its NFC form, so composed and decomposed
// spellings share a node; an empty sequence marks the root, which the iterator never reports.
void Trie::insert(const std::vector<std::string_view>& characters) {
    TrieNode* node = &root_;
    for (auto character : characters) {
        auto& child = node->children[canonicalKey(character)];
        if (!child) child = std::make_unique<TrieNode>();
        node = child.get();
    }
    node->isLeaf = true;
}

// The iterator keeps its node and position between calls, so each call resumes the walk: with
// pieces "a" and "ab" and text a,b,c, it returns [a], then [a,b], then nullopt.
std::optional<std::vector<std::string_view>> Trie::LeavesWithCommonPrefixIterator::next() {
    while (node_ && position_ < text_.size()) {
        auto found = node_->children.find(canonicalKey(text_[position_]));
        ++position_;
        if (found == node_->children.end()) {
            // Once a character leaves the tree, every later call returns nullopt at once.
            node_ = nullptr;
            break;
        }
        node_ = found->second.get();
        // The prefix covers the characters consumed so far, so its size is the match length.
        if (node_->isLeaf) return std::vector<std::string_view>(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(position_));
    }
    return std::nullopt;
}

std::string TokenLatticeNode::description() const {
    std::ostringstream out;
    out << "TokenLatticeNode(tokenId: " << tokenId << ", startOffset: " << startOffset << ", length: " << length
        << ", score: " << score << ", prev: " << (prev ? "true" : "false") << ", backtraceScore: " << backtraceScore << ")";
    return out.str();
}

// Node 0 is BOS at offset 0 and node 1 is EOS at offset n, both of length 0. BOS is listed as
// ending at 0, so it can precede the first pieces. EOS is listed as beginning at n, so the pass
// reaches it last.
TokenLattice::TokenLattice(std::vector<std::string_view> sentence, TokenId bosTokenId, TokenId eosTokenId)
    : sentence_(std::move(sentence)), beginNodes_(sentence_.size() + 1), endNodes_(sentence_.size() + 1) {
    const std::size_t n = sentence_.size();
    nodes_.push_back({bosTokenId, 0, 0, 0, std::nullopt, 0});
    nodes_.push_back({eosTokenId, n, 0, 0, std::nullopt, 0});
    beginNodes_[n].push_back(1);
    endNodes_[0].push_back(0);
}

// startOffset + length must not exceed the sentence length; larger values index past the end of
// endNodes_.
void TokenLattice::insert(std::size_t startOffset, std::size_t length, float score, TokenId tokenId) {
    const std::size_t index = nodes_.size();
    nodes_.push_back({tokenId, startOffset, length, score, std::nullopt, 0});
    beginNodes_[startOffset].push_back(index);
    endNodes_[startOffset + length].push_back(index);
}

// A forward pass in position order: a node's backtraceScore is final before any node starting at
// its end reads it, provided every inserted node has length at least 1.
std::vector<TokenLatticeNode> TokenLattice::viterbi() {
    const std::size_t n = sentence_.size();
    // beginNodes_[0] holds only inserted nodes, since BOS is not listed there, so an empty list
    // means nothing covers the first character.
    if (beginNodes_[0].empty()) return {};
    for (std::size_t position = 0; position <= n; ++position) {
        for (std::size_t right : beginNodes_[position]) {
            // Cleared first so that a repeated call recomputes instead of reusing old links.
            nodes_[right].prev.reset();
            std::optional<std::size_t> best;
            float bestScore = 0;
            for (std::size_t left : endNodes_[position]) {
                const float score = nodes_[left].backtraceScore + nodes_[right].score;
                // The comparison is strict, so on a tie the earliest-inserted left node is kept.
                if (!best || score > bestScore) {
                    best = left;
                    bestScore = score;
                }
            }
            if (best) {
                nodes_[right].prev = best;
                nodes_[right].backtraceScore = bestScore;
            }
        }
        // A position with no starting node cuts every path, so the result is empty rather than a
        // path that skips characters.
        if (position < n && beginNodes_[position + 1].empty()) return {};
    }
    // Example: "ab" with pieces a(-1), b(-1), ab(-1.5). b scores -2 through a, and EOS takes ab's
    // -1.5 over that -2.
    const std::size_t end = beginNodes_[n].front();
    if (!nodes_[end].prev) return {};
    std::vector<TokenLatticeNode> path;
    // BOS never gets a prev, so the walk stops before it; the path holds neither BOS nor EOS.
    for (std::optional<std::size_t> at = nodes_[end].prev; at && nodes_[*at].prev; at = nodes_[*at].prev) path.push_back(nodes_[*at]);
    return {path.rbegin(), path.rend()};
}

std::vector<std::string> TokenLattice::tokens() {
    std::vector<std::string> result;
    // Each node's text is cut from the input characters, so an unknown node yields the original
    // character, not the unknown token's text.
    for (const auto& node : viterbi()) {
        std::string piece;
        for (std::size_t i = node.startOffset; i < node.startOffset + node.length; ++i) piece += sentence_[i];
        result.push_back(std::move(piece));
    }
    return result;
}

// The added-token map is not read. An empty vocabulary always throws, because no unkId can be in
// range.
UnigramTokenizer::UnigramTokenizer(const Config& tokenizerConfig, const Config& tokenizerData, const AddedTokenMap&) {
    const Config model = tokenizerData.member("model");
    const auto* list = model.member("vocab").arrayView();
    if (!list) throw TokenizerError::missingVocab();
    vocab_.reserve(list->size());
    for (const auto& element : *list) {
        const auto* entry = element.arrayView();
        if (!entry || entry->empty()) throw TokenizerError::malformedVocab();
        // Text comes from the first element and score from the last.
        auto token = entry->front().string();
        auto score = entry->back().floating();
        if (!token || !score) throw TokenizerError::malformedVocab();
        vocab_.push_back({std::move(*token), *score});
    }
    for (const auto& piece : vocab_) {
        // minScore_ starts at 999, so a vocabulary whose scores are all above 999 leaves it at
        // 999.
        if (piece.score < minScore_) minScore_ = piece.score;  // a NaN score never compares lower
    }
    const auto unkId = model.member("unkId").integer();
    if (!unkId || *unkId < 0 || *unkId >= static_cast<std::int64_t>(vocab_.size())) throw TokenizerError::malformedVocab();
    unknownTokenId_ = *unkId;
    // Ten below the lowest score, so an unknown node loses to any piece that covers the same
    // character.
    unknownPiece_ = {vocab_[static_cast<std::size_t>(*unkId)].token, minScore_ - 10};

    tokensToIds_.reserve(vocab_.size());
    for (std::size_t id = 0; id < vocab_.size(); ++id) {
        // Ids are list positions; a second copy of a text throws instead of shadowing the first.
        if (!tokensToIds_.emplace(vocab_[id].token, static_cast<TokenId>(id)).second) throw TokenizerError::malformedVocab();
    }
    // BOS gets an id only when the vocabulary holds a single-space piece.
    if (auto found = tokensToIds_.find(" "); found != tokensToIds_.end()) bosTokenId_ = found->second;
    eosToken_ = tokenizerConfig.member("eosToken").string();
    if (eosToken_) {
        if (auto found = tokensToIds_.find(*eosToken_); found != tokensToIds_.end()) eosTokenId_ = found->second;
    }
    // Held as shared_ptr<const Trie>, so copies of the tokenizer share one read-only trie.
    auto trie = std::make_shared<Trie>();
    for (const auto& piece : vocab_) trie->insert(tokenizertext::characters(piece.token));
    trie_ = std::move(trie);
}

std::vector<std::string> UnigramTokenizer::tokenize(const std::string& text) const {
    const auto characters = tokenizertext::characters(text);
    // A missing BOS or EOS id becomes 0; those ids never reach the returned texts.
    TokenLattice lattice(characters, bosTokenId_.value_or(0), eosTokenId_.value_or(0));
    for (std::size_t position = 0; position < characters.size(); ++position) {
        bool hasSingleCharacter = false;
        auto leaves = trie_->leavesWithCommonPrefix(std::span<const std::string_view>(characters).subspan(position));
        while (auto match = leaves.next()) {
            std::string piece;
            for (auto character : *match) piece += character;
            // A match through canonical equivalence whose text is no piece as it stands is left out.
            auto found = tokensToIds_.find(piece);
            // A canonical match can differ in bytes from every piece (a decomposed "é" against a
            // composed piece), so exact lookup filters it out.
            if (found == tokensToIds_.end()) continue;
            lattice.insert(position, match->size(), vocab_[static_cast<std::size_t>(found->second)].score, found->second);
            if (match->size() == 1) hasSingleCharacter = true;
        }
        // Also fires when a piece matched only by canonical form was skipped, so each position
        // gets at least one node of length 1.
        if (!hasSingleCharacter) lattice.insert(position, 1, unknownPiece_.score, unknownTokenId_.value_or(0));
    }
    return lattice.tokens();
}

std::optional<TokenId> UnigramTokenizer::convertTokenToId(const std::string& token) const {
    auto found = tokensToIds_.find(token);
    // Unknown texts map to the unknown id; after construction that id is always set, so this never
    // returns nullopt.
    if (found == tokensToIds_.end()) return unknownTokenId_;
    return found->second;
}

std::optional<std::string> UnigramTokenizer::convertIdToToken(TokenId id) const {
    // Ids outside the vocabulary give nullopt instead of the unknown token.
    if (id < 0 || id >= static_cast<TokenId>(vocab_.size())) return std::nullopt;
    return vocab_[static_cast<std::size_t>(id)].token;
}

}  // namespace dadodizuroz
