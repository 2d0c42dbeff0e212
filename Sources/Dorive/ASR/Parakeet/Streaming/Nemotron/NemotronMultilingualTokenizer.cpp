/*
 * Decodes multilingual token ids into text, keeping language-tag ids out of the text and reporting
 * the first tag's code as the detected language. It also finds the tag id for a language code.
 * Word-boundary markers (U+2581) become spaces, and the text is then trimmed and its space runs
 * collapsed.
 */
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"

#include <vector>

namespace dorive {

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath,
                                                             std::set<std::int64_t> langTagTokenIds)
    : base_(vocabPath), langTagTokenIds_(std::move(langTagTokenIds)) {}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(std::span<const std::int64_t> ids) const {
    NemotronMultilingualDecoded decoded;
    std::string joined;
    for (const auto id : ids) {
        if (langTagTokenIds_.contains(id)) {
            // Only the first tag that has a piece is reported; later tags are dropped without
            // notice.
            if (!decoded.detectedLanguage) {
                if (const auto piece = base_.rawToken(id)) decoded.detectedLanguage = stripAngleBrackets(*piece);
            }
            continue;
        }
        // Ids with no piece in the vocabulary contribute nothing.
        if (const auto piece = base_.rawToken(id)) joined += *piece;
    }
    static const std::string marker = "\u2581";
    std::string spaced;
    spaced.reserve(joined.size());
    for (std::size_t i = 0; i < joined.size();) {
        // The marker is three bytes in UTF-8, so matching is by bytes and the index jumps past all
        // three.
        if (joined.compare(i, marker.size(), marker) == 0) {
            spaced += ' ';
            i += marker.size();
        } else {
            spaced += joined[i++];
        }
    }
    const auto first = spaced.find_first_not_of(" \t");
    // Text of only spaces and tabs gives empty text, while a detected language is still returned.
    if (first == std::string::npos) return decoded;
    const auto last = spaced.find_last_not_of(" \t");
    const std::string trimmed = spaced.substr(first, last - first + 1);
    // Runs of plain spaces collapse to one.
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        if (trimmed[i] == ' ' && !decoded.text.empty() && decoded.text.back() == ' ') continue;
        decoded.text += trimmed[i];
    }
    return decoded;
}

std::optional<std::int64_t> NemotronMultilingualTokenizer::langTagTokenId(const std::string& language) const {
    const std::string tag = "<" + language + ">";
    // Only ids in langTagTokenIds are scanned; a vocabulary piece equal to the tag under any other
    // id is not found.
    for (const auto id : langTagTokenIds_) {
        if (base_.rawToken(id) == tag) return id;
    }
    return std::nullopt;
}

std::string NemotronMultilingualTokenizer::stripAngleBrackets(const std::string& piece) {
    // Both brackets are one byte in UTF-8, so two bytes are two characters here.
    if (piece.size() >= 2 && piece.front() == '<' && piece.back() == '>') return piece.substr(1, piece.size() - 2);
    return piece;
}

}  // namespace dorive
