#pragma once

#include "DadodizUroz/External/Tokenizers/Tokenizer.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dadodizuroz {

// A prefix tree of character sequences. Characters compare as Unicode text: canonically equivalent
// characters are one element.
class TrieNode {
public:
    bool isLeaf = false;
    std::unordered_map<std::string, std::unique_ptr<TrieNode>> children;  // by the character's canonical form
};

class Trie {
public:
    // The prefixes of a character sequence that were inserted, shortest first; the walk ends at the first
    // character that leaves the tree.
    class LeavesWithCommonPrefixIterator {
    public:
        LeavesWithCommonPrefixIterator(const TrieNode* node, std::span<const std::string_view> text)
            : node_(node), text_(text) {}
        std::optional<std::vector<std::string_view>> next();

    private:
        const TrieNode* node_;
        std::span<const std::string_view> text_;
        std::size_t position_ = 0;
    };

    void insert(const std::vector<std::string_view>& characters);
    void append(const std::vector<std::vector<std::string_view>>& sequences) {
        for (const auto& sequence : sequences) insert(sequence);
    }
    // The characters must outlive the iterator.
    LeavesWithCommonPrefixIterator leavesWithCommonPrefix(std::span<const std::string_view> characters) const {
        return LeavesWithCommonPrefixIterator(&root_, characters);
    }
    const TrieNode& root() const { return root_; }

private:
    TrieNode root_;
};

struct TokenLatticeNode {
    TokenId tokenId = 0;
    std::size_t startOffset = 0;
    std::size_t length = 0;
    float score = 0;
    std::optional<std::size_t> prev;  // index of the best predecessor in the lattice's nodes
    float backtraceScore = 0;
    std::string description() const;
};

// The segmentation lattice of one sentence; positions count characters.
class TokenLattice {
public:
    TokenLattice(std::vector<std::string_view> sentence, TokenId bosTokenId, TokenId eosTokenId);
    void insert(std::size_t startOffset, std::size_t length, float score, TokenId tokenId);
    // The best path's nodes in text order; empty when no path reaches the end.
    std::vector<TokenLatticeNode> viterbi();
    std::vector<std::string> tokens();

    const std::vector<TokenLatticeNode>& nodes() const { return nodes_; }

private:
    std::vector<std::string_view> sentence_;
    std::vector<TokenLatticeNode> nodes_;
    std::vector<std::vector<std::size_t>> beginNodes_;
    std::vector<std::vector<std::size_t>> endNodes_;
};

// The Unigram model: the segmentation whose piece scores sum highest; a character that no piece covers is
// one unknown node.
class UnigramTokenizer : public PreTrainedTokenizerModel {
public:
    struct SentencePieceToken {
        std::string token;
        float score = 0;
    };

    // Throws TokenizerError::missingVocab and ::malformedVocab (a malformed piece, a missing, negative or
    // too large "unk_id", a piece listed twice).
    UnigramTokenizer(const Config& tokenizerConfig, const Config& tokenizerData, const AddedTokenMap& addedTokens);

    std::vector<std::string> tokenize(const std::string& text) const override;
    std::optional<TokenId> convertTokenToId(const std::string& token) const override;
    std::optional<std::string> convertIdToToken(TokenId id) const override;

    float unknownTokenScore() const { return unknownPiece_.score; }
    std::optional<std::string> unknownToken() const override { return unknownPiece_.token; }
    std::optional<TokenId> unknownTokenId() const override { return unknownTokenId_; }
    std::optional<std::string> bosToken() const override { return bosToken_; }
    std::optional<TokenId> bosTokenId() const override { return bosTokenId_; }
    std::optional<std::string> eosToken() const override { return eosToken_; }
    std::optional<TokenId> eosTokenId() const override { return eosTokenId_; }
    bool fuseUnknownTokens() const override { return true; }
    float minScore() const { return minScore_; }

private:
    std::vector<SentencePieceToken> vocab_;
    SentencePieceToken unknownPiece_;
    std::optional<TokenId> unknownTokenId_;
    float minScore_ = 999;
    std::unordered_map<std::string, TokenId> tokensToIds_;
    std::optional<std::string> bosToken_ = " ";
    std::optional<TokenId> bosTokenId_;
    std::optional<std::string> eosToken_;
    std::optional<TokenId> eosTokenId_;
    std::shared_ptr<const Trie> trie_;
};

// T5's model: the Unigram model under its own class name.
class T5Tokenizer : public UnigramTokenizer {
public:
    using UnigramTokenizer::UnigramTokenizer;
};

}  // namespace dadodizuroz
