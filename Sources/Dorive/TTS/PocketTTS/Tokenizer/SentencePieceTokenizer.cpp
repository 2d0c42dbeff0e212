/*
 * Turns text into piece ids. Construction indexes the pieces by text and records the longest piece
 * in code points. encode() marks word starts with U+2581 and hands the result to viterbiDecode().
 * That function scores every segmentation into known pieces over scalar positions. When none
 * covers the whole text, fallbackEncode() is used instead.
 */
#include "Dorive/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"

#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace dorive {

namespace {

constexpr std::string_view wordMarker = "\xE2\x96\x81";  // U+2581

// Byte offsets of each scalar of valid UTF-8, plus the end.
std::vector<std::size_t> scalarOffsets(std::string_view text) {
    std::vector<std::size_t> offsets;
    offsets.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a scalar and are skipped. For example, "a▁" gives
        // offsets {0, 1, 4}.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) offsets.push_back(i);
    }
    offsets.push_back(text.size());
    return offsets;
}

}  // namespace

SentencePieceTokenizer::SentencePieceTokenizer(const std::vector<std::uint8_t>& modelData)
    : SentencePieceTokenizer(SentencePieceProto::parse(modelData)) {}

SentencePieceTokenizer::SentencePieceTokenizer(std::vector<SentencePieceProto::Piece> pieces) : pieces_(std::move(pieces)) {
    pieceToId_.reserve(pieces_.size());
    for (std::size_t id = 0; id < pieces_.size(); ++id) {
        // maxPieceLength_ caps the inner search loop, so no substring longer than any piece is
        // ever looked up.
        pieceToId_[pieces_[id].piece] = static_cast<std::int64_t>(id);
        maxPieceLength_ = std::max(maxPieceLength_, platform::text::codePoints(pieces_[id].piece).size());
    }
}

std::vector<std::int64_t> SentencePieceTokenizer::encode(std::string_view text) const {
    if (text.empty()) return {};
    const std::string clean = platform::text::sanitizeUtf8(text);
    // The leading marker gives the first word the same prefix as the others, so "hi there" becomes
    // "▁hi▁there".
    std::string normalized(wordMarker);
    // Each byte may grow to the three-byte marker, and one more marker leads the text.
    normalized.reserve(clean.size() * 3 + 3);
    for (char c : clean) {
        if (c == ' ') {
            normalized += wordMarker;
        } else {
            normalized += c;
        }
    }
    return viterbiDecode(normalized);
}

std::vector<std::int64_t> SentencePieceTokenizer::viterbiDecode(std::string_view normalized) const {
    const std::vector<std::size_t> offsets = scalarOffsets(normalized);
    const std::size_t n = offsets.size() - 1;
    if (n == 0) return {};
    constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
    std::vector<float> best(n + 1, negativeInfinity);
    // back[e] holds the id of the piece ending at scalar e and that piece's start, so the path can
    // be rebuilt.
    std::vector<std::pair<std::int64_t, std::size_t>> back(n + 1, {0, 0});
    best[0] = 0.0f;
    for (std::size_t k = 0; k < n; ++k) {
        // Positions that no segmentation reaches are skipped.
        if (best[k] == negativeInfinity || std::isnan(best[k])) continue;
        const std::size_t longest = std::min(maxPieceLength_, n - k);
        for (std::size_t length = 1; length <= longest; ++length) {
            const std::string candidateText(normalized.substr(offsets[k], offsets[k + length] - offsets[k]));
            const auto found = pieceToId_.find(candidateText);
            if (found == pieceToId_.end()) continue;
            const float candidate = pieces_[static_cast<std::size_t>(found->second)].score + best[k];
            // A strict comparison keeps the first candidate found on ties, which means the
            // earliest start and then the shortest piece.
            if (best[k + length] < candidate) {
                best[k + length] = candidate;
                back[k + length] = {found->second, k};
            }
        }
    }
    // If no chain of pieces reaches the end, the text is encoded scalar by scalar, and scalars
    // that are not pieces are dropped.
    if (best[n] == negativeInfinity || std::isnan(best[n])) {
        std::vector<std::string> scalars;
        scalars.reserve(n);
        for (std::size_t i = 0; i < n; ++i) scalars.emplace_back(normalized.substr(offsets[i], offsets[i + 1] - offsets[i]));
        return fallbackEncode(scalars);
    }
    std::vector<std::int64_t> ids;
    // The walk follows start positions back from the end to 0, collecting ids in reverse order.
    for (std::size_t position = n; position > 0;) {
        ids.push_back(back[position].first);
        position = back[position].second;
    }
    std::reverse(ids.begin(), ids.end());
    return ids;
}

std::vector<std::int64_t> SentencePieceTokenizer::fallbackEncode(const std::vector<std::string>& scalars) const {
    std::vector<std::int64_t> ids;
    for (const std::string& scalar : scalars) {
        const auto found = pieceToId_.find(scalar);
        if (found != pieceToId_.end()) ids.push_back(found->second);
    }
    return ids;
}

}  // namespace dorive
