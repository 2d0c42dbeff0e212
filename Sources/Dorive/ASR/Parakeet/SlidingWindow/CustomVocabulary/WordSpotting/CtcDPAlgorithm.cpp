/*
 * Scores how well a keyword's CTC tokens can be aligned to a stretch of per-frame
 * log-probabilities. fillDPTable runs a max-plus (Viterbi-style) pass over the expanded sequence
 * with blanks around each token. It holds the leading-blank column at zero on every row, so an
 * alignment may begin at any frame at no cost. It then folds each token and its trailing blank
 * into one column, with the start frame and last matched frame kept beside each score.
 * ctcWordSpotMultiple reads the final column, divides by the count of real tokens, keeps local
 * peaks above the threshold and can merge overlapping detections.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/ContextBiasingConstants.hpp"

#include <algorithm>
#include <optional>

namespace dorive {

namespace {

enum class SymbolKind { token, blank, wildcard };

struct Symbol {
    SymbolKind kind;
    // id is read only for token symbols.
    std::int64_t id = 0;
};

// blank, symbol 1, blank, ..., symbol n, blank.
std::vector<Symbol> buildExpandedSequence(const std::vector<std::int64_t>& keyword) {
    // The length is 2n+1: [5,-1,7] becomes blank,5,blank,wildcard,blank,7,blank.
    std::vector<Symbol> symbols{{SymbolKind::blank}};
    for (const auto id : keyword) {
        symbols.push_back(id == ContextBiasingConstants::wildcardTokenId ? Symbol{SymbolKind::wildcard}
                                                                          : Symbol{SymbolKind::token, id});
        symbols.push_back({SymbolKind::blank});
    }
    return symbols;
}

float emission(const Symbol& symbol, const std::vector<float>& row, std::int64_t blankId) {
    const auto inRow = [&](std::int64_t id) { return id >= 0 && static_cast<std::size_t>(id) < row.size(); };
    switch (symbol.kind) {
        // A token id outside the row makes that frame impossible for the token. A blank outside
        // the row, or a wildcard, costs nothing.
        case SymbolKind::token: return inRow(symbol.id) ? row[static_cast<std::size_t>(symbol.id)] : CtcDPAlgorithm::unreachable;
        case SymbolKind::blank: return inRow(blankId) ? row[static_cast<std::size_t>(blankId)] : 0.0f;
        case SymbolKind::wildcard: return 0.0f;
    }
    return 0.0f;
}

// Skipping the blank between two equal tokens would make them collapse into one token, so that
// skip is refused, as is a skip between two wildcards. For [3,3] the middle blank must be visited.
// A skip into a blank is never allowed.
bool skipAllowed(const std::vector<Symbol>& symbols, std::size_t s) {
    const Symbol& into = symbols[s];
    const Symbol& from = symbols[s - 2];
    switch (into.kind) {
        case SymbolKind::token: return !(from.kind == SymbolKind::token && from.id == into.id);
        case SymbolKind::wildcard: return from.kind != SymbolKind::wildcard;
        case SymbolKind::blank: return false;
    }
    return false;
}

}  // namespace

std::size_t CtcDPAlgorithm::nonWildcardCount(const std::vector<std::int64_t>& tokens) {
    return static_cast<std::size_t>(std::count_if(tokens.begin(), tokens.end(), [](std::int64_t id) {
        return id != ContextBiasingConstants::wildcardTokenId;
    }));
}

CtcDPAlgorithm::Tables CtcDPAlgorithm::fillDPTable(std::span<const std::vector<float>> logProbs,
                                                   const std::vector<std::int64_t>& keywordTokens, std::int64_t blankId) {
    const std::size_t frames = logProbs.size();
    const std::size_t n = keywordTokens.size();
    Tables tables;
    tables.rows = frames + 1;
    tables.columns = n + 1;
    // Every cell starts unreachable except column 0, which is zero on every row because matching
    // no tokens costs nothing.
    tables.dp.assign(tables.rows * tables.columns, unreachable);
    tables.backtrack.assign(tables.rows * tables.columns, 0);
    tables.lastMatch.assign(tables.rows * tables.columns, 0);
    for (std::size_t r = 0; r < tables.rows; ++r) tables.dp[r * tables.columns] = 0.0f;
    // An empty keyword returns only that zero column.
    if (n == 0) return tables;

    const std::vector<Symbol> symbols = buildExpandedSequence(keywordTokens);
    const std::size_t width = symbols.size();
    std::vector<float> alpha(tables.rows * width, unreachable);
    std::vector<std::int64_t> start(tables.rows * width, 0);
    std::vector<std::int64_t> last(tables.rows * width, 0);
    for (std::size_t r = 0; r < tables.rows; ++r) {
        // The leading blank is never updated, since s starts at 1. It stays at zero on every row,
        // which makes the start free, and it records its own row as the start.
        alpha[r * width] = 0.0f;
        start[r * width] = static_cast<std::int64_t>(r);
    }

    for (std::size_t r = 1; r < tables.rows; ++r) {
        // Row r has consumed frames 0 to r-1, so this row scores frame t = r-1.
        const std::size_t t = r - 1;
        const std::vector<float>& row = logProbs[t];
        const std::size_t here = r * width;
        const std::size_t before = (r - 1) * width;
        for (std::size_t s = 1; s < width; ++s) {
            const float e = emission(symbols[s], row, blankId);
            const float stay = alpha[before + s];
            const float diagonal = alpha[before + s - 1];
            const float skip = s >= 2 && skipAllowed(symbols, s) ? alpha[before + s - 2] : unreachable;
            // Ties prefer staying, then the diagonal, then the skip.
            std::size_t from = s;
            float chosen = stay;
            if (diagonal > stay) {
                if (skip > diagonal) {
                    chosen = skip;
                    from = s - 2;
                } else {
                    chosen = diagonal;
                    from = s - 1;
                }
            } else if (skip > stay) {
                chosen = skip;
                from = s - 2;
            }
            // The chosen value is compared to the limit before adding the emission. Otherwise
            // unreachable plus unreachable would become -infinity. A finite score plus an
            // unreachable emission lands near the floor and is caught by this test on the next
            // row.
            if (chosen <= reachabilityLimit) {
                alpha[here + s] = unreachable;
                continue;
            }
            alpha[here + s] = e + chosen;
            // Entering the first token from the leading blank sets the start to frame t. last
            // stores r = t+1, so the end is one past the last matched frame.
            if (from == s - 1 && s == 1) {
                start[here + s] = static_cast<std::int64_t>(t);  // the keyword begins at this frame
            } else {
                start[here + s] = start[before + from];
            }
            // Blanks inherit the last token's end, so trailing blank frames do not stretch the
            // detection.
            last[here + s] = symbols[s].kind == SymbolKind::blank ? last[before + from] : static_cast<std::int64_t>(r);
        }
    }

    for (std::size_t r = 0; r < tables.rows; ++r) {
        for (std::size_t i = 1; i <= n; ++i) {
            const std::size_t token = r * width + 2 * i - 1;
            const std::size_t trailing = r * width + 2 * i;
            // Ending on the trailing blank is used only when it scores strictly higher; ties keep
            // the token cell.
            const std::size_t source = alpha[trailing] <= alpha[token] ? token : trailing;
            const std::size_t cell = r * tables.columns + i;
            tables.dp[cell] = alpha[source];
            tables.backtrack[cell] = start[source];
            tables.lastMatch[cell] = last[source];
        }
    }
    return tables;
}

std::vector<CtcDPAlgorithm::Detection> CtcDPAlgorithm::ctcWordSpotMultiple(std::span<const std::vector<float>> logProbs,
                                                                           const std::vector<std::int64_t>& keywordTokens,
                                                                           float minScore, bool mergeOverlap,
                                                                           std::int64_t blankId) {
    if (keywordTokens.empty() || logProbs.empty()) return {};
    const Tables tables = fillDPTable(logProbs, keywordTokens, blankId);
    const std::size_t count = nonWildcardCount(keywordTokens);
    // Only real tokens divide the score; an all-wildcard keyword divides by 1.
    const float normaliser = count == 0 ? 1.0f : static_cast<float>(count);
    const std::size_t n = keywordTokens.size();
    const std::size_t frames = logProbs.size();
    // Each token or wildcard needs a frame of its own, so fewer frames than tokens cannot align.
    if (frames < n) return {};

    const auto normalised = [&](std::size_t row) { return tables.score(row, n) / normaliser; };
    const auto detectionAt = [&](std::size_t row) {
        return Detection{normalised(row), tables.start(row, n), tables.end(row, n)};
    };
    std::vector<Detection> detections;
    for (std::size_t i = n; i <= frames; ++i) {
        const float d = normalised(i);
        const float p = i > n ? normalised(i - 1) : unreachable;
        const float q = i < frames ? normalised(i + 1) : unreachable;
        // A peak needs a previous row at or below it and a next row strictly below it, so on a
        // plateau only the last row counts. For scores -3,-2,-2,-4, the second -2 is taken.
        if (p <= d && q < d && d >= minScore) detections.push_back(detectionAt(i));
    }
    if (detections.empty()) {
        std::optional<std::size_t> best;
        // Strict > keeps the earliest of equal best rows, and unreachable rows are never picked.
        for (std::size_t i = n; i <= frames; ++i) {
            if (normalised(i) > unreachable && (!best || normalised(i) > normalised(*best))) best = i;
        }
        if (best && normalised(*best) >= minScore) detections.push_back(detectionAt(*best));
    }
    if (!mergeOverlap) return detections;

    // The stable sort keeps row order among detections that share a start frame.
    std::stable_sort(detections.begin(), detections.end(),
                     [](const Detection& a, const Detection& b) { return a.startFrame < b.startFrame; });
    std::vector<Detection> merged;
    for (const auto& current : detections) {
        // Because the end is one past the last frame, an end equal to the next start means the two
        // touch and are merged. {-2,10,15} and {-1,15,20} give {-1,15,20}, taking the start of the
        // higher score and the later end.
        if (!merged.empty() && merged.back().endFrame >= current.startFrame) {
            Detection& previous = merged.back();
            const std::int64_t startFrame = previous.score < current.score ? current.startFrame : previous.startFrame;
            previous = {std::max(previous.score, current.score), startFrame, std::max(previous.endFrame, current.endFrame)};
        } else {
            merged.push_back(current);
        }
    }
    return merged;
}

}  // namespace dorive
