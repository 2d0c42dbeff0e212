#pragma once

#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CustomVocabularyContext.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dorive {

// Steers greedy RNN-T decoding towards custom vocabulary. Every term and alias is written as SentencePiece
// pieces would spell it (lower-cased, composed, "▁" before each word); at each step the bias offers the pieces
// that begin a term, plus the pieces that continue a term whose beginning the decoder has just emitted, each
// with the term's bonus. Matching runs on the emitted pieces' scalars, so it crosses token boundaries.
//
// Built whole once; afterwards only the match state (the last emitted scalars and the candidate list computed
// for them) changes. Not thread-safe: its owner serialises every call.
class NemotronVocabularyBias {
public:
    struct Entry {
        std::u32string pieceForm;
        float boost = 0;
        bool operator==(const Entry&) const = default;
    };
    struct Candidate {
        std::int64_t tokenId = 0;
        float boost = 0;
        bool operator==(const Candidate&) const = default;
    };
    using PieceTable = std::unordered_map<std::u32string, std::vector<std::int64_t>>;
    using BoostMap = std::unordered_map<std::int64_t, float>;

    static constexpr float defaultBoost = 4.5f;
    // Above this a weight is a CTC rescoring value, not a per-token bonus.
    static constexpr float weightCeiling = 6.0f;
    static constexpr char32_t wordStart = U'\u2581';

    // None when no term or alias survives the weight and length guards. `pieces`: token id to raw piece.
    static std::unique_ptr<NemotronVocabularyBias> make(const std::vector<CustomVocabularyTerm>& terms,
                                                        const std::map<std::int64_t, std::string>& pieces,
                                                        float defaultBoost = NemotronVocabularyBias::defaultBoost);

    // An emitted token: its piece joins the match state. Ids without an ordinary piece change nothing.
    void observe(std::int64_t tokenId);
    void resetMatchState();
    // The tokens to favour at the next step, each once with its largest boost; the order carries no meaning.
    const std::vector<Candidate>& candidates();

    const std::vector<Entry>& entries() const { return entries_; }
    std::size_t tailCap() const { return tailCap_; }
    // The match state, for putting back what a failed chunk emitted.
    const std::u32string& tail() const { return tail_; }
    void restoreTail(std::u32string tail);

    // The term's weight when it is a number not above the ceiling, else `defaultBoost`.
    static float effectiveBoost(const CustomVocabularyTerm& term, float defaultBoost);
    // The text and aliases long enough to bias on (3 characters without white space, 2 with a CJK scalar),
    // unchanged; none when the effective boost is not positive.
    static std::vector<std::string> usableSurfaces(const CustomVocabularyTerm& term, float defaultBoost);
    // "New York" as "▁new▁york"; a surface that starts with a CJK scalar gets no markers.
    static std::u32string pieceForm(std::string_view surface);
    // A piece lower-cased (no locale) and composed.
    static std::u32string normalizedPiece(std::string_view piece);
    static bool isCjk(char32_t scalar);
    // Every piece spelling entry[offset ..< k] for some k, at the entry's boost unless a larger one is there.
    static void accumulate(const Entry& entry, std::size_t offset, const PieceTable& idsByPiece, BoostMap& into);

private:
    struct TrieNode {
        std::map<char32_t, std::size_t> children;  // index into trie_
        std::vector<std::size_t> entryIndices;
    };

    NemotronVocabularyBias() = default;

    std::vector<Entry> entries_;
    std::vector<TrieNode> trie_;  // [0] is the root
    BoostMap freshStartCandidates_;
    PieceTable idsByPiece_;
    std::unordered_map<std::int64_t, std::u32string> pieceById_;
    std::u32string tail_;
    std::size_t tailCap_ = 0;
    std::optional<std::vector<Candidate>> cached_;
};

}  // namespace dorive
