#pragma once

#include "Dorive/TTS/PocketTTS/Tokenizer/SentencePieceProto.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dorive {

// A SentencePiece unigram encoder: blanks become the word marker, and the best-scoring segmentation into
// known pieces is found by a Viterbi search. Immutable after construction; encode() may run on any thread.
class SentencePieceTokenizer {
public:
    // Throws SentencePieceProto::ParseError.
    explicit SentencePieceTokenizer(const std::vector<std::uint8_t>& modelData);
    explicit SentencePieceTokenizer(std::vector<SentencePieceProto::Piece> pieces);

    std::vector<std::int64_t> encode(std::string_view text) const;

    const std::vector<SentencePieceProto::Piece>& pieces() const { return pieces_; }
    std::size_t maxPieceLength() const { return maxPieceLength_; }

    // The search over already normalised text; fallbackEncode keeps only the scalars that are pieces.
    std::vector<std::int64_t> viterbiDecode(std::string_view normalized) const;
    std::vector<std::int64_t> fallbackEncode(const std::vector<std::string>& scalars) const;

private:
    std::vector<SentencePieceProto::Piece> pieces_;
    // Later pieces with the same text win.
    std::unordered_map<std::string, std::int64_t> pieceToId_;
    std::size_t maxPieceLength_ = 0;
};

}  // namespace dorive
