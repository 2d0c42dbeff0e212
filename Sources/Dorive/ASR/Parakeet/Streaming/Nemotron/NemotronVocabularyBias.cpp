/*
 * Builds the vocabulary bias once and then answers, at each decoding step, which tokens to favour.
 * make keeps each term surface that passes the weight and length guards and spells it as a piece
 * form. It then indexes the tokenizer's ordinary pieces by their lower-cased, composed text and
 * builds a trie over the piece forms. It also precomputes the pieces that begin any entry. During
 * decoding, observe appends each emitted piece to a tail capped at the longest piece form, and
 * candidates matches every suffix of that tail against the trie, caching the result until the tail
 * changes.
 */
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.hpp"

#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <cmath>

namespace dorive {

namespace text = platform::text;

namespace {

// Decodes UTF-8 into a string of Unicode scalars, one char32_t per code point.
std::u32string u32Scalars(std::string_view utf8) {
    const auto points = text::codePoints(utf8);
    return {points.begin(), points.end()};
}

// Looks only at the cluster's first scalar; an empty cluster counts as not white space.
bool startsWithWhitespace(const std::string& character) {
    const auto points = text::codePoints(character);
    return !points.empty() && text::isWhitespace(points.front());
}

}  // namespace

// Hiragana and Katakana, CJK Extension A, CJK Unified Ideographs, Hangul Syllables and CJK
// Compatibility Ideographs, all bounds inclusive.
bool NemotronVocabularyBias::isCjk(char32_t s) {
    return (s >= 0x3040 && s <= 0x30FF) || (s >= 0x3400 && s <= 0x4DBF) || (s >= 0x4E00 && s <= 0x9FFF) ||
           (s >= 0xAC00 && s <= 0xD7AF) || (s >= 0xF900 && s <= 0xFAFF);
}

float NemotronVocabularyBias::effectiveBoost(const CustomVocabularyTerm& term, float defaultBoost) {
    // NaN and anything above the ceiling fall back to the default (6.0 is kept, 6.5 is not); zero
    // or negative weights are kept, which makes usableSurfaces drop the term.
    if (term.weight && !std::isnan(*term.weight) && *term.weight <= weightCeiling) return *term.weight;
    return defaultBoost;
}

std::vector<std::string> NemotronVocabularyBias::usableSurfaces(const CustomVocabularyTerm& term, float defaultBoost) {
    std::vector<std::string> surfaces;
    // Written as a negated comparison so a NaN default boost also yields no surfaces.
    if (!(effectiveBoost(term, defaultBoost) > 0)) return surfaces;
    std::vector<const std::string*> candidates{&term.text};
    if (term.aliases) {
        for (const auto& alias : *term.aliases) candidates.push_back(&alias);
    }
    for (const auto* candidate : candidates) {
        std::size_t characters = 0;
        // Counts grapheme clusters that do not start with white space: "New York" gives 7, "AI"
        // gives 2 and is dropped, "東京" gives 2 and is kept because it has a CJK scalar.
        for (const auto& character : text::graphemeClusters(*candidate)) {
            if (!startsWithWhitespace(character)) ++characters;
        }
        const auto scalars = text::codePoints(*candidate);
        const bool cjk = std::any_of(scalars.begin(), scalars.end(), isCjk);
        if (characters >= (cjk ? 2u : 3u)) surfaces.push_back(*candidate);
    }
    return surfaces;
}

std::u32string NemotronVocabularyBias::normalizedPiece(std::string_view piece) {
    return u32Scalars(text::normalized(text::lowercased(piece), text::NormalizationForm::NFC));
}

std::u32string NemotronVocabularyBias::pieceForm(std::string_view surface) {
    const std::string composed = text::normalized(text::lowercased(surface), text::NormalizationForm::NFC);
    const auto scalars = text::codePoints(composed);
    // Only the first scalar decides: "東京 Tower" gets no markers at all and becomes "東京tower".
    const bool startsCjk = !scalars.empty() && isCjk(scalars.front());
    std::u32string form;
    // Starts true so the first word gets a marker; runs of white space collapse to one marker, and
    // trailing white space adds none.
    bool wordBoundary = true;
    for (const auto& character : text::graphemeClusters(composed)) {
        if (startsWithWhitespace(character)) {
            wordBoundary = true;
            continue;
        }
        if (wordBoundary && !startsCjk) form.push_back(wordStart);
        wordBoundary = false;
        form += u32Scalars(character);
    }
    return form;
}

void NemotronVocabularyBias::accumulate(const Entry& entry, std::size_t offset, const PieceTable& idsByPiece,
                                        BoostMap& into) {
    const auto& form = entry.pieceForm;
    // The letter guard below applies only when matching from the very start of an entry that
    // begins with a marker.
    const bool freshWord = offset == 0 && !form.empty() && form.front() == wordStart;
    std::u32string piece;
    std::size_t letters = 0;
    for (std::size_t i = offset; i < form.size(); ++i) {
        piece.push_back(form[i]);
        if (form[i] != wordStart) ++letters;
        // A bare marker is never looked up, so a standalone "▁" token is never offered.
        if (piece.size() == 1 && piece.front() == wordStart) continue;
        const auto ids = idsByPiece.find(piece);
        if (ids == idsByPiece.end()) continue;
        // A word start of the marker and one letter would fire on far too many words.
        if (freshWord && letters < 2) continue;
        for (const auto id : ids->second) {
            // A token reached by several entries keeps the largest boost.
            const auto [slot, inserted] = into.try_emplace(id, entry.boost);
            if (!inserted && slot->second < entry.boost) slot->second = entry.boost;
        }
    }
}

std::unique_ptr<NemotronVocabularyBias> NemotronVocabularyBias::make(const std::vector<CustomVocabularyTerm>& terms,
                                                                     const std::map<std::int64_t, std::string>& pieces,
                                                                     float defaultBoost) {
    std::unique_ptr<NemotronVocabularyBias> bias(new NemotronVocabularyBias());
    for (const auto& term : terms) {
        const float boost = effectiveBoost(term, defaultBoost);
        for (const auto& surface : usableSurfaces(term, defaultBoost)) {
            Entry entry{pieceForm(surface), boost};
            // The tail never needs more scalars than the longest piece form, since no longer
            // suffix can match an entry.
            bias->tailCap_ = std::max(bias->tailCap_, entry.pieceForm.size());
            bias->entries_.push_back(std::move(entry));
        }
    }
    // With no entries there is nothing to offer, so no object is built and the caller gets null.
    if (bias->entries_.empty()) return nullptr;

    for (const auto& [id, piece] : pieces) {
        // Special pieces: the blank, language tags and the like are never candidates nor matched.
        if (piece.size() >= 2 && piece.front() == '<' && piece.back() == '>') continue;
        auto normalized = normalizedPiece(piece);
        // Several ids can share one normalized piece (e.g. pieces differing only in case); every
        // one of them is boosted.
        bias->idsByPiece_[normalized].push_back(id);
        bias->pieceById_[id] = std::move(normalized);
    }

    // The root must exist before any insertion because each walk starts at index 0.
    bias->trie_.emplace_back();
    for (std::size_t index = 0; index < bias->entries_.size(); ++index) {
        std::size_t node = 0;
        for (const char32_t scalar : bias->entries_[index].pieceForm) {
            const auto found = bias->trie_[node].children.find(scalar);
            std::size_t next;
            if (found == bias->trie_[node].children.end()) {
                next = bias->trie_.size();
                bias->trie_[node].children.emplace(scalar, next);
                bias->trie_.emplace_back();
            } else {
                next = found->second;
            }
            node = next;
            // Every node on an entry's path records the entry, so a node lists each entry that has
            // its path as a prefix.
            bias->trie_[node].entryIndices.push_back(index);
        }
    }

    // Offset 0 for each entry gives the pieces that can begin a term whatever was emitted before.
    for (const auto& entry : bias->entries_) accumulate(entry, 0, bias->idsByPiece_, bias->freshStartCandidates_);
    return bias;
}

void NemotronVocabularyBias::observe(std::int64_t tokenId) {
    const auto found = pieceById_.find(tokenId);
    if (found == pieceById_.end()) return;
    tail_ += found->second;
    // Drops from the front, keeping the newest scalars: with a cap of 9 and a 12-scalar tail, the
    // first 3 go.
    if (tail_.size() > tailCap_) tail_.erase(0, tail_.size() - tailCap_);
    cached_.reset();
}

void NemotronVocabularyBias::resetMatchState() {
    tail_.clear();
    cached_.reset();
}

void NemotronVocabularyBias::restoreTail(std::u32string tail) {
    tail_ = std::move(tail);
    // Trimmed to the cap as in observe.
    if (tail_.size() > tailCap_) tail_.erase(0, tail_.size() - tailCap_);
    cached_.reset();
}

const std::vector<NemotronVocabularyBias::Candidate>& NemotronVocabularyBias::candidates() {
    if (cached_) return *cached_;
    BoostMap boosts = freshStartCandidates_;
    const std::size_t length = tail_.size();
    const std::size_t window = std::min(tailCap_, length);
    // Longest suffix first: every suffix of the emitted text that begins some entry offers that entry's rest.
    for (std::size_t start = length - window; start < length; ++start) {
        std::size_t node = 0;
        bool walked = true;
        for (std::size_t i = start; i < length; ++i) {
            const auto child = trie_[node].children.find(tail_[i]);
            if (child == trie_[node].children.end()) {
                walked = false;
                break;
            }
            node = child->second;
        }
        if (!walked) continue;
        for (const auto index : trie_[node].entryIndices) accumulate(entries_[index], length - start, idsByPiece_, boosts);
    }
    std::vector<Candidate> list;
    list.reserve(boosts.size());
    // Iteration order of the unordered map is unspecified, hence the sort that follows.
    for (const auto& [id, boost] : boosts) list.push_back({id, boost});
    // A stable order keeps ties between candidates reproducible from run to run.
    std::sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) { return a.tokenId < b.tokenId; });
    cached_ = std::move(list);
    return *cached_;
}

}  // namespace dorive
