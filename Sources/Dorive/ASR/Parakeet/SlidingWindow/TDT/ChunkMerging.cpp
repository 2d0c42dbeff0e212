/*
 * Joins the token runs of overlapping chunks into one run and cleans up the seams between them.
 * mergeChunks takes the time window where two runs overlap and looks there for tokens that agree
 * by id (or letter-case group) and start time. A long enough unbroken run of such matches, or else
 * the SequenceMatcher matches, drives mergeUsingMatches. Too few overlap tokens, or no matches at
 * all, fall back to a cut at the overlap's midpoint. Both kinds of cut use the ids from
 * spliceSafeTokenIds to avoid splitting a word, and equivalent reads the case groups built by
 * caseVariantCanonicalIds; enforceMonotonicTimestamps and collapseSeamWordDuplicates work on a
 * whole run.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/ChunkTokenLookup.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/EncoderFrameGrid.hpp"
#include "Dorive/ASR/Parakeet/TokenDeduplication/SequenceMatcher.hpp"
#include "Dorive/Shared/ASRConstants.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace dorive {

namespace {

// A token of an overlap region with its place in its whole run.
struct IndexedToken {
    // Position in the whole left or right run, not in the overlap list; mergeUsingMatches maps
    // matches back to the runs through it.
    std::size_t index;
    ChunkToken token;
    // Start and end in seconds: the token's frame times the frame length, and one frame later.
    double start;
    double end;
};

// True for a piece that opens a new word: it carries the SentencePiece word-boundary mark or a
// leading space.
bool startsWord(std::string_view piece) {
    return piece.starts_with(ASRConstants::sentencePieceWordBoundary) || piece.starts_with(' ');
}

// Not empty, and nothing but punctuation and symbols.
bool onlyPunctuationOrSymbols(std::string_view piece) {
    // An empty piece fails this test, so this test never makes it splice-safe.
    if (piece.empty()) return false;
    for (const char32_t scalar : platform::text::codePoints(piece)) {
        if (!platform::text::isPunctuation(scalar) && !platform::text::isSymbol(scalar)) return false;
    }
    return true;
}

// Equal ids, or ids of one letter-case group.
bool equivalent(std::int64_t a, std::int64_t b, const std::optional<CaseVariantIds>& caseIds) {
    if (a == b) return true;
    if (!caseIds || caseIds->empty()) return false;
    // Ids outside the int range cannot be keys of the map, so they only match themselves.
    if (a < INT32_MIN || a > INT32_MAX || b < INT32_MIN || b > INT32_MAX) return false;
    const auto left = caseIds->find(static_cast<int>(a));
    const auto right = caseIds->find(static_cast<int>(b));
    // Both ids must be in the map; an id without case partners is equivalent only to itself.
    return left != caseIds->end() && right != caseIds->end() && left->second == right->second;
}

// Scans back from `endingAt` for the token that starts the word it belongs to.
std::optional<std::size_t> wordInitialIndex(const TokenRun& run, std::size_t endingAt, const SpliceSafeIds& safeIds) {
    // Counts down from endingAt inclusive to 0; none when no token at or before it opens a word.
    for (std::size_t i = endingAt + 1; i-- > 0;) {
        if (isSpliceSafe(safeIds, run[i].token)) return i;
    }
    return std::nullopt;
}

// Removes the last word-initial token of the output and everything after it.
bool popSeamWord(TokenRun& output, const SpliceSafeIds& safeIds) {
    // With no word-initial token the output is left as it is, and false sends the caller to its
    // other branch.
    for (std::size_t i = output.size(); i-- > 0;) {
        if (isSpliceSafe(safeIds, output[i].token)) {
            output.erase(output.begin() + static_cast<std::ptrdiff_t>(i), output.end());
            return true;
        }
    }
    return false;
}

// Copies run[from, to); an empty or reversed range adds nothing.
void append(TokenRun& output, const TokenRun& run, std::size_t from, std::size_t to) {
    if (from < to) output.insert(output.end(), run.begin() + static_cast<std::ptrdiff_t>(from), run.begin() + static_cast<std::ptrdiff_t>(to));
}

// Matches are index pairs into the overlap lists and must not be empty, since front() and back()
// are read. The output is the left run up to the first match, then each matched token from the
// left. Between two matches it takes the gap of whichever side has more tokens, or the left side
// on a tie, and it ends with the right run's tail. For example, matches at left 5 and 8 with right
// 1 and 5 leave gaps of 2 and 3, so right tokens 2 to 4 are used.
TokenRun mergeUsingMatches(const std::vector<std::pair<std::size_t, std::size_t>>& matches,
                           const std::vector<IndexedToken>& overlapLeft, const std::vector<IndexedToken>& overlapRight,
                           const TokenRun& left, const TokenRun& right, const std::optional<SpliceSafeIds>& safeIds) {
    std::vector<std::pair<std::size_t, std::size_t>> positions;
    positions.reserve(matches.size());
    for (const auto& [l, r] : matches) positions.emplace_back(overlapLeft[l].index, overlapRight[r].index);

    TokenRun output;
    append(output, left, 0, positions.front().first);
    for (std::size_t i = 0; i < positions.size(); ++i) {
        output.push_back(left[positions[i].first]);
        if (i + 1 == positions.size()) break;
        const std::size_t leftGap = positions[i + 1].first > positions[i].first + 1 ? positions[i + 1].first - positions[i].first - 1 : 0;
        const std::size_t rightGap = positions[i + 1].second > positions[i].second + 1 ? positions[i + 1].second - positions[i].second - 1 : 0;
        if (rightGap > leftGap) {
            append(output, right, positions[i].second + 1, positions[i + 1].second);
        } else {
            append(output, left, positions[i].first + 1, positions[i + 1].first);
        }
    }
    const std::size_t lastLeft = positions.back().first;
    const std::size_t lastRight = positions.back().second;
    // after is the first right token past the seam; when the last match ends the right run, the
    // output is complete.
    const std::size_t after = lastRight + 1;
    if (after >= right.size()) return output;
    // Without splice-safe ids, or when the right run starts a new word there, its tail is appended
    // directly.
    if (!safeIds || isSpliceSafe(*safeIds, right[after].token)) {
        append(output, right, after, right.size());
        return output;
    }
    // The right run goes on inside the word of the last match: take that word whole from the right chunk.
    if (const auto wordStart = wordInitialIndex(right, lastRight, *safeIds); wordStart && popSeamWord(output, *safeIds)) {
        // The output's last word, which holds the last matched token, was removed, so the right
        // chunk supplies that word from its start onward without doubling it.
        append(output, right, *wordStart, right.size());
        return output;
    }
    // Otherwise finish the word from the left chunk and go on at the right chunk's next word.
    std::size_t next = lastLeft + 1;
    while (next < left.size() && !isSpliceSafe(*safeIds, left[next].token)) output.push_back(left[next++]);
    // If the right run has no later word start, resume falls back to after, so its tail is still
    // kept.
    std::size_t resume = after;
    while (resume < right.size() && !isSpliceSafe(*safeIds, right[resume].token)) ++resume;
    append(output, right, resume < right.size() ? resume : after, right.size());
    return output;
}

// Cuts both runs at the midpoint between the left run's end and the right run's start: left tokens
// before it, right tokens at or after it. For example, leftEnd 10.0 s and rightStart 8.0 s give
// 9.0 s; with 0.08 s frames, a token at frame 112 (8.96 s) stays on the left and one at frame 113
// (9.04 s) begins the right part.
TokenRun mergeByMidpoint(const TokenRun& left, const TokenRun& right, double leftEndTime, double rightStartTime,
                         double frameDuration, const std::optional<SpliceSafeIds>& safeIds) {
    const double middle = (leftEndTime + rightStartTime) / 2;
    const auto firstAtOrAfter = [&](const TokenRun& run) {
        std::size_t i = 0;
        while (i < run.size() && frameDuration * static_cast<double>(run[i].timestamp) < middle) ++i;
        return i;
    };
    std::size_t i = firstAtOrAfter(left);
    std::size_t j = firstAtOrAfter(right);
    if (safeIds) {
        // A cut inside the left run moves forward to the next word start, so the left side keeps
        // the whole word that crosses the midpoint; a cut at 0 or at the end stays.
        if (i > 0 && i < left.size()) {
            while (i < left.size() && !isSpliceSafe(*safeIds, left[i].token)) ++i;
        }
        // The right cut skips continuation pieces only when a later word start exists, else it
        // stays at the midpoint index.
        if (j < right.size()) {
            std::size_t k = j;
            while (k < right.size() && !isSpliceSafe(*safeIds, right[k].token)) ++k;
            if (k < right.size()) j = k;
        }
    }
    TokenRun output;
    append(output, left, 0, i);
    append(output, right, j, right.size());
    return output;
}

}  // namespace

// Includes each id whose piece opens a word or is pure punctuation or symbols, so cutting before
// it does not split a word. Empty pieces are skipped, and a non-empty vocabulary can still give an
// empty set.
std::optional<SpliceSafeIds> ChunkProcessor::spliceSafeTokenIds(const Vocabulary& vocabulary) {
    if (vocabulary.empty()) return std::nullopt;
    SpliceSafeIds ids;
    for (const auto& [id, piece] : vocabulary) {
        if (piece.empty()) continue;
        if (startsWord(piece) || onlyPunctuationOrSymbols(piece)) ids.insert(id);
    }
    return ids;
}

// Maps every id in a group of two or more pieces with the same lowercase form to one chosen id.
// The choice is the lowest id whose piece is already lowercase, else the lowest id. For example,
// ids 3 "THE", 7 "The" and 9 "the" all map to 9. The result is none when no such group exists.
std::optional<CaseVariantIds> ChunkProcessor::caseVariantCanonicalIds(const Vocabulary& vocabulary) {
    if (vocabulary.empty()) return std::nullopt;
    // Ids in ascending order, so the canonical choice does not depend on hashing.
    std::map<int, const std::string*> ordered;
    for (const auto& [id, piece] : vocabulary) ordered.emplace(id, &piece);
    std::map<std::string, std::vector<int>> groups;
    for (const auto& [id, piece] : ordered) groups[platform::text::lowercased(*piece)].push_back(id);
    CaseVariantIds canonical;
    for (const auto& [key, ids] : groups) {
        if (ids.size() < 2) continue;
        int chosen = *std::min_element(ids.begin(), ids.end());
        for (const int id : ids) {
            if (*ordered.at(id) == key) {
                chosen = id;
                break;
            }
        }
        for (const int id : ids) canonical[id] = chosen;
    }
    if (canonical.empty()) return std::nullopt;
    return canonical;
}

// Raises each timestamp to at least its predecessor's, so frames never go backwards: [3, 5, 4, 6]
// becomes [3, 5, 5, 6]. Ids, confidences and durations are not changed.
TokenRun ChunkProcessor::enforceMonotonicTimestamps(TokenRun tokens) {
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        tokens[i].timestamp = std::max(tokens[i].timestamp, tokens[i - 1].timestamp);
    }
    return tokens;
}

TokenRun ChunkProcessor::mergeChunks(const TokenRun& left, const TokenRun& right,
                                     const std::optional<SpliceSafeIds>& spliceSafeTokenIds,
                                     const std::optional<CaseVariantIds>& caseVariantIds) const {
    if (left.empty()) return right;
    if (right.empty()) return left;
    // The left run ends one frame after its last token's start, and the right run begins at its
    // first token's start.
    const double leftEnd = static_cast<double>(left.back().timestamp) * encoderFrameSeconds + encoderFrameSeconds;
    const double rightStart = static_cast<double>(right.front().timestamp) * encoderFrameSeconds;
    // With no overlap in time, the runs are simply concatenated.
    if (leftEnd <= rightStart) {
        TokenRun joined = left;
        joined.insert(joined.end(), right.begin(), right.end());
        return joined;
    }
    const auto indexed = [](const TokenRun& run, std::size_t i) {
        const double start = static_cast<double>(run[i].timestamp) * encoderFrameSeconds;
        return IndexedToken{i, run[i], start, start + encoderFrameSeconds};
    };
    std::vector<IndexedToken> overlapLeft;
    for (std::size_t i = 0; i < left.size(); ++i) {
        auto token = indexed(left, i);
        // The overlap lists reach overlapSeconds beyond the shared span on each side, so tokens
        // that the two chunks place slightly differently can still be compared.
        if (token.end > rightStart - overlapSeconds) overlapLeft.push_back(token);
    }
    std::vector<IndexedToken> overlapRight;
    for (std::size_t i = 0; i < right.size(); ++i) {
        auto token = indexed(right, i);
        if (token.start < leftEnd + overlapSeconds) overlapRight.push_back(token);
    }
    // Fewer than two tokens on either side are too few to align, so the midpoint cut is used.
    if (overlapLeft.size() < 2 || overlapRight.size() < 2) {
        return mergeByMidpoint(left, right, leftEnd, rightStart, encoderFrameSeconds, spliceSafeTokenIds);
    }

    const double tolerance = overlapSeconds / 2;
    // Two tokens match when their ids are equal or case variants and their starts differ by less
    // than half the overlap, 1.0 s at the default 2.0 s.
    const auto matches = [&](const IndexedToken& a, const IndexedToken& b) {
        return equivalent(a.token.token, b.token.token, caseVariantIds) && std::abs(a.start - b.start) < tolerance;
    };
    std::vector<std::pair<std::size_t, std::size_t>> best;
    // Tries every pair of starting positions and extends along both lists while tokens keep
    // matching; the longest unbroken run wins, and the earliest one wins a tie.
    for (std::size_t i = 0; i < overlapLeft.size(); ++i) {
        for (std::size_t j = 0; j < overlapRight.size(); ++j) {
            std::vector<std::pair<std::size_t, std::size_t>> run;
            for (std::size_t k = 0; i + k < overlapLeft.size() && j + k < overlapRight.size() &&
                                    matches(overlapLeft[i + k], overlapRight[j + k]);
                 ++k) {
                run.emplace_back(i + k, j + k);
            }
            if (run.size() > best.size()) best = std::move(run);
        }
    }
    // A run must cover half the left overlap list, or one token when that list has fewer than 4
    // tokens; for example, 10 left overlap tokens need 5 matches.
    const std::size_t needed = overlapLeft.size() < 4 ? 1 : overlapLeft.size() / 2;
    if (!best.empty() && best.size() >= needed) {
        return mergeUsingMatches(best, overlapLeft, overlapRight, left, right, spliceSafeTokenIds);
    }
    // Otherwise the SequenceMatcher matches are tried, each reduced to its left and right start
    // indices.
    const auto common = SequenceMatcher::findLongestCommonSubsequence(overlapLeft, overlapRight, matches);
    if (!common.empty()) {
        std::vector<std::pair<std::size_t, std::size_t>> pairs;
        for (const auto& match : common) {
            pairs.emplace_back(static_cast<std::size_t>(match.leftStartIndex), static_cast<std::size_t>(match.rightStartIndex));
        }
        return mergeUsingMatches(pairs, overlapLeft, overlapRight, left, right, spliceSafeTokenIds);
    }
    // With no agreement at all, the midpoint cut is used.
    return mergeByMidpoint(left, right, leftEnd, rightStart, encoderFrameSeconds, spliceSafeTokenIds);
}

TokenRun ChunkProcessor::collapseSeamWordDuplicates(const TokenRun& tokens, const Vocabulary& vocabulary) const {
    if (vocabulary.empty() || tokens.size() <= 1) return tokens;
    // Largest start gap, in frames, at which two words still count as one repeated word: 2.0 s /
    // 0.08 s = 25 frames by default.
    const auto maxGap = static_cast<std::int64_t>(std::round(overlapSeconds / encoderFrameSeconds));

    struct Word {
        TokenRun tokens;
        std::string core;
        std::int64_t startTimestamp = 0;
        bool endsSentence = false;
        bool kept = true;
    };
    constexpr std::string_view mark = ASRConstants::sentencePieceWordBoundary;
    std::vector<Word> words;
    std::vector<std::string> texts;
    // Groups tokens into words: a new word starts at the first token and at each piece that opens
    // a word. A token whose id has no piece adds no text and stays in the current word, and the
    // word-boundary mark or leading space is dropped from the text.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string* piece = pieceOf(vocabulary, tokens[i].token);
        const std::string_view text = piece ? std::string_view(*piece) : std::string_view();
        if (i == 0 || startsWord(text)) {
            words.push_back({{}, {}, tokens[i].timestamp, false, true});
            texts.emplace_back();
        }
        words.back().tokens.push_back(tokens[i]);
        if (text.starts_with(mark)) {
            texts.back() += text.substr(mark.size());
        } else if (text.starts_with(' ')) {
            texts.back() += text.substr(1);
        } else {
            texts.back() += text;
        }
    }
    // core is the text without leading and trailing punctuation and horizontal whitespace;
    // endsSentence looks at the raw text's last character, so "Yes." ends a sentence while its
    // core is "Yes".
    for (std::size_t w = 0; w < words.size(); ++w) {
        const auto scalars = platform::text::codePoints(texts[w]);
        std::size_t begin = 0;
        std::size_t end = scalars.size();
        const auto strip = [](char32_t c) { return platform::text::isPunctuation(c) || platform::text::isHorizontalWhitespace(c); };
        while (begin < end && strip(scalars[begin])) ++begin;
        while (end > begin && strip(scalars[end - 1])) --end;
        words[w].core = platform::text::fromCodePoints({scalars.begin() + static_cast<std::ptrdiff_t>(begin),
                                                        scalars.begin() + static_cast<std::ptrdiff_t>(end)});
        words[w].endsSentence = !scalars.empty() && (scalars.back() == U'.' || scalars.back() == U'?' ||
                                                     scalars.back() == U'!' || scalars.back() == U':');
    }

    // partner is the latest kept word that the next word is compared with; a dropped word does not
    // replace it.
    std::optional<std::size_t> partner;
    for (std::size_t w = 0; w < words.size(); ++w) {
        Word& word = words[w];
        if (!partner) {
            partner = w;
            continue;
        }
        Word& previous = words[*partner];
        const std::string lowerWord = platform::text::lowercased(word.core);
        const std::string lowerPrevious = platform::text::lowercased(previous.core);
        // Only cores that differ but agree once lowercased count as the same word.
        const bool differentWords = previous.core.empty() || word.core.empty() || previous.core == word.core ||
                                    lowerPrevious != lowerWord;
        const auto first = platform::text::codePoints(word.core);
        const bool notLetter = first.empty() || !platform::text::isAlphabetic(first.front());
        // A pair is also left alone when the word does not start with a letter, when the earlier
        // word ends a sentence, or when their starts are more than maxGap frames apart.
        if (differentWords || notLetter || previous.endsSentence ||
            word.startTimestamp - previous.startTimestamp > maxGap) {
            partner = w;
            continue;
        }
        // The all-lowercase form is kept: "Hello" followed by "hello" drops "Hello", and "hello"
        // followed by "Hello" drops the second word.
        if (word.core != lowerWord) {
            word.kept = false;
        } else if (previous.core != lowerPrevious) {
            previous.kept = false;
            partner = w;
        } else {
            word.kept = false;
        }
    }
    // Rebuilds the run from the kept words' tokens in their original order.
    TokenRun kept;
    for (const auto& word : words) {
        if (word.kept) kept.insert(kept.end(), word.tokens.begin(), word.tokens.end());
    }
    return kept;
}

}  // namespace dorive
